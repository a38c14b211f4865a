// ConnectionHealth sums up how the broker connection is doing, for the interface and
// its notices. A heartbeat sends `{ping: 1}` every 15 s (and at start, and whenever the
// broker client connects) while the client is "connected"; no answer within 5 s makes
// the connection unhealthy, an answer healthy again. The state is "offline" while the
// client is not "connected" or the system reports no network, else "degraded" while
// unhealthy, else "online".
//
// The persistent notice "conn-offline" comes only from a lost socket (the client
// reports "disconnected") or from a change of the system's network flag while offline,
// and only while a broker login is connected and the client has been connected
// before. A deliberate replacement of the socket (an account switch, a new sign-in:
// the client goes from "connected" straight to "connecting") shows nothing; should the
// new socket fail, its "disconnected" does. Its text says whether the network itself is
// missing. Back to "online", the notice is dismissed and, if it had been shown,
// "Connection restored - syncing your trades..." follows.
//
// Owned by the broker session, next to the DerivWS it watches; main loop only. Hooks
// and change listeners are called synchronously from status, network and heartbeat
// handling.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/broker/deriv_ws.h"
#include "core/broker/toast_list.h"
#include "core/util/listener_list.h"
#include "core/util/weak_ref.h"

namespace quillon {

enum class ConnectionState { kOnline, kDegraded, kOffline };

/** "online", "degraded", "offline". */
const char* connectionStateText(ConnectionState state);

class ConnectionHealth {
 public:
  static constexpr int64_t kHeartbeatMs = 15'000;
  static constexpr int64_t kPongLimitMs = 5'000;
  static constexpr const char* kOfflineToastId = "conn-offline";
  static constexpr const char* kServersUnreachableText =
      "Can't reach Deriv's servers. Your open trades continue there and your take profit / stop loss remain "
      "active. The session target/limit will resume monitoring once reconnected.";
  static constexpr const char* kNoInternetText =
      "No internet connection. Your open trades continue on Deriv's servers and your take profit / stop loss "
      "remain active. The session target/limit will resume monitoring when you are back online.";
  static constexpr const char* kRestoredText = "Connection restored - syncing your trades...";

  struct Hooks {
    /** Whether a broker login is connected (the session holds an `auth`). */
    std::function<bool()> loginConnected;
    std::function<void(const std::string& msg, ToastKind kind, const ToastOptions& options)> showToast;
    std::function<void(const ToastId& id)> dismissToast;
  };

  ConnectionHealth(Scheduler& scheduler, DerivWS& broker, bool networkOnline, Hooks hooks);
  ConnectionHealth(const ConnectionHealth&) = delete;
  ConnectionHealth& operator=(const ConnectionHealth&) = delete;
  ~ConnectionHealth();

  ConnectionState state() const { return state_; }
  /** The heartbeat's verdict; true until a ping goes unanswered. */
  bool healthy() const { return healthy_; }
  /** The broker client has been "connected" at least once. */
  bool hasEverConnected() const { return hasEverConnected_; }
  bool networkOnline() const { return networkOnline_; }

  /** The system's network flag changed (from NetworkStatus). */
  void setNetworkOnline(bool online);
  /** Dismisses "conn-offline" and forgets that it was shown (the person signed out). */
  void clearOfflineNotice();

  /** Told after any of the values above changed. */
  [[nodiscard]] Unsubscribe onChange(std::function<void()> listener) { return changed_.add(std::move(listener)); }

 private:
  enum class Cause { kNone, kLostSocket, kNetworkFlag, kHeartbeat };
  void onStatus(const std::string& status);
  void beat();
  void onBeat(uint64_t serial, bool answered);
  void update(Cause cause);
  ConnectionState compute() const;
  void showOffline();

  Scheduler& scheduler_;
  DerivWS& broker_;
  Hooks hooks_;
  std::string status_;
  bool networkOnline_;
  bool healthy_ = true;
  bool hasEverConnected_ = false;
  bool offlineShown_ = false;
  ConnectionState state_ = ConnectionState::kOffline;
  uint64_t beatSerial_ = 0;  // the latest ping; answers to older ones are dropped
  Timer heartbeat_;
  ListenerList<> changed_;
  Unsubscribe offStatus_;
  WeakFactory<ConnectionHealth> weak_{this};
};

}  // namespace quillon
