// ConnectPanel holds the rules and timers of the broker connect screen's sign-in
// panel: "start" (the "Login with Deriv" button) and "waiting" (a 180-second
// countdown, "Cancel", and the manual paste). The page renders its snapshot, the
// `brokerConnect` state: {state, busy, remaining, error, notice {id, msg, kind},
// redirectExample}. The snapshot never holds a token, code, verifier or state.
//
// The panel leaves "waiting" whenever its attempt ends (completed, expired, timed out,
// cancelled, forgotten at sign-out); a completion it is waiting on decides the state
// itself when it finishes. Notices ("Signed in as …", a callback link's failure) go
// after 4200 ms. The sign-in itself is reached through Actions.
//
// Owned by ClientCore; main loop only. Its timers are cancelled with it; completions
// that finish after it is gone, or after a reset, touch nothing.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/async/scheduler.h"
#include "core/util/weak_ref.h"

namespace quillon {

class ConnectPanel {
 public:
  static constexpr int kWaitSeconds = 180;
  static constexpr int64_t kNoticeMs = 4200;

  struct Actions {
    std::function<Task<Unit>()> beginLogin;
    std::function<void()> cancelLogin;
    std::function<bool()> hasPendingLogin;
    /** Completes the sign-in from pasted text; answers the notice to show on success. */
    std::function<Task<std::string>(const std::string& text)> completeFromPaste;
  };
  using Publish = std::function<void(const nlohmann::json& snapshot)>;

  ConnectPanel(Scheduler& scheduler, Actions actions, std::string redirectUri, Publish publish);
  ConnectPanel(const ConnectPanel&) = delete;
  ConnectPanel& operator=(const ConnectPanel&) = delete;

  /** "Login with Deriv". Completes once the browser opened (or failed to); never fails. */
  Task<Unit> login();
  /** "Cancel": stops the timers, forgets the attempt, back to start, no error. */
  void cancel();
  /** "Complete sign in" with the pasted text. Completes when the completion has; never fails. */
  Task<Unit> submitPaste(const std::string& text);
  /**
   * Starts a callback link's completion: the panel is busy until it finishes, then
   * shows its notice, good or bad ("Deriv sign-in failed. Please try again." when the
   * failure has no message).
   */
  void trackLink(std::function<Task<std::string>()> start);

  /** The sign-in's attempt ended; leaves "waiting" unless a completion is under way. */
  void attemptEnded();
  /** Back to a clean start (another user, or none). */
  void reset();

  nlohmann::json snapshot() const;

 private:
  enum class Phase { Start, Waiting };
  enum class Outcome { Error, Notice };

  void enterWaiting();
  void leaveWaiting();
  void showNotice(std::string message, const std::string& kind);
  void finishCompletion(const Result<std::string>& result, Outcome failureShows, const char* fallback);
  Task<Unit> track(std::function<Task<std::string>()> start, Outcome failureShows, const char* fallback);
  void publish();

  Scheduler& scheduler_;
  Actions actions_;
  std::string redirectExample_;
  Publish publish_;
  Phase phase_ = Phase::Start;
  bool opening_ = false;
  int completing_ = 0;
  int remaining_ = kWaitSeconds;
  std::optional<std::string> error_;
  nlohmann::json notice_ = nullptr;
  int64_t noticeId_ = 0;
  uint64_t epoch_ = 0;  // moves on at every reset; older completions are dropped
  Timer tick_;
  Timer timeout_;
  Timer noticeTimer_;
  WeakFactory<ConnectPanel> weak_{this};
};

}  // namespace quillon
