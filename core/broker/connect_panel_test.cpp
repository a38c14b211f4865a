/*
 * Tests ConnectPanel against hand-driven Actions: the Panel fixture's TaskSources let a test
 * finish the browser opening or a paste completion at any moment, pending stands for the sign-in's
 * open attempt, and every published snapshot is kept. startWaiting presses login, marks an attempt
 * pending and finishes opening, leaving the panel in waiting. The virtual clock drives the
 * countdown, the timeout and the notice timer.
 */
#include "core/broker/connect_panel.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

struct Panel {
  VirtualScheduler clock;
  std::optional<TaskSource<Unit>> opening;            // the browser being opened
  std::optional<TaskSource<std::string>> completing;  // a pasted answer being completed
  std::vector<std::string> pasted;
  int cancelled = 0;
  bool pending = false;
  std::vector<nlohmann::json> published;
  // Declared after clock, since the panel keeps a reference to it from construction.
  ConnectPanel panel{clock,
                     ConnectPanel::Actions{[this] {
                                             // Each beginLogin replaces the source, so a test
                                             // completes the latest press.
                                             opening.emplace();
                                             return opening->task();
                                           },
                                           [this] {
                                             ++cancelled;
                                             // Cancelling clears pending, as forgetting the
                                             // attempt would.
                                             pending = false;
                                           },
                                           [this] { return pending; },
                                           [this](const std::string& text) {
                                             pasted.push_back(text);
                                             completing.emplace();
                                             return completing->task();
                                           }},
                     "https://quillon.test/deriv/callback",
                     [this](const nlohmann::json& snapshot) { published.push_back(snapshot); }};

  nlohmann::json now() const { return panel.snapshot(); }
  void startWaiting() {
    auto pressed = panel.login();
    pending = true;
    opening->complete(Unit{});
    ASSERT_TRUE(pressed.done());
    ASSERT_EQ(now()["state"], "waiting");
  }
};

TEST(ConnectPanel, LoginOpensTheBrowserThenCountsDownAndTimesOutAt180Seconds) {
  Panel f;
  EXPECT_EQ(f.now(), (nlohmann::json{{"state", "start"},
                                     {"busy", false},
                                     {"remaining", 180},
                                     {"error", nullptr},
                                     {"notice", nullptr},
                                     {"redirectExample", "https://quillon.test/deriv/callback?code=…&state=…"}}));
  auto pressed = f.panel.login();
  EXPECT_EQ(f.now()["busy"], true);
  EXPECT_EQ(f.now()["state"], "start");
  // The second press is ignored while busy, so opening still belongs to the first press.
  auto again = f.panel.login();  // a second press while the browser opens does nothing
  f.pending = true;
  f.opening->complete(Unit{});
  EXPECT_TRUE(pressed.done() && again.done());
  EXPECT_EQ(f.now()["state"], "waiting");
  EXPECT_EQ(f.now()["busy"], false);

  f.clock.advance(1000);
  EXPECT_EQ(f.now()["remaining"], 179);
  // 1 s plus 178 s is 179 s, leaving 1; the next second reaches the 180-second timeout.
  f.clock.advance(178'000);
  EXPECT_EQ(f.now()["remaining"], 1);
  EXPECT_EQ(f.cancelled, 0);
  f.clock.advance(1000);
  EXPECT_EQ(f.now()["state"], "start");
  EXPECT_EQ(f.now()["error"], "Sign-in timed out - try again.");
  EXPECT_EQ(f.cancelled, 1);
  // No timers left shows that both the tick and the timeout were cancelled.
  EXPECT_EQ(f.clock.pendingTimers(), 0u);  // leaving the state stopped both timers
  EXPECT_EQ(f.published.back(), f.now());
}

TEST(ConnectPanel, ABrowserThatDoesNotOpenShowsWhy) {
  Panel f;
  auto pressed = f.panel.login();
  f.opening->complete(Error::make("", "no desktop handler"));
  EXPECT_EQ(f.now()["error"], "no desktop handler");
  EXPECT_EQ(f.now()["state"], "start");
  auto retried = f.panel.login();
  EXPECT_EQ(f.now()["error"], nullptr);  // a new press clears the line
  // An empty failure message falls back to the panel's own text.
  f.opening->complete(Error::make("", ""));
  EXPECT_EQ(f.now()["error"], "Could not open the browser. Please try again.");
}

TEST(ConnectPanel, CancelStopsTheTimersAndForgetsTheAttempt) {
  Panel f;
  f.startWaiting();
  auto blank = f.panel.submitPaste("   ");
  EXPECT_TRUE(blank.done());
  EXPECT_EQ(f.now()["error"], "Paste the URL you were redirected to after logging in");
  EXPECT_TRUE(f.pasted.empty());
  f.panel.cancel();
  EXPECT_EQ(f.cancelled, 1);
  EXPECT_EQ(f.now()["state"], "start");
  EXPECT_EQ(f.now()["error"], nullptr);
  // Past the 180 seconds after a cancel: no timeout error and no second cancel.
  f.clock.advance(200'000);
  EXPECT_EQ(f.now()["error"], nullptr);
  EXPECT_EQ(f.cancelled, 1);
}

TEST(ConnectPanel, PastedAnswersSucceedOrShowTheirFailure) {
  Panel f;
  f.startWaiting();
  auto wrong = f.panel.submitPaste("  https://q.test/cb?code=x&state=forged \n");
  EXPECT_EQ(f.pasted.back(), "https://q.test/cb?code=x&state=forged");
  EXPECT_EQ(f.now()["busy"], true);
  f.completing->complete(
      Error::make("StateMismatch", "OAuth state mismatch - possible CSRF, aborting login. Try again."));
  EXPECT_TRUE(wrong.done());
  // pending is still true, so a failure before the exchange keeps the wait.
  EXPECT_EQ(f.now()["state"], "waiting");  // the attempt is still open
  EXPECT_EQ(f.now()["error"], "OAuth state mismatch - possible CSRF, aborting login. Try again.");

  // The completion ends the attempt as it starts; the panel waits for its outcome.
  auto right = f.panel.submitPaste("https://q.test/cb?code=c&state=s");
  f.pending = false;
  // Ignored because a completion is under way.
  f.panel.attemptEnded();
  EXPECT_EQ(f.now()["state"], "waiting");
  EXPECT_EQ(f.now()["busy"], true);
  f.completing->complete(std::string("Signed in as Trader Quillon"));
  EXPECT_EQ(f.now()["state"], "start");
  EXPECT_EQ(f.now()["error"], nullptr);
  EXPECT_EQ(f.now()["notice"], (nlohmann::json{{"id", 1}, {"msg", "Signed in as Trader Quillon"}, {"kind", "good"}}));
  f.clock.advance(ConnectPanel::kNoticeMs);
  EXPECT_EQ(f.now()["notice"], nullptr);

  // A failure that spent the attempt returns to start; one without a message gets the panel's own.
  f.startWaiting();
  auto spent = f.panel.submitPaste("code=c&state=s");
  f.pending = false;
  // pending is now false, so the failure leaves waiting; its empty message gets kPasteFailed.
  f.completing->complete(Error::make("500", ""));
  EXPECT_EQ(f.now()["state"], "start");
  EXPECT_EQ(f.now()["error"], "Deriv login failed. Please try again.");
  EXPECT_EQ(f.clock.pendingTimers(), 0u);
}

TEST(ConnectPanel, CallbackLinksReportThroughNotices) {
  Panel f;
  f.startWaiting();
  std::optional<TaskSource<std::string>> link;
  f.panel.trackLink([&] {
    link.emplace();
    f.pending = false;
    // Runs inside track after the count was raised, so the panel stays waiting.
    f.panel.attemptEnded();  // the completion forgets the attempt at once
    return link->task();
  });
  EXPECT_EQ(f.now()["state"], "waiting");
  link->complete(Error::make("", ""));
  EXPECT_EQ(f.now()["state"], "start");
  EXPECT_EQ(f.now()["error"], nullptr);
  EXPECT_EQ(f.now()["notice"]["msg"], "Deriv sign-in failed. Please try again.");
  EXPECT_EQ(f.now()["notice"]["kind"], "bad");

  // Deriv's refusal leaves the attempt, and the wait, open.
  f.startWaiting();
  // The task is already finished; pending is still true, so the panel stays waiting, and this is
  // the second notice, hence id 2.
  f.panel.trackLink([] { return readyTask<std::string>(Error::make("OAuthError", "You said no")); });
  EXPECT_EQ(f.now()["state"], "waiting");
  EXPECT_EQ(f.now()["notice"]["msg"], "You said no");
  EXPECT_EQ(f.now()["notice"]["id"], 2);

  // An attempt that ends with no completion under way (sign-out, another window) ends the wait.
  f.panel.attemptEnded();
  EXPECT_EQ(f.now()["state"], "start");
}

TEST(ConnectPanel, ResetDropsWhatTheLastUserLeft) {
  Panel f;
  f.startWaiting();
  auto pending = f.panel.submitPaste("code=c&state=s");
  // The reset moves the epoch, so the later success shows no notice and starts no timer.
  f.panel.reset();
  EXPECT_EQ(f.now()["state"], "start");
  EXPECT_EQ(f.now()["busy"], false);
  f.completing->complete(std::string("Signed in as Someone Else"));
  EXPECT_TRUE(pending.done());
  EXPECT_EQ(f.now()["notice"], nullptr);
  EXPECT_EQ(f.clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace quillon
