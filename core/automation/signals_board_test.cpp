/*
 * Drives the Signals board with a virtual clock and a fake service that answers at once unless its
 * manifest is held. Each test can therefore step time in milliseconds and count asks exactly. The
 * fixture records every link handed to the opener and can make the opener refuse. It keeps the
 * service's subscribed list in `confirmed` and snapshots the board on every change, so tests can
 * check both the final state and each state passed through.
 */
#include "core/automation/signals_board.h"

#include <gtest/gtest.h>

#include <set>

#include "core/automation/fake_signals_service.h"

namespace quillon {
namespace {

using ControlState = SignalsBoard::ControlState;
using ListStatus = SignalsBoard::ListStatus;

const char* const kBoom = botSku::kBoomSpike;

// A minimal manifest entry; the first test's snapshot shows the defaults the other card fields
// take.
nlohmann::json entry(const std::string& sku, const std::string& name) {
  return {{"type", "bot"}, {"sku", sku}, {"name", name}};
}

/** The seven bots, automated ones between the robots, as the service serves them. */
nlohmann::json sevenBots() {
  return {{"bots",
           {entry(botSku::kVedodEzo, "Vedod Ezo"), entry(botSku::kZavuVazidada, "Zavu Vazidada"),
            entry(botSku::kBoomSpike, "Boom Spike"), entry(botSku::kDeduvUvire, "Deduv Uvire"),
            entry(botSku::kCrashSpike, "Crash Spike"), entry(botSku::kVurizidArodo, "Vurizid Arodo"),
            entry(botSku::kTrendRider, "Trend Rider")}}};
}

struct BoardFixture : ::testing::Test {
  VirtualScheduler clock;
  FakeSignalsService service;
  std::vector<std::string> opened;
  bool openerRefuses = false;
  std::set<std::string> confirmed;  // the service's subscribed list
  // Declared after clock, service and the opener's state, so all of them exist when the board is
  // built, since members are constructed in declaration order.
  SignalsBoard board{clock, service, [this](const std::string& url) {
                       opened.push_back(url);
                       return openerRefuses ? readyTask<Unit>(Error::make("InvalidArgs", "refused"))
                                            : readyTask(Unit{});
                     }};
  std::vector<nlohmann::json> snapshots;
  // Declared after board, so the subscription is destroyed before the board.
  ScopedUnsubscribe watching{board.onChange([this] { snapshots.push_back(board.snapshot()); })};

  BoardFixture() {
    service.manifest = [] { return Result<nlohmann::json>(sevenBots()); };
    // Each subscribed-list ask reads confirmed at that moment, so a test changes the answer by
    // inserting a sku.
    service.subscriptions = [this] { return Result<nlohmann::json>(nlohmann::json{{"subscribed", confirmed}}); };
  }

  std::vector<std::string> robotNames() const {
    std::vector<std::string> names;
    for (const auto& robot : board.robots()) names.push_back(robot.name);
    return names;
  }
  /** Subscribes Boom Spike at a clock reading of 0 ms after the link opened. */
  void subscribeBoom() {
    board.open(1);
    ASSERT_TRUE(board.subscribe(kBoom).ok());
    ASSERT_EQ(board.control(kBoom).state, ControlState::Polling);
    // Zeroing after the link opened leaves only poll asks in the count; the opening's own ask is
    // excluded.
    service.subscriptionAsks = 0;
  }
};

TEST_F(BoardFixture, OpenListsTheSignalRobotsInServiceOrderAndTheSubscribedList) {
  // bot-retired is not on the board, yet the subscribed list still takes it.
  confirmed = {botSku::kTrendRider, "bot-retired"};
  board.open(1);
  EXPECT_EQ(board.status(), ListStatus::Loaded);
  EXPECT_EQ(robotNames(), (std::vector<std::string>{"Vedod Ezo", "Boom Spike", "Crash Spike", "Trend Rider"}));
  EXPECT_TRUE(board.isSubscribed(botSku::kTrendRider));
  ASSERT_FALSE(snapshots.empty());
  // The first snapshot is the cleared state open() shows before any answer.
  EXPECT_EQ(snapshots.front()["status"], "notLoaded");
  const nlohmann::json& shown = snapshots.back();
  EXPECT_EQ(shown["robots"][1], (nlohmann::json{{"sku", kBoom},
                                                {"name", "Boom Spike"},
                                                {"description", ""},
                                                {"icon", "ti-robot"},
                                                {"accentColor", "#f5a623"},
                                                {"signalsPerDay", nullptr}}));
  // An idle robot still has a control entry, with a null error.
  EXPECT_EQ(shown["controls"][kBoom], (nlohmann::json{{"state", "idle"}, {"error", nullptr}}));
  EXPECT_EQ(shown["error"], nullptr);
}

TEST_F(BoardFixture, FailuresOfTheCatalogueAndOfTheSubscribedList) {
  // The subscribed list failing shows nothing: every robot offers its button.
  service.subscriptions = [] { return Result<nlohmann::json>(Error::make("network_error", "unreachable")); };
  service.manifest = [] { return Result<nlohmann::json>(Error::make("internal", "Injected failure")); };
  board.open(1);
  EXPECT_EQ(board.status(), ListStatus::Failed);
  EXPECT_EQ(board.error(), "Injected failure");
  EXPECT_EQ(snapshots.back()["error"], "Injected failure");

  // A bots member that is not a list is rejected by readBotsManifest, which also ends in Failed.
  service.manifest = [] { return Result<nlohmann::json>(nlohmann::json{{"bots", "none"}}); };
  board.retry();
  EXPECT_EQ(board.status(), ListStatus::Failed);  // a manifest without a list of bots
  snapshots.clear();

  service.manifest = [] { return Result<nlohmann::json>(sevenBots()); };
  board.retry();
  ASSERT_GE(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0]["status"], "notLoaded");  // Retry clears the error and the list first
  EXPECT_EQ(snapshots[0]["error"], nullptr);
  EXPECT_EQ(board.status(), ListStatus::Loaded);
  EXPECT_EQ(board.robots().size(), 4u);
  EXPECT_TRUE(board.subscribed().empty());
  // One open and two retries give three manifest asks.
  EXPECT_EQ(service.manifestAsks, 3);
  EXPECT_EQ(service.subscriptionAsks, 1);  // loaded once per opening, not per retry
}

TEST_F(BoardFixture, AlreadySubscribedIsSubscribedAtOnceWithoutTelegram) {
  service.subscribe = [](const std::string&) {
    return Result<nlohmann::json>(nlohmann::json{{"already_subscribed", true}});
  };
  board.open(1);
  ASSERT_TRUE(board.subscribe(kBoom).ok());
  EXPECT_TRUE(board.isSubscribed(kBoom));
  EXPECT_EQ(board.control(kBoom).state, ControlState::Idle);
  EXPECT_TRUE(opened.empty());
  // Ten seconds would hold three poll ticks, so no further ask shows that no poll started.
  clock.advance(10'000);
  EXPECT_EQ(service.subscriptionAsks, 1);  // the opening's list only; nothing polls
}

TEST_F(BoardFixture, ConfirmedAfterSixtySecondsFlipsAtTheNextPoll) {
  subscribeBoom();
  EXPECT_EQ(opened, (std::vector<std::string>{"https://t.me/signals_bot?start=bot-boom-spike"}));
  EXPECT_EQ(snapshots.back()["controls"][kBoom]["state"], "polling");
  // Ticks fall every 3000 ms from 3 s, so 61 s holds 20 of them, at 3 s through 60 s.
  clock.advance(61'000);
  EXPECT_EQ(service.subscriptionAsks, 20);
  confirmed.insert(kBoom);
  EXPECT_EQ(board.control(kBoom).state, ControlState::Polling);
  clock.advance(2'000);  // the 21st poll, at 63 s
  EXPECT_TRUE(board.isSubscribed(kBoom));
  EXPECT_EQ(board.control(kBoom).state, ControlState::Idle);
  // The poll ended with the success, so another minute adds no ask.
  clock.advance(60'000);
  EXPECT_EQ(service.subscriptionAsks, 21);
}

TEST_F(BoardFixture, ConfirmedAfterNinetyFiveSecondsLeavesTheButtonOfferedAfterExactlyThirtyAsks) {
  subscribeBoom();
  // The 30th tick falls at exactly 90 000 ms, so 1 ms earlier only 29 asks have gone out.
  clock.advance(89'999);
  EXPECT_EQ(service.subscriptionAsks, 29);
  EXPECT_EQ(board.control(kBoom).state, ControlState::Polling);
  clock.advance(1);
  EXPECT_EQ(service.subscriptionAsks, 30);
  // The 30th answer still lacks the sku, which ends the flow and returns the control to idle.
  EXPECT_EQ(board.control(kBoom).state, ControlState::Idle);
  clock.advance(5'000);
  confirmed.insert(kBoom);
  // The timer was cancelled at the 30th ask, so this late confirmation is never seen.
  clock.advance(60'000);
  EXPECT_EQ(service.subscriptionAsks, 30);
  EXPECT_FALSE(board.isSubscribed(kBoom));
  EXPECT_EQ(board.control(kBoom).error, "");  // silently
}

TEST_F(BoardFixture, FailedPollsCountAndAreOtherwiseIgnored) {
  subscribeBoom();
  int asks = 0;
  service.subscriptions = [&asks, this] {
    // Every other ask fails; the sku shows up only at the 30th.
    if (++asks % 2 == 1) return Result<nlohmann::json>(Error::make("network_error", "unreachable"));
    if (asks == 30) confirmed.insert(kBoom);
    return Result<nlohmann::json>(nlohmann::json{{"subscribed", confirmed}});
  };
  // Odd asks fail and even asks succeed without the sku, so 29 ticks by 87 s leave it polling. The
  // 30th, at 90 s, lists the sku: failed asks count towards the limit but do not end the flow
  // early.
  clock.advance(87'000);
  EXPECT_EQ(board.control(kBoom).state, ControlState::Polling);
  clock.advance(3'000);
  EXPECT_TRUE(board.isSubscribed(kBoom));

  // All failing: back to idle after the 30th, with no error shown.
  service.subscriptions = [&asks] {
    ++asks;
    return Result<nlohmann::json>(Error::make("network_error", "unreachable"));
  };
  // Reopening clears the subscribed list and the old flow, and the failing list ask leaves it
  // empty, so Boom can be subscribed again.
  board.open(1);
  ASSERT_TRUE(board.subscribe(kBoom).ok());
  // Zeroing here excludes the opening's own failed ask from the count.
  asks = 0;
  clock.advance(120'000);
  // Even with 120 s available, only 30 asks go out.
  EXPECT_EQ(asks, 30);
  EXPECT_EQ(board.control(kBoom).state, ControlState::Idle);
}

TEST_F(BoardFixture, SubscribeFailuresShowTheirTextAndNothingPolls) {
  // Each case gives the subscribe answer, whether the opener refuses, the error text expected, and
  // how many links the opener should see.
  struct Case {
    const char* what;
    Result<nlohmann::json> answer;
    bool openerRefuses;
    const char* shown;
    size_t opened;
  } cases[] = {
      {"refused by the service", Error::make("not_found", "No such bot"), false, "No such bot", 0},
      {"no link", nlohmann::json{{"already_subscribed", false}}, false, SignalsBoard::kLinkFailure, 0},
      {"a link that is not text", nlohmann::json{{"deep_link", 5}}, false, SignalsBoard::kLinkFailure, 0},
      {"a plain http link", nlohmann::json{{"deep_link", "http://t.me/x"}}, false, SignalsBoard::kLinkFailure, 0},
      {"a local program", nlohmann::json{{"deep_link", "file:///bin/sh"}}, false, SignalsBoard::kLinkFailure, 0},
      {"not an object", nlohmann::json("https://t.me/x"), false, SignalsBoard::kLinkFailure, 0},
      {"the opener refuses", nlohmann::json{{"deep_link", "https://t.me/x"}}, true, SignalsBoard::kLinkFailure, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    opened.clear();
    openerRefuses = c.openerRefuses;
    service.subscribe = [&c](const std::string&) { return c.answer; };
    // Reopening drops the Error left by the previous case, so every case starts from an idle
    // control.
    board.open(1);
    const int asksBefore = service.subscriptionAsks;
    ASSERT_TRUE(board.subscribe(kBoom).ok());
    EXPECT_EQ(board.control(kBoom).state, ControlState::Error);
    EXPECT_EQ(board.control(kBoom).error, c.shown);
    EXPECT_EQ(snapshots.back()["controls"][kBoom]["error"], c.shown);
    EXPECT_EQ(opened.size(), c.opened);
    clock.advance(10'000);
    // No case starts a poll, so the ask count stays where the opening left it.
    EXPECT_EQ(service.subscriptionAsks, asksBefore);
  }
  // The button is offered again: a new click starts over, clearing the error.
  openerRefuses = false;
  service.subscribe = [](const std::string&) {
    return Result<nlohmann::json>(nlohmann::json{{"deep_link", "https://t.me/x"}});
  };
  // An Error control does not block a click; the new attempt replaces the error with an empty one.
  ASSERT_TRUE(board.subscribe(kBoom).ok());
  EXPECT_EQ(board.control(kBoom).state, ControlState::Polling);
  EXPECT_EQ(board.control(kBoom).error, "");
}

TEST_F(BoardFixture, ClicksWhileBusyAreIgnoredAndUnknownRobotsRefused) {
  board.open(1);
  ASSERT_TRUE(board.subscribe(kBoom).ok());
  // The second click finds the control Polling and returns ok without asking again.
  ASSERT_TRUE(board.subscribe(kBoom).ok());
  EXPECT_EQ(service.subscribeAsks.size(), 1u);
  EXPECT_EQ(board.subscribe(botSku::kZavuVazidada).error().code, "InvalidArgs");  // automated bots are not listed
  board.close();
  EXPECT_EQ(board.subscribe(kBoom).error().code, "InvalidArgs");
}

TEST_F(BoardFixture, ARiseOfTheConfigurationVersionReloadsInPlaceAndKeepsTheSubscribedList) {
  confirmed = {botSku::kVedodEzo};
  subscribeBoom();  // open at version 1
  snapshots.clear();
  service.holdManifest = true;
  // Neither an equal nor a lower version reloads, so no manifest ask is held.
  board.configVersionChanged(1);  // not a rise
  board.configVersionChanged(0.5);
  EXPECT_TRUE(service.heldManifests.empty());

  board.configVersionChanged(2);
  board.configVersionChanged(3);  // a second reload while the first is under way: only the latest counts
  ASSERT_EQ(service.heldManifests.size(), 2u);
  service.manifest = [] {
    nlohmann::json bots = sevenBots();
    bots["bots"][2]["name"] = "Boom Spike 2";
    return Result<nlohmann::json>(bots);
  };
  // Index 1 is the load started at version 3, the latest, so its answer is applied.
  service.releaseManifest(1);
  EXPECT_EQ(robotNames()[1], "Boom Spike 2");
  service.manifest = [] { return Result<nlohmann::json>(sevenBots()); };
  service.releaseManifest(0);  // the older answer arrives late
  EXPECT_EQ(robotNames()[1], "Boom Spike 2");

  // Every snapshot taken during the reloads reads loaded, with no not-loaded state in between.
  for (const auto& shown : snapshots) EXPECT_EQ(shown["status"], "loaded");
  EXPECT_TRUE(board.isSubscribed(botSku::kVedodEzo));
  EXPECT_EQ(board.control(kBoom).state, ControlState::Polling);  // its card stayed, and so did its poll

  // Closed: a rise loads nothing.
  board.close();
  board.configVersionChanged(9);
  EXPECT_TRUE(service.heldManifests.empty());
}

TEST_F(BoardFixture, CloseStopsEveryPollAndLateAnswersChangeNothing) {
  subscribeBoom();
  clock.advance(6'000);
  EXPECT_EQ(service.subscriptionAsks, 2);
  // Close empties everything, the subscribed list and the controls included.
  board.close();
  EXPECT_EQ(snapshots.back(), (nlohmann::json{{"status", "notLoaded"},
                                              {"error", nullptr},
                                              {"robots", nlohmann::json::array()},
                                              {"subscribed", nlohmann::json::array()},
                                              {"controls", nlohmann::json::object()}}));
  clock.advance(120'000);
  EXPECT_EQ(service.subscriptionAsks, 2);
  // No timer is left pending after close.
  EXPECT_EQ(clock.pendingTimers(), 0u);

  // A catalogue answer that arrives after the screen was left stays out.
  service.holdManifest = true;
  board.open(1);
  // Opening and closing at once leaves a held catalogue load, whose answer the open_ check must
  // drop.
  board.close();
  const size_t shown = snapshots.size();
  service.releaseManifest();
  EXPECT_EQ(snapshots.size(), shown);
  EXPECT_TRUE(board.robots().empty());
}

}  // namespace
}  // namespace quillon
