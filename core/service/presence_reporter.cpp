/*
 * Sends presence beats while started: one at once, then one on each timer tick, each skipped
 * without a sign-in token. The hidden-since time is cleared by start(), stop() and visible beats.
 */
#include "core/service/presence_reporter.h"

namespace quillon {

void PresenceReporter::start(std::string fingerprint) {
  fingerprint_ = std::move(fingerprint);
  // A restart forgets any earlier hidden time.
  hiddenSince_.reset();
  timer_ = scheduler_.every(kBeatIntervalMs, [this] { beat(); });
  beat();
}

void PresenceReporter::stop() {
  timer_.cancel();
  hiddenSince_.reset();
}

void PresenceReporter::setBrokerSummary(std::optional<nlohmann::json> deriv) {
  // A JSON null is stored as none, so beats leave `deriv` out.
  if (deriv && deriv->is_null()) deriv.reset();
  deriv_ = std::move(deriv);
}

std::string PresenceReporter::stateNow() {
  if (visible_) {
    hiddenSince_.reset();
    return "active";
  }
  const int64_t now = scheduler_.now();
  // Example: a beat at 10 s first sees the page hidden, so beats from 310 s on say "idle".
  if (!hiddenSince_) hiddenSince_ = now;
  return now - *hiddenSince_ >= kIdleAfterMs ? "idle" : "active";
}

void PresenceReporter::beat() {
  // Beats without a sign-in token send nothing.
  if (!service_.token()) return;
  // Failures are ignored: the next beat says the same again.
  Task<nlohmann::json> sent = service_.presenceBeat(fingerprint_, stateNow(), deriv_);
  (void)sent;
}

}  // namespace quillon
