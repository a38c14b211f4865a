/*
 * Parses balance messages into updates, merges them into a per-login map, and runs one balance
 * subscription guarded by a generation counter and a repeating watchdog. start advances the
 * generation, stamps lastUpdate_, arms the watchdog and subscribes; stop advances the generation
 * again, cancels the timer and calls the held unsubscribe. Every asynchronous answer captures a
 * weak reference and the generation current when it was sent, and it is dropped when either no
 * longer matches, so answers of an earlier run never reach onMessage. Stream messages, watchdog
 * refreshes and refreshBalance answers all pass through onMessage, which stamps lastUpdate_ and
 * forwards the update to the hook.
 */
#include "core/broker/balance_stream.h"

#include "core/util/json_read.h"
#include "core/util/log.h"
#include "core/util/numbers.h"

namespace quillon {

namespace {

// `demo_account` is 0 or 1 on the wire; read it the way the broker's own clients do.
bool truthy(const nlohmann::json* value) {
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (auto number = asNumber(*value)) return *number != 0;
  if (value->is_number()) return false;  // NaN
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  // Remaining objects and arrays count as true; any other kind that gets this far counts as false.
  return value->is_object() || value->is_array();
}

}  // namespace

std::optional<BalanceUpdate> readBalanceMessage(const nlohmann::json& message,
                                                const std::optional<std::string>& fallbackLogin) {
  // A message with an error member is dropped even if it also carries balance.
  if (memberAt(message, "error") != nullptr) return std::nullopt;
  const nlohmann::json* body = objectAt(message, "balance");
  if (body == nullptr) return std::nullopt;
  BalanceUpdate update;
  // When the accounts form is present it wins, and a top-level loginid or balance in the same body
  // is not read.
  if (const nlohmann::json* accounts = objectAt(*body, "accounts")) {
    for (const auto& [login, entry] : accounts->items()) {
      const nlohmann::json* amount = memberAt(entry, "balance");
      std::optional<double> balance = amount != nullptr ? readNumber(*amount) : std::nullopt;
      // An account without a readable balance is skipped rather than zeroed, so its stored entry
      // is left as it was.
      if (!balance) continue;
      update.accounts[login] =
          BalanceEntry{*balance, textAt(entry, "currency").value_or(""), truthy(memberAt(entry, "demo_account"))};
    }
    return update;
  }
  std::optional<std::string> login = textAt(*body, "loginid");
  // An empty loginid is treated like a missing one. For example, a refreshBalance answer that
  // names no login is filed under the login it asked about.
  if (!login || login->empty()) login = fallbackLogin;
  const nlohmann::json* amount = memberAt(*body, "balance");
  std::optional<double> balance = amount != nullptr ? readNumber(*amount) : std::nullopt;
  if (!login || !balance) return std::nullopt;
  update.loginid = *login;
  update.balance = *balance;
  update.currency = textAt(*body, "currency");
  return update;
}

bool applyBalanceUpdate(Balances& balances, const BalanceUpdate& update) {
  bool changed = false;
  for (const auto& [login, entry] : update.accounts) {
    BalanceEntry& slot = balances[login];
    // The comparison covers balance, currency and isVirtual, so a difference in any of them marks
    // the update as a change.
    changed = changed || !(slot == entry);
    slot = entry;
  }
  if (update.loginid) {
    auto found = balances.find(*update.loginid);
    // Starting from the stored entry keeps isVirtual and the currency. A login not seen before
    // starts from a default entry and always counts as a change.
    BalanceEntry next = found != balances.end() ? found->second : BalanceEntry{};
    next.balance = update.balance;
    if (update.currency) next.currency = *update.currency;
    changed = changed || found == balances.end() || !(found->second == next);
    balances[*update.loginid] = next;
  }
  return changed;
}

BalanceStream::BalanceStream(Scheduler& scheduler, DerivWS& broker, Hooks hooks)
    : scheduler_(scheduler), broker_(broker), hooks_(std::move(hooks)) {}

BalanceStream::~BalanceStream() { stop(); }

Request BalanceStream::request(BalanceStreamKind kind) {
  Request request;
  request["balance"] = 1;
  if (kind == BalanceStreamKind::kLegacy) request["account"] = "all";
  return request;
}

void BalanceStream::start(BalanceStreamKind kind, size_t accountCount) {
  // A second start while running is ignored, and the first kind and account count are kept.
  if (running_) return;
  running_ = true;
  kind_ = kind;
  accountCount_ = accountCount;
  ++generation_;
  // Stamping now gives the new subscription a full 60 s before the watchdog treats it as stale.
  lastUpdate_ = scheduler_.now();
  watchdog_ = scheduler_.every(kWatchdogMs, [self = weak_.weak()] {
    if (self) self->watchdog();
  });
  subscribe();
}

void BalanceStream::stop() {
  if (!running_) return;
  running_ = false;
  subscribing_ = false;
  ++generation_;
  watchdog_.cancel();
  lastUpdate_ = 0;
  if (handle_) {
    // handle_ is already empty when the unsubscribe runs.
    Unsubscribe leave = std::move(*handle_);
    handle_.reset();
    leave();
  }
}

std::optional<int64_t> BalanceStream::lastUpdateAt() const {
  if (!running_) return std::nullopt;
  return lastUpdate_;
}

void BalanceStream::subscribe() {
  subscribing_ = true;
  const uint64_t generation = generation_;
  auto self = weak_.weak();
  Task<Unsubscribe> subscribing = broker_.subscribe(
      request(kind_),
      [self, generation](const nlohmann::json& message) {
        // Messages are passed on only while running, and only in the generation that subscribed.
        if (self && self->running_ && self->generation_ == generation) self->onMessage(message, std::nullopt);
      },
      [self, generation](const Error& error) {
        // The broker refused to carry the stream over: the watchdog asks again.
        if (!self || self->generation_ != generation) return;
        logDebug("[Quillon] balance stream ended by the broker: " + error.message);
        // With handle_ empty and subscribing_ false, the next watchdog pass subscribes again.
        self->handle_.reset();
      });
  subscribing.then([self, generation](const Result<Unsubscribe>& result) {
    if (self) {
      self->onSubscribed(generation, result);
    } else if (result.ok()) {
      result.value()();
    }
  });
}

void BalanceStream::onSubscribed(uint64_t generation, const Result<Unsubscribe>& result) {
  if (generation != generation_) {
    if (result.ok()) result.value()();  // stopped meanwhile
    return;
  }
  // On failure subscribing_ is still cleared and handle_ stays empty, so the watchdog retries.
  subscribing_ = false;
  if (!result.ok()) {
    logDebug("[Quillon] balance subscription failed: " + result.error().message);
    return;
  }
  handle_ = result.value();
  log("[Quillon] balance stream active: " + std::to_string(accountCount_) + " accounts");
}

void BalanceStream::onMessage(const nlohmann::json& message, const std::optional<std::string>& fallbackLogin) {
  std::optional<BalanceUpdate> update = readBalanceMessage(message, fallbackLogin);
  if (!update) return;
  // An answer that arrives while stopped still reaches the hook but does not stamp lastUpdate_.
  if (running_) lastUpdate_ = scheduler_.now();
  if (hooks_.onUpdate) hooks_.onUpdate(*update);
}

void BalanceStream::watchdog() {
  // Nothing is checked while the broker is not connected; after reconnection the age still counts
  // from the last message.
  if (!running_ || broker_.status() != "connected") return;
  const int64_t age = scheduler_.now() - lastUpdate_;
  // Example: a last update at 100000 and now at 175000 give an age of 75000, which is over 60000,
  // so the line reads "stale for 75s".
  if (age <= kStaleMs) return;
  log("[Quillon] balance stream stale for " + std::to_string(age / 1000) + "s - forcing a refresh");
  if (hooks_.telemetry) hooks_.telemetry("balance_stream_stale", {{"staleMs", age}});
  sendOnce();
  // Resubscribes only when no handle is held and no subscription is pending, so at most one
  // subscribe call is in flight.
  if (!handle_ && !subscribing_) subscribe();
}

void BalanceStream::refreshBalance(const std::string& loginid) {
  Request current;
  current["balance"] = 1;
  const uint64_t generation = generation_;
  Task<nlohmann::json> answer = broker_.send(current);
  answer.then([self = weak_.weak(), generation, loginid](const Result<nlohmann::json>& result) {
    if (!self || self->generation_ != generation || !result.ok()) return;  // failures are ignored
    self->onMessage(result.value(), loginid);
  });
}

void BalanceStream::sendOnce() {
  const uint64_t generation = generation_;
  Task<nlohmann::json> answer = broker_.send(request(kind_));
  answer.then([self = weak_.weak(), generation](const Result<nlohmann::json>& result) {
    if (!self || self->generation_ != generation || !result.ok()) return;
    self->onMessage(result.value(), std::nullopt);
  });
}

void BalanceStream::log(const std::string& line) const {
  if (hooks_.log) {
    hooks_.log(line);
  } else {
    // Without a log hook, lines go to the warning log.
    logWarn(line);
  }
}

}  // namespace quillon
