/*
 * Works out the broker connection state from the DerivWS status string, the system network flag
 * and a ping heartbeat, and raises or clears the offline notice. The constructor subscribes to
 * status changes and starts a periodic heartbeat; onStatus, setNetworkOnline and onBeat each
 * change one input and call update, which recomputes the state, shows or dismisses notices and
 * tells change listeners. Each ping carries a serial, so only the latest answer can change
 * healthy_.
 */
#include "core/broker/connection_health.h"

#include "core/async/combinators.h"

namespace quillon {

// Any value not listed falls through to "online".
const char* connectionStateText(ConnectionState state) {
  switch (state) {
    case ConnectionState::kDegraded:
      return "degraded";
    case ConnectionState::kOffline:
      return "offline";
    case ConnectionState::kOnline:
      break;
  }
  return "online";
}

ConnectionHealth::ConnectionHealth(Scheduler& scheduler, DerivWS& broker, bool networkOnline, Hooks hooks)
    : scheduler_(scheduler),
      broker_(broker),
      hooks_(std::move(hooks)),
      status_(broker.status()),
      networkOnline_(networkOnline) {
  hasEverConnected_ = status_ == "connected";
  state_ = compute();
  offStatus_ = broker_.onStatus([this](const std::string& status) { onStatus(status); });
  heartbeat_ = scheduler_.every(kHeartbeatMs, [this] { beat(); });
  // An immediate beat so the first verdict does not wait 15 s; it does nothing unless connected.
  beat();
}

ConnectionHealth::~ConnectionHealth() { offStatus_(); }

void ConnectionHealth::setNetworkOnline(bool online) {
  if (online == networkOnline_) return;
  networkOnline_ = online;
  update(Cause::kNetworkFlag);
}

void ConnectionHealth::clearOfflineNotice() {
  offlineShown_ = false;
  if (hooks_.dismissToast) hooks_.dismissToast(ToastId{std::string(kOfflineToastId)});
}

void ConnectionHealth::onStatus(const std::string& status) {
  const std::string previous = status_;
  status_ = status;
  if (status == previous) return;
  if (status == "connected") {
    hasEverConnected_ = true;
    beat();  // a fresh socket gets a fresh verdict, not the last one's
  }
  // Only a socket that went away counts as lost. A replaced one goes from "connected"
  // straight to "connecting" and says nothing until its successor fails.
  update(status == "disconnected" ? Cause::kLostSocket : Cause::kNone);
}

void ConnectionHealth::beat() {
  if (broker_.status() != "connected") return;
  // An answer to an earlier ping that arrives late is dropped in onBeat.
  const uint64_t serial = ++beatSerial_;
  Request ping;
  ping["ping"] = 1;
  Task<nlohmann::json> answer =
      withTimeout(scheduler_, broker_.send(ping), kPongLimitMs, Error::make("HeartbeatTimeout", "heartbeat timeout"));
  answer.then([self = weak_.weak(), serial](const Result<nlohmann::json>& result) {
    if (self) self->onBeat(serial, result.ok());
  });
}

void ConnectionHealth::onBeat(uint64_t serial, bool answered) {
  if (serial != beatSerial_) return;
  // A ping lost with its socket says nothing about the broker: the offline state covers it.
  if (!answered && broker_.status() != "connected") return;
  // Only a change of verdict triggers an update.
  if (answered == healthy_) return;
  healthy_ = answered;
  update(Cause::kHeartbeat);
}

ConnectionState ConnectionHealth::compute() const {
  if (status_ != "connected" || !networkOnline_) return ConnectionState::kOffline;
  if (!healthy_) return ConnectionState::kDegraded;
  return ConnectionState::kOnline;
}

void ConnectionHealth::update(Cause cause) {
  const ConnectionState previous = state_;
  state_ = compute();
  if (state_ == ConnectionState::kOffline) {
    // Heartbeat and plain status causes never show the notice; a lost socket shows it only once
    // until it is cleared.
    const bool due = cause == Cause::kNetworkFlag || (cause == Cause::kLostSocket && !offlineShown_);
    if (due) showOffline();
  } else if (state_ == ConnectionState::kOnline && previous != ConnectionState::kOnline) {
    if (hooks_.dismissToast) hooks_.dismissToast(ToastId{std::string(kOfflineToastId)});
    if (offlineShown_) {
      offlineShown_ = false;
      if (hooks_.showToast) hooks_.showToast(kRestoredText, ToastKind::kGood, {});
    }
  }
  changed_.notify();
}

void ConnectionHealth::showOffline() {
  // Shows nothing before a first connection or without a connected login.
  if (!hasEverConnected_ || !hooks_.loginConnected || !hooks_.loginConnected()) return;
  offlineShown_ = true;
  if (hooks_.showToast) {
    hooks_.showToast(networkOnline_ ? kServersUnreachableText : kNoInternetText, ToastKind::kBad,
                     {.id = ToastId{std::string(kOfflineToastId)}, .persistent = true});
  }
}

}  // namespace quillon
