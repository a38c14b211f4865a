/*
 * Drives the sign-in panel through its two phases and publishes a JSON snapshot after each change.
 * login asks Actions to open the browser and enters waiting on success, where a one-second ticker
 * counts remaining down and a timeout cancels the attempt. Paste and callback-link completions go
 * through track, which counts them in completing_ and hands their result to finishCompletion. Each
 * asynchronous continuation holds a weak reference and the epoch current at its start, so one
 * finishing after the panel is gone or reset changes nothing, yet still completes its own task.
 */
#include "core/broker/connect_panel.h"

namespace quillon {
namespace {

constexpr const char* kOpenFailed = "Could not open the browser. Please try again.";
constexpr const char* kTimedOut = "Sign-in timed out - try again.";
constexpr const char* kEmptyPaste = "Paste the URL you were redirected to after logging in";
constexpr const char* kPasteFailed = "Deriv login failed. Please try again.";
constexpr const char* kLinkFailed = "Deriv sign-in failed. Please try again.";

// An empty message gives the fallback: Error("", "") from the opener shows kOpenFailed.
std::string messageOr(const Error& error, const char* fallback) {
  return error.message.empty() ? fallback : error.message;
}

// "  a \n" gives "a"; text made only of whitespace gives an empty string.
std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

ConnectPanel::ConnectPanel(Scheduler& scheduler, Actions actions, std::string redirectUri, Publish publish)
    : scheduler_(scheduler),
      actions_(std::move(actions)),
      redirectExample_(redirectUri + "?code=…&state=…"),
      publish_(std::move(publish)) {}

nlohmann::json ConnectPanel::snapshot() const {
  // busy covers both the browser opening and any completion in flight.
  return {{"state", phase_ == Phase::Waiting ? "waiting" : "start"},
          {"busy", opening_ || completing_ > 0},
          {"remaining", remaining_},
          {"error", error_ ? nlohmann::json(*error_) : nlohmann::json(nullptr)},
          {"notice", notice_},
          {"redirectExample", redirectExample_}};
}

void ConnectPanel::publish() {
  if (publish_) publish_(snapshot());
}

Task<Unit> ConnectPanel::login() {
  // A press while busy returns a finished task and calls nothing.
  if (opening_ || completing_ > 0) return readyTask(Unit{});
  opening_ = true;
  error_.reset();
  publish();
  TaskSource<Unit> done;
  Task<Unit> opening = actions_.beginLogin();
  // done completes whether or not the panel still applies, so the caller's task never hangs.
  opening.then([self = weak_.weak(), epoch = epoch_, done](const Result<Unit>& opened) {
    if (self && self->epoch_ == epoch) {
      self->opening_ = false;
      if (opened.ok()) {
        self->enterWaiting();
      } else {
        self->error_ = messageOr(opened.error(), kOpenFailed);
      }
      self->publish();
    }
    done.complete(Unit{});
  });
  return done.task();
}

void ConnectPanel::enterWaiting() {
  phase_ = Phase::Waiting;
  remaining_ = kWaitSeconds;
  // Counts down to 0 and never below; after one second remaining is 179.
  tick_ = scheduler_.every(1000, [this] {
    if (remaining_ > 0) --remaining_;
    publish();
  });
  // leaveWaiting runs first so both timers stop before the attempt is cancelled.
  timeout_ = scheduler_.after(int64_t{kWaitSeconds} * 1000, [this] {
    leaveWaiting();
    error_ = kTimedOut;
    actions_.cancelLogin();
    publish();
  });
}

void ConnectPanel::leaveWaiting() {
  phase_ = Phase::Start;
  tick_.cancel();
  timeout_.cancel();
}

void ConnectPanel::cancel() {
  leaveWaiting();
  error_.reset();
  actions_.cancelLogin();
  publish();
}

void ConnectPanel::attemptEnded() {
  // While a completion runs, its result decides the phase instead.
  if (completing_ > 0 || phase_ != Phase::Waiting) return;
  leaveWaiting();
  publish();
}

Task<Unit> ConnectPanel::submitPaste(const std::string& text) {
  const std::string pasted = trimmed(text);
  // A blank paste never reaches Actions.
  if (pasted.empty()) {
    error_ = kEmptyPaste;
    publish();
    return readyTask(Unit{});
  }
  // Paste failures appear on the error line.
  return track([this, pasted] { return actions_.completeFromPaste(pasted); }, Outcome::Error, kPasteFailed);
}

void ConnectPanel::trackLink(std::function<Task<std::string>()> start) {
  // Link outcomes appear as notices; nothing awaits the task.
  Task<Unit> tracked = track(std::move(start), Outcome::Notice, kLinkFailed);
  (void)tracked;
}

// Counts the completion before starting it: the attempt ends as soon as it starts, and
// the panel must not take that for the end of its wait.
Task<Unit> ConnectPanel::track(std::function<Task<std::string>()> start, Outcome failureShows, const char* fallback) {
  ++completing_;
  publish();
  TaskSource<Unit> done;
  // start() may end the attempt synchronously, which is why completing_ was raised first.
  Task<std::string> completion = start();
  completion.then(
      [self = weak_.weak(), epoch = epoch_, done, failureShows, fallback](const Result<std::string>& result) {
        if (self && self->epoch_ == epoch) self->finishCompletion(result, failureShows, fallback);
        done.complete(Unit{});
      });
  return done.task();
}

void ConnectPanel::finishCompletion(const Result<std::string>& result, Outcome failureShows, const char* fallback) {
  // Undoes the count that track added.
  --completing_;
  if (result.ok()) {
    leaveWaiting();
    error_.reset();
    showNotice(result.value(), "good");
  } else {
    // A failure before the code went out (a wrong state, Deriv's refusal) leaves the attempt
    // open, so the genuine answer can still complete it.
    if (!actions_.hasPendingLogin()) leaveWaiting();
    const std::string message = messageOr(result.error(), fallback);
    if (failureShows == Outcome::Error) {
      error_ = message;
    } else {
      showNotice(message, "bad");
    }
  }
  publish();
}

void ConnectPanel::showNotice(std::string message, const std::string& kind) {
  // The id rises with every notice, so a repeated message still counts as a new notice.
  notice_ = {{"id", ++noticeId_}, {"msg", std::move(message)}, {"kind", kind}};
  noticeTimer_ = scheduler_.after(kNoticeMs, [this] {
    notice_ = nullptr;
    publish();
  });
}

void ConnectPanel::reset() {
  // The epoch moves first so outstanding completions are dropped; completing_ is zeroed because
  // those completions will never decrement it.
  ++epoch_;
  leaveWaiting();
  noticeTimer_.cancel();
  opening_ = false;
  completing_ = 0;
  remaining_ = kWaitSeconds;
  error_.reset();
  notice_ = nullptr;
  publish();
}

}  // namespace quillon
