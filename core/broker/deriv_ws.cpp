#include "core/broker/deriv_ws.h"

#include <algorithm>

#include "core/util/log.h"

namespace quillon {
namespace {

Error notConnected() { return Error::make("NotConnected", "Not connected to Deriv"); }
Error closedBeforeOpen() { return Error::make("NotConnected", "Connection closed before it opened"); }
Error connectionLost() { return Error::make("Disconnected", "Connection lost"); }

// A broker error passes unchanged: its code and message, and the whole object as data.
Error brokerError(const nlohmann::json& error) {
  Error out = Error::make(error.value("code", std::string()), error.value("message", std::string()));
  out.data = error;
  return out;
}

std::optional<std::string> subscriptionIdOf(const nlohmann::json& message) {
  auto subscription = message.find("subscription");
  if (subscription == message.end() || !subscription->is_object()) return std::nullopt;
  auto id = subscription->find("id");
  if (id == subscription->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace

DerivWS::DerivWS(Scheduler& scheduler, WebSocketFactory& sockets, Endpoints endpoints)
    : scheduler_(scheduler), sockets_(sockets), endpoints_(std::move(endpoints)) {}

DerivWS::~DerivWS() {
  *alive_ = false;
  pingTimer_.cancel();
  reconnectTimer_.cancel();
  if (ws_) ws_->detach();
  // Waiting coroutines resume, see the client is gone, and end.
  failPending(connectionLost());
  auto waiters = std::move(openWaiters_);
  for (auto& waiter : waiters) waiter.complete(closedBeforeOpen());
}

std::string DerivWS::requestKey(const Request& request) { return nlohmann::json(request).dump(); }

Unsubscribe DerivWS::onStatus(StatusListener listener) {
  int id = nextListenerId_++;
  statusListeners_[id] = listener;
  listener(status_);
  return Unsubscribe([this, alive = alive_, id] {
    if (*alive) statusListeners_.erase(id);
  });
}

void DerivWS::setStatus(const std::string& status) {
  status_ = status;
  std::vector<int> ids;
  for (const auto& [id, listener] : statusListeners_) ids.push_back(id);
  for (int id : ids) {
    auto found = statusListeners_.find(id);
    if (found == statusListeners_.end()) continue;
    StatusListener listener = found->second;
    listener(status);
  }
}

void DerivWS::failPending(const Error& error) {
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, source] : pending) source.complete(error);
}

void DerivWS::connect() {
  if (ws_ &&
      (ws_->state() == WebSocketConnection::State::kConnecting || ws_->state() == WebSocketConnection::State::kOpen)) {
    return;
  }
  openSocket(endpoints_.legacyUrl, Mode::kLegacy);
}

void DerivWS::connectPublic() { openSocket(endpoints_.publicUrl, Mode::kPublic); }

void DerivWS::connectOtp(const std::string& url, std::optional<OtpRefresher> otpReconnect) {
  if (otpReconnect) otpReconnect_ = std::move(otpReconnect);
  openSocket(url, Mode::kOtp);
}

void DerivWS::openSocket(const std::string& url, Mode mode) {
  if (ws_) {
    // A replaced socket says nothing more and never triggers a reconnection.
    ws_->detach();
    pingTimer_.cancel();
    failPending(connectionLost());
    auto waiters = std::move(openWaiters_);
    openWaiters_.clear();
    for (auto& waiter : waiters) waiter.complete(closedBeforeOpen());
    ws_->close();
    ws_.reset();
  }
  // A reconnection still scheduled from an earlier close would replace this socket.
  reconnectTimer_.cancel();
  setStatus("connecting");
  const uint64_t generation = ++generation_;
  WebSocketHandlers handlers;
  handlers.onOpen = [this, generation, mode] { onOpen(generation, mode); };
  handlers.onMessage = [this, generation](const std::string& text) { onMessage(generation, text); };
  handlers.onClose = [this, generation, mode] { onClose(generation, mode); };
  handlers.onError = [this, generation](const std::string&) {
    if (generation == generation_ && ws_) ws_->close();
  };
  ws_ = sockets_.open(url, std::move(handlers));
}

void DerivWS::onOpen(uint64_t generation, Mode mode) {
  if (generation != generation_) return;
  setStatus("connected");
  reconnectDelay_ = 1000;
  pingTimer_ = scheduler_.every(30'000, [this] {
    if (ws_ && ws_->state() == WebSocketConnection::State::kOpen) {
      Request ping;
      ping["ping"] = 1;
      Task<nlohmann::json> sent = send(ping);  // its reply or failure is of no interest
      (void)sent;
    }
  });
  auto waiters = std::move(openWaiters_);
  openWaiters_.clear();
  for (auto& waiter : waiters) waiter.complete(Unit{});
  if (mode == Mode::kLegacy) {
    if (authToken_) {
      Task<Unit> authorising = authorizeThenResubscribe(this, *authToken_);
      (void)authorising;
    }
  } else {
    resubscribeAll();
  }
}

void DerivWS::onMessage(uint64_t generation, const std::string& text) {
  if (generation != generation_) return;
  nlohmann::json message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) return;
  auto reqId = message.find("req_id");
  if (reqId != message.end() && reqId->is_number_integer() && reqId->get<int64_t>() != 0) {
    auto found = pending_.find(reqId->get<int64_t>());
    if (found != pending_.end()) {
      TaskSource<nlohmann::json> source = found->second;
      pending_.erase(found);
      auto error = message.find("error");
      if (error != message.end() && error->is_object()) {
        source.complete(brokerError(*error));
      } else {
        source.complete(message);
      }
      return;
    }
  }
  auto id = subscriptionIdOf(message);
  if (!id) return;
  auto entry = subs_.find(*id);
  if (entry == subs_.end()) return;
  entry->second.lastMsg = message;
  // A callback may leave (and end the entry) while we call the others.
  auto callbacks = entry->second.callbacks;
  for (const auto& item : callbacks) {
    auto live = subs_.find(*id);
    if (live == subs_.end()) break;
    const auto callbackId = item.first;
    bool stillThere = std::any_of(live->second.callbacks.begin(), live->second.callbacks.end(),
                                  [&](const auto& other) { return other.first == callbackId; });
    if (stillThere) item.second(message);
  }
}

void DerivWS::onClose(uint64_t generation, Mode mode) {
  if (generation != generation_) return;
  pingTimer_.cancel();
  setStatus("disconnected");
  failPending(connectionLost());
  auto waiters = std::move(openWaiters_);
  openWaiters_.clear();
  for (auto& waiter : waiters) waiter.complete(closedBeforeOpen());
  scheduleReconnect(mode);
  reconnectDelay_ = std::min<int64_t>(reconnectDelay_ * 2, 15'000);
}

void DerivWS::scheduleReconnect(Mode mode) {
  reconnectTimer_ = scheduler_.after(reconnectDelay_, [this, mode] {
    switch (mode) {
      case Mode::kLegacy:
        connect();
        break;
      case Mode::kPublic:
        connectPublic();
        break;
      case Mode::kOtp:
        if (otpReconnect_) {
          Task<Unit> renewing = reconnectOtp(this, *otpReconnect_);
          (void)renewing;
        }
        break;
    }
  });
}

Task<Unit> DerivWS::reconnectOtp(DerivWS* self, OtpRefresher refresher) {
  auto alive = self->alive_;
  Task<std::string> fresh = refresher();
  auto url = co_await fresh;
  if (!*alive) co_return Unit{};
  // A failed refresher ends the automatic reconnection.
  if (url.ok()) self->connectOtp(url.value());
  co_return Unit{};
}

Task<Unit> DerivWS::authorizeThenResubscribe(DerivWS* self, std::string token) {
  auto alive = self->alive_;
  Task<nlohmann::json> authorising = self->authorize(token);
  auto authorised = co_await authorising;
  if (!*alive) co_return Unit{};
  if (authorised.ok()) self->resubscribeAll();
  co_return Unit{};
}

void DerivWS::transmit(int64_t id, const Request& request) {
  Request framed = request;
  framed["req_id"] = id;
  ws_->send(framed.dump());
}

Task<nlohmann::json> DerivWS::send(const Request& request) {
  if (!ws_ || ws_->state() == WebSocketConnection::State::kClosing ||
      ws_->state() == WebSocketConnection::State::kClosed) {
    return readyTask<nlohmann::json>(notConnected());
  }
  if (ws_->state() == WebSocketConnection::State::kOpen) {
    const int64_t id = reqId_++;
    TaskSource<nlohmann::json> source;
    pending_[id] = source;
    transmit(id, request);
    return source.task();
  }
  // Connecting: go out when this socket opens, or fail if it closes first.
  TaskSource<Unit> opened;
  openWaiters_.push_back(opened);
  TaskSource<nlohmann::json> result;
  opened.task().then([this, alive = alive_, request, result](const Result<Unit>& outcome) {
    if (!*alive || !outcome.ok()) {
      result.complete(outcome.ok() ? connectionLost() : outcome.error());
      return;
    }
    Task<nlohmann::json> sent = send(request);
    sent.then([result](const Result<nlohmann::json>& answer) { result.complete(answer); });
  });
  return result.task();
}

Task<nlohmann::json> DerivWS::authorize(const std::string& token) {
  Request request;
  request["authorize"] = token;
  Task<nlohmann::json> sent = send(request);
  TaskSource<nlohmann::json> result;
  sent.then([this, alive = alive_, token, result](const Result<nlohmann::json>& answer) {
    if (!answer.ok()) {
      result.complete(answer.error());
      return;
    }
    if (*alive) authToken_ = token;
    result.complete(answer.value().value("authorize", nlohmann::json(nullptr)));
  });
  return result.task();
}

Task<Unsubscribe> DerivWS::subscribe(const Request& request, MessageCallback callback) {
  const int callbackId = nextCallbackId_++;
  liveCallbacks_.insert(callbackId);
  return subscribeTask(this, request, std::move(callback), callbackId);
}

Task<Unsubscribe> DerivWS::subscribeWithId(const Request& request, MessageCallback callback, int callbackId) {
  return subscribeTask(this, request, std::move(callback), callbackId);
}

Task<Unsubscribe> DerivWS::subscribeTask(DerivWS* self, Request request, MessageCallback callback, int callbackId) {
  auto alive = self->alive_;
  const std::string key = requestKey(request);
  auto known = self->subsByKey_.find(key);
  if (known != self->subsByKey_.end() && self->subs_.count(known->second)) {
    SubscriptionEntry& entry = self->subs_[known->second];
    entry.callbacks.emplace_back(callbackId, callback);
    self->replay(entry, callback);
    co_return self->handleFor(key, callbackId);
  }
  auto inFlight = self->pendingSubscribes_.find(key);
  Task<std::optional<std::string>> operation =
      inFlight != self->pendingSubscribes_.end() ? inFlight->second : self->startSubscribe(key, request);
  auto established = co_await operation;
  if (!*alive) co_return Error::make("Disconnected", "Connection lost");
  if (!established.ok()) {
    self->liveCallbacks_.erase(callbackId);
    co_return established.error();
  }
  const std::optional<std::string>& id = established.value();
  if (id && self->liveCallbacks_.count(callbackId)) {
    auto entry = self->subs_.find(*id);
    if (entry != self->subs_.end()) {
      entry->second.callbacks.emplace_back(callbackId, callback);
      self->replay(entry->second, callback);
    }
  }
  co_return self->handleFor(key, callbackId);
}

Task<std::optional<std::string>> DerivWS::startSubscribe(const std::string& key, const Request& request) {
  Task<std::optional<std::string>> operation = sendSubscribeOnce(this, key, request);
  pendingSubscribes_[key] = operation;
  operation.then([this, alive = alive_, key](const Result<std::optional<std::string>>&) {
    if (*alive) pendingSubscribes_.erase(key);
  });
  return operation;
}

Task<std::optional<std::string>> DerivWS::sendSubscribeOnce(DerivWS* self, std::string key, Request request) {
  auto alive = self->alive_;
  Request framed = request;
  framed["subscribe"] = 1;
  Task<nlohmann::json> first = self->send(framed);
  auto answer = co_await first;
  if (!*alive) co_return Error::make("Disconnected", "Connection lost");
  if (!answer.ok() && answer.error().code == "AlreadySubscribed") {
    logWarn("[DerivWS] AlreadySubscribed for " + request.dump() + " - retrying once");
    Task<Unit> pause = self->scheduler_.sleep(300);
    auto waited = co_await pause;
    (void)waited;
    if (!*alive) co_return Error::make("Disconnected", "Connection lost");
    Task<nlohmann::json> second = self->send(framed);
    answer = co_await second;
    if (!*alive) co_return Error::make("Disconnected", "Connection lost");
    if (!answer.ok() && answer.error().code == "AlreadySubscribed") {
      co_return Error::make("SubscriptionConflict", "Could not establish subscription: " + answer.error().message);
    }
  }
  if (!answer.ok()) co_return answer.error();
  const nlohmann::json& message = answer.value();
  auto id = subscriptionIdOf(message);
  if (!id) co_return std::optional<std::string>();
  SubscriptionEntry entry;
  entry.key = key;
  entry.request = request;
  entry.historyMsg = message;
  entry.lastMsg = message;
  self->subs_[*id] = std::move(entry);
  self->subsByKey_[key] = *id;
  co_return std::optional<std::string>(*id);
}

void DerivWS::replay(const SubscriptionEntry& entry, const MessageCallback& callback) {
  callback(entry.historyMsg);
  if (entry.lastMsg != entry.historyMsg) callback(entry.lastMsg);
}

Unsubscribe DerivWS::handleFor(const std::string& key, int callbackId) {
  return Unsubscribe([this, alive = alive_, key, callbackId] {
    if (*alive) leave(key, callbackId);
  });
}

void DerivWS::leave(const std::string& key, int callbackId) {
  liveCallbacks_.erase(callbackId);
  auto byKey = subsByKey_.find(key);
  if (byKey == subsByKey_.end()) return;
  const std::string id = byKey->second;
  auto entry = subs_.find(id);
  if (entry == subs_.end()) return;
  auto& callbacks = entry->second.callbacks;
  auto found = std::find_if(callbacks.begin(), callbacks.end(),
                            [callbackId](const auto& item) { return item.first == callbackId; });
  if (found == callbacks.end()) return;
  callbacks.erase(found);
  if (!callbacks.empty()) return;
  subs_.erase(entry);
  subsByKey_.erase(byKey);
  sendForget(id);
}

void DerivWS::sendForget(const std::string& subscriptionId) {
  Request forget;
  forget["forget"] = subscriptionId;
  Task<nlohmann::json> sent = send(forget);  // the outcome is of no interest
  (void)sent;
}

void DerivWS::resubscribeAll() {
  auto entries = std::move(subs_);
  subs_.clear();
  subsByKey_.clear();
  for (auto& [id, entry] : entries) {
    for (auto& [callbackId, callback] : entry.callbacks) {
      if (!liveCallbacks_.count(callbackId)) continue;
      Task<Unsubscribe> again = subscribeWithId(entry.request, callback, callbackId);
      // A failed re-establishment drops the callback without notice; its old handle stays harmless.
      (void)again;
    }
  }
}

void DerivWS::logout() {
  authToken_.reset();
  otpReconnect_.reset();
  for (const auto& [id, entry] : subs_) sendForget(id);
  subs_.clear();
  subsByKey_.clear();
  if (ws_) ws_->close();
}

}  // namespace quillon
