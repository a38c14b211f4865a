// FrameGate decides which full-window screen the page shows and publishes it as the
// `frame` state: {"screen", "main", "termsError"}. Decided afresh on every change of
// the service or broker session, first match wins:
//   not ready → "blank"; no user → "signIn"; an administrator (not viewing as
//   someone) → "admin"; account state not known yet → "blank"; suspended →
//   "suspended"; then, unless an administrator views as the user, the user's terms:
//   loading → "blank", failed → "termsUnavailable", not accepted → "terms";
//   otherwise → "main".
// The terms are fetched as soon as the user changes (alongside the account state,
// not after it); an answer applies only to the user and the fetch it was asked for.
// A retry keeps "termsUnavailable" up until its answer comes.
//
// With "main", `main` says what the main frame shows: "frame" with a broker login (or
// whenever an administrator views as the user), else "restoring" while the broker
// session restores (or the restore the gate asked for has not finished), else
// "connect". Each entry into "main" asks the broker session to restore its session
// once, on the next turn of the loop, after every listener of the change that caused
// the entry (the broker session among them) has heard of it.
//
// Owned by ClientCore after the service client, service session, broker session and
// state hub, which outlive it. Main loop only; listeners are called synchronously on
// the change. Work under way when the gate is destroyed completes without touching it.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/app/state_hub.h"
#include "core/async/scheduler.h"
#include "core/async/unsubscribe.h"
#include "core/broker/broker_session.h"
#include "core/service/service_client.h"
#include "core/service/service_session.h"
#include "core/util/listener_list.h"
#include "core/util/weak_ref.h"

namespace quillon {

class FrameGate {
 public:
  static constexpr const char* kStateName = "frame";
  static constexpr const char* kTermsKey = "terms";
  static constexpr const char* kTermsUnavailableText =
      "Could not load the Terms and Conditions. Check your connection and try again.";

  struct Deps {
    Scheduler& scheduler;
    ServiceClient& client;
    ServiceSession& service;
    BrokerSession& broker;
    StateHub& states;
  };

  explicit FrameGate(Deps deps);
  FrameGate(const FrameGate&) = delete;
  FrameGate& operator=(const FrameGate&) = delete;
  ~FrameGate();

  /** "blank" "signIn" "admin" "suspended" "terms" "termsUnavailable" "main". */
  const std::string& screen() const;
  /** With "main": "restoring" "connect" or "frame"; else empty. */
  const std::string& mainView() const;
  /** The screen is "main" (any main view): the main frame is mounted. */
  bool mainFrameShown() const { return screen_ == Screen::kMain; }
  /** Told on each change of mainFrameShown(). */
  [[nodiscard]] Unsubscribe onMainFrame(std::function<void(bool shown)> listener) {
    return mainFrameListeners_.add(std::move(listener));
  }

  /** The terms card's acceptance succeeded: the current user's terms count as accepted. */
  void termsAccepted();
  /** Fetches the terms again after a failure (the page's "Try again"). */
  void retryTerms();

  /** The `frame` state. */
  nlohmann::json snapshot() const;

  /** True for one of the screen names above. */
  static bool isScreenName(const std::string& name);

 private:
  enum class Screen { kBlank, kSignIn, kAdmin, kSuspended, kTerms, kTermsUnavailable, kMain };
  enum class MainView { kNone, kRestoring, kConnect, kFrame };
  enum class Terms { kUnknown, kLoading, kFailed, kRetrying, kNotAccepted, kAccepted };

  static Task<Unit> fetchTask(WeakRef<FrameGate> self, uint64_t serial, Task<nlohmann::json> asking);

  void update();
  void apply();
  Screen decide();
  MainView decideMain() const;
  void followUser();
  void fetchTerms(Terms whileLoading);
  void enterMain();
  void leaveMain();
  void restoreOnEntry();

  Scheduler& scheduler_;
  ServiceClient& client_;
  ServiceSession& service_;
  BrokerSession& broker_;
  StateHub& states_;

  Screen screen_ = Screen::kBlank;
  MainView main_ = MainView::kNone;
  nlohmann::json published_;

  // The terms of `termsUser_` (none: nobody whose terms apply); `termsSerial_` names the fetch whose answer counts.
  std::optional<std::string> termsUser_;
  Terms terms_ = Terms::kUnknown;
  uint64_t termsSerial_ = 0;

  // The restore asked for at the latest entry into "main".
  uint64_t entry_ = 0;
  bool entryRestorePending_ = false;
  Timer restoreTimer_;

  bool updating_ = false;
  bool again_ = false;

  ListenerList<bool> mainFrameListeners_;
  ScopedUnsubscribe serviceWatch_;
  ScopedUnsubscribe brokerWatch_;
  WeakFactory<FrameGate> weak_{this};  // last: invalidated first
};

}  // namespace quillon
