// NetworkStatus is the system's word on whether the network is there, and its
// changes. Unknown reads as online: only a definite "cannot reach" says offline.
//
// The production form (GioNetworkStatus) asks GIO's network monitor whether the
// configured broker host can be reached (`g_network_monitor_can_reach_async`), once at
// construction and again at every `network-changed`. It does not read the monitor's
// `network-available`: on a machine whose only route is loopback that is false while a
// stand-in on 127.0.0.1 answers, and the app would say "no internet" for good.
// Tests use FakeNetworkStatus (fake_network_status.h).
//
// Owned by whoever shows connectivity (the broker session); main loop only. Listeners
// are called synchronously when the flag changes; GIO's callbacks never outlive the
// object (the signal is disconnected and a check under way is cancelled and dropped).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/async/unsubscribe.h"
#include "core/util/listener_list.h"
#include "core/util/weak_ref.h"

namespace quillon {

class NetworkStatus {
 public:
  using Listener = std::function<void(bool online)>;
  virtual ~NetworkStatus() = default;
  /** Whether the network is there; true while unknown. */
  virtual bool online() const = 0;
  /** Called with the new flag at each change (not at once). */
  [[nodiscard]] virtual Unsubscribe onChange(Listener listener) = 0;
};

class GioNetworkStatus final : public NetworkStatus {
 public:
  /**
   * `url` names the host to reach and its port (else the usual port of its scheme:
   * 443 for wss and https, 80 for ws and http). A URL GIO cannot read leaves the flag
   * unknown, so online, for good.
   */
  explicit GioNetworkStatus(const std::string& url);
  GioNetworkStatus(const GioNetworkStatus&) = delete;
  GioNetworkStatus& operator=(const GioNetworkStatus&) = delete;
  ~GioNetworkStatus() override;

  bool online() const override { return online_; }
  [[nodiscard]] Unsubscribe onChange(Listener listener) override { return listeners_.add(std::move(listener)); }

  /** Checks that have finished (for diagnostics and tests). */
  int completedChecks() const { return completedChecks_; }

 private:
  enum class Verdict { kReachable, kUnreachable, kUnknown };
  struct Glib;  // the GIO objects and the C callbacks, which reach back through weak references

  void check();
  void settle(uint64_t serial, Verdict verdict);

  std::unique_ptr<Glib> glib_;
  bool online_ = true;
  uint64_t serial_ = 0;  // the check under way; older answers are dropped
  int completedChecks_ = 0;
  ListenerList<bool> listeners_;
  WeakFactory<GioNetworkStatus> weak_{this};
};

}  // namespace quillon
