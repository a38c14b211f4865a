// PresenceReporter tells the Quillon service that this device's user is here: a
// beat at once when it starts, then every 45 seconds, each carrying the device id,
// "active" or "idle", and the broker summary (`deriv`) when there is one. A beat is
// sent only while the service client holds a sign-in token; failures are ignored.
//
// Idleness follows the page's visibility as last reported: the first beat that finds
// the page hidden remembers its time, and beats from 5 minutes after that time on
// say "idle"; a beat that finds the page visible forgets the time and says "active".
// So idleness shows between 5 minutes and 5 minutes 45 seconds after the window was
// hidden.
//
// Owned by ServiceSession, which starts it while a user is signed in and nobody is
// impersonating, and stops it otherwise. Main loop only; its timer ends with it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/async/scheduler.h"
#include "core/service/service_client.h"

namespace quillon {

class PresenceReporter {
 public:
  static constexpr int64_t kBeatIntervalMs = 45'000;
  static constexpr int64_t kIdleAfterMs = 300'000;

  PresenceReporter(Scheduler& scheduler, ServiceClient& service) : scheduler_(scheduler), service_(service) {}
  PresenceReporter(const PresenceReporter&) = delete;
  PresenceReporter& operator=(const PresenceReporter&) = delete;

  /** Beats at once and then every 45 s for this device; a running reporter starts over. */
  void start(std::string fingerprint);
  void stop();
  bool running() const { return timer_.active(); }

  /** The page's visibility as it last reported it (visible until told otherwise). */
  void setVisible(bool visible) { visible_ = visible; }
  /** The broker summary the beats carry as `deriv`; none (or null) leaves the member out. */
  void setBrokerSummary(std::optional<nlohmann::json> deriv);

 private:
  void beat();
  std::string stateNow();

  Scheduler& scheduler_;
  ServiceClient& service_;
  std::string fingerprint_;
  bool visible_ = true;
  std::optional<int64_t> hiddenSince_;  // when a beat first found the page hidden
  std::optional<nlohmann::json> deriv_;
  Timer timer_;
};

}  // namespace quillon
