#include "core/broker/deriv_ws.h"

#include <algorithm>

#include "core/util/json_read.h"
#include "core/util/log.h"

namespace quillon {
namespace {

using State = WebSocketConnection::State;

Error notConnected() { return Error::make("NotConnected", "Not connected to Deriv"); }
Error closedBeforeOpen() { return Error::make("NotConnected", "Connection closed before it opened"); }
Error connectionLost() { return Error::make("Disconnected", "Connection lost"); }

// The client's own failures that only say the connection went away; anything else is the broker's answer.
bool lostConnection(const Error& error) { return error.code == "Disconnected" || error.code == "NotConnected"; }

// A broker error passes unchanged: its code and message, and the whole object as data.
// Members of another type than text read as empty: the broker's shape is not trusted.
Error brokerError(const nlohmann::json& error) {
  Error out = Error::make(textAt(error, "code").value_or(""), textAt(error, "message").value_or(""));
  out.data = error;
  return out;
}

std::optional<std::string> subscriptionIdOf(const nlohmann::json& message) {
  const nlohmann::json* subscription = objectAt(message, "subscription");
  return subscription != nullptr ? textAt(*subscription, "id") : std::nullopt;
}

// Requests may carry text from the page; the replacing handler keeps invalid UTF-8 from throwing.
std::string compact(const Request& request) {
  return request.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

DerivWS::DerivWS(Scheduler& scheduler, WebSocketFactory& sockets, Endpoints endpoints)
    : scheduler_(scheduler), sockets_(sockets), endpoints_(std::move(endpoints)) {}

DerivWS::~DerivWS() {
  // Coroutines resumed below see a client that is gone and end without touching it.
  weak_.invalidate();
  pingTimer_.cancel();
  reconnectTimer_.cancel();
  if (ws_) ws_->detach();
  failPending(connectionLost());
  releaseWaiters(closedBeforeOpen());
}

std::string DerivWS::requestKey(const Request& request) { return dumpJson(nlohmann::json(request)); }

Unsubscribe DerivWS::onStatus(StatusListener listener) {
  Unsubscribe remove = statusListeners_.add(listener);
  listener(status_);
  return remove;
}

void DerivWS::setStatus(const std::string& status) {
  status_ = status;
  statusListeners_.notify(status);
}

void DerivWS::failPending(const Error& error) {
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, source] : pending) source.complete(error);
}

void DerivWS::releaseWaiters(const Result<Unit>& outcome) {
  auto waiters = std::move(openWaiters_);
  openWaiters_.clear();
  for (auto& waiter : waiters) waiter.complete(outcome);
}

void DerivWS::connect() {
  ++epoch_;
  if (ws_ && (ws_->state() == State::kConnecting || ws_->state() == State::kOpen)) return;
  openSocket(endpoints_.legacyUrl, Mode::kLegacy);
}

void DerivWS::connectPublic() {
  ++epoch_;
  openSocket(endpoints_.publicUrl, Mode::kPublic);
}

void DerivWS::connectOtp(const std::string& url, std::optional<OtpRefresher> otpReconnect) {
  ++epoch_;
  if (otpReconnect) otpReconnect_ = std::move(otpReconnect);
  openSocket(url, Mode::kOtp);
}

void DerivWS::openSocket(const std::string& url, Mode mode) {
  // Failing the old socket's requests runs their callers, and a status listener may
  // open yet another socket: whichever call came last wins.
  const uint64_t generation = ++generation_;
  if (ws_) {
    // A replaced socket says nothing more and never triggers a reconnection.
    std::unique_ptr<WebSocketConnection> old = std::move(ws_);
    old->detach();
    pingTimer_.cancel();
    holdRequests_ = false;
    failPending(connectionLost());
    releaseWaiters(opened_ ? connectionLost() : closedBeforeOpen());
    old->close();
    if (generation != generation_) return;
  }
  // A reconnection still scheduled from an earlier close would replace this socket.
  reconnectTimer_.cancel();
  opened_ = false;
  setStatus("connecting");
  if (generation != generation_) return;
  WebSocketHandlers handlers;
  auto self = weak_.weak();
  handlers.onOpen = [self, generation, mode] {
    if (self) self->onOpen(generation, mode);
  };
  handlers.onMessage = [self, generation](const std::string& text) {
    if (self) self->onMessage(generation, text);
  };
  handlers.onClose = [self, generation, mode] {
    if (self) self->onClose(generation, mode);
  };
  handlers.onError = [self, generation](const std::string&) {
    if (self && generation == self->generation_ && self->ws_) self->ws_->close();
  };
  ws_ = sockets_.open(url, std::move(handlers));
}

void DerivWS::onOpen(uint64_t generation, Mode mode) {
  if (generation != generation_) return;
  opened_ = true;
  // On the legacy endpoint, nothing but the authorisation goes out before it is answered.
  holdRequests_ = mode == Mode::kLegacy && authToken_.has_value();
  setStatus("connected");
  if (generation != generation_ || !opened_) return;  // a status listener replaced or closed the socket
  reconnectDelay_ = 1000;
  auto self = weak_.weak();
  pingTimer_ = scheduler_.every(30'000, [self] {
    if (!self || !self->ws_ || self->ws_->state() != State::kOpen) return;
    Request ping;
    ping["ping"] = 1;
    Task<nlohmann::json> sent = self->send(ping);  // its reply or failure is of no interest
    (void)sent;
  });
  if (holdRequests_) {
    Task<Unit> authorising = reauthorise(self, *authToken_, generation);
    (void)authorising;
    return;
  }
  releaseWaiters(Unit{});
  if (generation == generation_) resubscribeAll();
}

Task<Unit> DerivWS::reauthorise(WeakRef<DerivWS> self, std::string token, uint64_t generation) {
  Request request;
  request["authorize"] = token;
  Task<nlohmann::json> authorising = self->sendNow(request);
  auto authorised = co_await authorising;
  if (!self || self->generation_ != generation) co_return Unit{};
  self->holdRequests_ = false;
  self->releaseWaiters(Unit{});
  // A refused authorisation re-establishes nothing; the subscriptions stay owed.
  if (authorised.ok() && self && self->generation_ == generation) self->resubscribeAll();
  co_return Unit{};
}

void DerivWS::onMessage(uint64_t generation, const std::string& text) {
  if (generation != generation_) return;
  std::optional<nlohmann::json> parsed = parseJson(text);
  if (!parsed || !parsed->is_object()) return;
  nlohmann::json& message = *parsed;
  auto reqId = intAt(message, "req_id");
  if (reqId && *reqId != 0) {
    auto found = pending_.find(*reqId);
    if (found != pending_.end()) {
      TaskSource<nlohmann::json> source = found->second;
      pending_.erase(found);
      const nlohmann::json* error = objectAt(message, "error");
      if (error != nullptr) {
        source.complete(brokerError(*error));
      } else {
        source.complete(std::move(message));
      }
      return;
    }
  }
  auto id = subscriptionIdOf(message);
  if (!id) return;
  auto key = keysById_.find(*id);
  if (key == keysById_.end()) return;
  deliver(std::string(key->second), *id, std::make_shared<const nlohmann::json>(std::move(message)), generation);
}

void DerivWS::deliver(const std::string& key, const std::string& id, SharedMessage message, uint64_t generation) {
  auto entry = subs_.find(key);
  if (entry == subs_.end()) return;
  entry->second.lastMsg = message;
  // A callback may leave, join, log out or replace the socket while the others wait.
  const std::vector<SubscriberPtr> callbacks = entry->second.callbacks;
  for (const SubscriberPtr& subscriber : callbacks) {
    if (generation != generation_) return;
    auto live = subs_.find(key);
    if (live == subs_.end() || live->second.id != id) return;
    if (!subscriber->left) subscriber->onMessage(*message);
  }
}

void DerivWS::onClose(uint64_t generation, Mode mode) {
  if (generation != generation_) return;
  pingTimer_.cancel();
  holdRequests_ = false;
  const bool wasOpen = opened_;
  opened_ = false;
  setStatus("disconnected");
  if (generation != generation_) return;  // a status listener opened another socket: no stale reconnection
  failPending(connectionLost());
  releaseWaiters(wasOpen ? connectionLost() : closedBeforeOpen());
  if (generation != generation_) return;
  scheduleReconnect(mode);
  reconnectDelay_ = std::min<int64_t>(reconnectDelay_ * 2, 15'000);
}

void DerivWS::scheduleReconnect(Mode mode) {
  reconnectTimer_ = scheduler_.after(reconnectDelay_, [self = weak_.weak(), mode] {
    if (!self) return;
    switch (mode) {
      case Mode::kLegacy:
        self->connect();
        break;
      case Mode::kPublic:
        self->connectPublic();
        break;
      case Mode::kOtp:
        if (self->otpReconnect_) {
          Task<Unit> renewing = reconnectOtp(self, *self->otpReconnect_, self->epoch_);
          (void)renewing;
        }
        break;
    }
  });
}

Task<Unit> DerivWS::reconnectOtp(WeakRef<DerivWS> self, OtpRefresher refresher, uint64_t epoch) {
  Task<std::string> fresh = refresher();
  auto url = co_await fresh;
  // A connect or logout since the renewal started owns the connection now.
  if (!self || self->epoch_ != epoch) co_return Unit{};
  if (url.ok()) {
    self->connectOtp(url.value());
  } else {
    // A failed refresher ends the automatic reconnection.
    logWarn("[DerivWS] OTP renewal failed (" + url.error().code + "); staying disconnected");
  }
  co_return Unit{};
}

Task<nlohmann::json> DerivWS::sendNow(const Request& request) {
  if (!ws_ || ws_->state() != State::kOpen) return readyTask<nlohmann::json>(notConnected());
  const int64_t id = reqId_++;
  TaskSource<nlohmann::json> source;
  pending_[id] = source;
  Request framed = request;
  framed["req_id"] = id;
  ws_->send(compact(framed));
  return source.task();
}

Task<nlohmann::json> DerivWS::send(const Request& request) {
  if (!ws_ || ws_->state() == State::kClosing || ws_->state() == State::kClosed) {
    return readyTask<nlohmann::json>(notConnected());
  }
  if (ws_->state() == State::kOpen && !holdRequests_) return sendNow(request);
  // Connecting, or waiting for the re-authorisation: go out when ready, or fail if the socket closes first.
  TaskSource<Unit> ready;
  openWaiters_.push_back(ready);
  TaskSource<nlohmann::json> result;
  ready.task().then([self = weak_.weak(), request, result](const Result<Unit>& outcome) {
    if (!outcome.ok() || !self) {
      result.complete(outcome.ok() ? connectionLost() : outcome.error());
      return;
    }
    Task<nlohmann::json> sent = self->send(request);
    sent.then([result](const Result<nlohmann::json>& answer) { result.complete(answer); });
  });
  return result.task();
}

Task<nlohmann::json> DerivWS::authorize(const std::string& token) {
  Request request;
  request["authorize"] = token;
  Task<nlohmann::json> sent = send(request);
  TaskSource<nlohmann::json> result;
  sent.then([self = weak_.weak(), epoch = epoch_, token, result](const Result<nlohmann::json>& answer) {
    if (!answer.ok()) {
      result.complete(answer.error());
      return;
    }
    // An answer that arrives after a logout or another connect does not bring the token back.
    if (self && self->epoch_ == epoch) self->authToken_ = token;
    const nlohmann::json* authorised = memberAt(answer.value(), "authorize");
    result.complete(authorised != nullptr ? *authorised : nlohmann::json(nullptr));
  });
  return result.task();
}

Task<Unsubscribe> DerivWS::subscribe(const Request& request, MessageCallback callback, EndedCallback onEnded) {
  const std::string key = requestKey(request);
  auto subscriber =
      std::make_shared<Subscriber>(Subscriber{nextCallbackId_++, std::move(callback), std::move(onEnded)});
  auto found = subs_.find(key);
  if (found == subs_.end()) found = subs_.emplace(key, SubscriptionEntry{request, {}, {}, {}, {}, {}}).first;
  SubscriptionEntry& entry = found->second;
  if (entry.id) {
    entry.callbacks.push_back(subscriber);
    replay(key, {subscriber});
    return readyTask<Unsubscribe>(handleFor(key, subscriber->id));
  }
  entry.joining.push_back(subscriber);
  auto inFlight = pendingSubscribes_.find(key);
  Task<std::optional<std::string>> operation =
      inFlight != pendingSubscribes_.end() ? inFlight->second : startSubscribe(key, entry.request);
  return subscribeTask(weak_.weak(), operation, key, subscriber->id);
}

Task<Unsubscribe> DerivWS::subscribeTask(WeakRef<DerivWS> self, Task<std::optional<std::string>> operation,
                                         std::string key, int callbackId) {
  // The answer's settling already added this caller to the subscription and replayed to it.
  auto established = co_await operation;
  if (!self) co_return connectionLost();
  if (!established.ok()) co_return established.error();
  co_return self->handleFor(key, callbackId);
}

Task<std::optional<std::string>> DerivWS::startSubscribe(const std::string& key, const Request& request) {
  Task<std::optional<std::string>> operation = sendSubscribeOnce(weak_.weak(), key, request);
  // An attempt that failed at once (no socket) has already settled.
  if (!operation.done()) pendingSubscribes_[key] = operation;
  return operation;
}

Task<std::optional<std::string>> DerivWS::sendSubscribeOnce(WeakRef<DerivWS> self, std::string key, Request request) {
  Request framed = request;
  framed["subscribe"] = 1;
  Task<nlohmann::json> first = self->send(framed);
  Result<nlohmann::json> answer = co_await first;
  if (!self) co_return connectionLost();
  if (!answer.ok() && answer.error().code == "AlreadySubscribed") {
    logWarn("[DerivWS] AlreadySubscribed for " + compact(request) + " - retrying once");
    Task<Unit> pause = self->scheduler_.sleep(300);
    auto waited = co_await pause;
    (void)waited;
    if (!self) co_return connectionLost();
    Task<nlohmann::json> second = self->send(framed);
    Result<nlohmann::json> again = co_await second;
    if (!self) co_return connectionLost();
    if (!again.ok() && again.error().code == "AlreadySubscribed") {
      again = Error::make("SubscriptionConflict", "Could not establish subscription: " + again.error().message);
    }
    answer = std::move(again);
  }
  self->settle(key, answer);
  if (!answer.ok()) co_return answer.error();
  co_return subscriptionIdOf(answer.value());
}

void DerivWS::settle(const std::string& key, const Result<nlohmann::json>& answer) {
  pendingSubscribes_.erase(key);
  auto found = subs_.find(key);
  const std::optional<std::string> id = answer.ok() ? subscriptionIdOf(answer.value()) : std::nullopt;
  if (found == subs_.end() || (found->second.callbacks.empty() && found->second.joining.empty())) {
    // Everybody left while the request was under way: the new subscription is not wanted.
    if (found != subs_.end()) subs_.erase(found);
    if (id) sendForget(*id);
    return;
  }
  SubscriptionEntry& entry = found->second;
  if (answer.ok() && id) {
    entry.id = *id;
    keysById_[*id] = key;
    entry.historyMsg = std::make_shared<const nlohmann::json>(answer.value());
    entry.lastMsg = entry.historyMsg;
    std::vector<SubscriberPtr> everyone = entry.callbacks;
    for (SubscriberPtr& joining : entry.joining) {
      entry.callbacks.push_back(joining);
      everyone.push_back(joining);
    }
    entry.joining.clear();
    replay(key, everyone);
    return;
  }
  // First-time callers learn the outcome from their own call; their callbacks go.
  entry.joining.clear();
  if (!answer.ok() && lostConnection(answer.error())) {
    // Owed callbacks stay owed: the next open sends the request again.
    if (entry.callbacks.empty()) {
      subs_.erase(found);
    } else {
      logDebug("[DerivWS] re-establishing " + key + " lost with the connection; owed until the next open");
    }
    return;
  }
  // The broker refused (or answered without a subscription): the subscription ends and its owners are told once.
  const Error error =
      answer.ok() ? Error::make("NoSubscription", "The broker answered without a subscription") : answer.error();
  std::vector<SubscriberPtr> owed = std::move(entry.callbacks);
  subs_.erase(found);
  if (!owed.empty()) {
    logWarn("[DerivWS] re-establishing " + key + " failed: " + error.code + " " + error.message);
  }
  for (const SubscriberPtr& subscriber : owed) {
    subscriber->left = true;
    if (subscriber->onEnded) subscriber->onEnded(error);
  }
}

void DerivWS::replay(const std::string& key, const std::vector<SubscriberPtr>& subscribers) {
  auto entry = subs_.find(key);
  if (entry == subs_.end() || !entry->second.id) return;
  const std::string id = *entry->second.id;
  const SharedMessage history = entry->second.historyMsg;
  const SharedMessage last = entry->second.lastMsg;
  for (const SubscriberPtr& subscriber : subscribers) {
    auto live = subs_.find(key);
    if (live == subs_.end() || live->second.id != id) return;
    if (subscriber->left) continue;
    subscriber->onMessage(*history);
    if (last != history && !subscriber->left) subscriber->onMessage(*last);
  }
}

Unsubscribe DerivWS::handleFor(const std::string& key, int callbackId) {
  return Unsubscribe([self = weak_.weak(), key, callbackId] {
    if (self) self->leave(key, callbackId);
  });
}

void DerivWS::leave(const std::string& key, int callbackId) {
  auto found = subs_.find(key);
  if (found == subs_.end()) return;
  SubscriptionEntry& entry = found->second;
  auto mine = std::find_if(entry.callbacks.begin(), entry.callbacks.end(),
                           [callbackId](const SubscriberPtr& subscriber) { return subscriber->id == callbackId; });
  if (mine == entry.callbacks.end()) return;
  (*mine)->left = true;
  entry.callbacks.erase(mine);
  if (!entry.callbacks.empty() || !entry.joining.empty()) return;
  if (entry.id) {
    const std::string id = *entry.id;
    keysById_.erase(id);
    subs_.erase(found);
    sendForget(id);
    return;
  }
  // A re-establishment under way is forgotten when its answer lands; an owed one just goes.
  if (!pendingSubscribes_.count(key)) subs_.erase(found);
}

void DerivWS::sendForget(const std::string& subscriptionId) {
  Request forget;
  forget["forget"] = subscriptionId;
  Task<nlohmann::json> sent = send(forget);  // the outcome is of no interest
  (void)sent;
}

void DerivWS::resubscribeAll() {
  // Every subscription of the old socket is owed from now on.
  for (auto& [key, entry] : subs_) entry.id.reset();
  keysById_.clear();
  std::vector<std::string> keys;
  for (const auto& [key, entry] : subs_) keys.push_back(key);
  for (const std::string& key : keys) {
    auto found = subs_.find(key);
    // A subscribe request already under way (a first subscription, or a retry) serves the owed callbacks too.
    if (found == subs_.end() || pendingSubscribes_.count(key)) continue;
    if (found->second.callbacks.empty()) {
      subs_.erase(found);
      continue;
    }
    Task<std::optional<std::string>> again = startSubscribe(key, found->second.request);
    (void)again;
  }
}

void DerivWS::logout() {
  ++epoch_;
  authToken_.reset();
  otpReconnect_.reset();
  std::vector<std::string> live;
  for (const auto& [id, key] : keysById_) live.push_back(id);
  for (auto& [key, entry] : subs_) {
    for (const SubscriberPtr& subscriber : entry.callbacks) subscriber->left = true;
  }
  subs_.clear();
  keysById_.clear();
  for (const std::string& id : live) sendForget(id);
  if (ws_) ws_->close();
}

}  // namespace quillon
