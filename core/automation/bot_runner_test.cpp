/*
 * Unit tests for BotRunner on a FakeBotEnvironment, where nothing leaves the process and the fake
 * clock moves only when a test advances it. Each test builds a runner through the fixture, which
 * subscribes before returning so `last` always holds the newest snapshot. The test then starts it
 * and drives the fake. Contract updates come from the fake engine's push and pushRecord,
 * connection changes from setStatus, and timed work from clock.advance or runDue. The tests read
 * their results from snapshot fields such as state, pl, trades, reconciled and activity.
 */
#include "core/automation/bot_runner.h"

#include <gtest/gtest.h>

#include "core/automation/fake_bot_environment.h"

namespace quillon {
namespace {

// Sets only side and stake and leaves every other field at its default, so the runner's own checks
// decide what goes out.
PlaceRequest request(const std::string& side, double stake) {
  PlaceRequest out;
  out.side = side;
  out.stake = stake;
  return out;
}

// `limit` is the session loss limit: the start checks refuse 0 for trading strategies, and the
// default of 5 lets each case pass that check.
BotConfig zavu(double limit = 5) {
  BotConfig config;
  config.sku = "bot-zavu-vazidada";
  config.name = "Zavu Vazidada";
  config.strategyType = "vizu_recovery";
  config.symbol = {{"code", "BOOM500"}, {"label", "Boom 500"}, {"spikes", "up"}, {"avg", 500}};
  config.limit = limit;
  return config;
}

/** A strategy that only counts its hooks, so the runner's own paths show alone. */
struct CountingStrategy final : BotStrategy {
  // Points at the fixture's counter; the fixture owns the int and the strategy only increments it.
  int* begins;
  int* resumes;
  CountingStrategy(int* b, int* r) : begins(b), resumes(r) {}
  void begin() override { ++*begins; }
  void resumed() override { ++*resumes; }
};

class BotRunnerTest : public ::testing::Test {
 protected:
  // Subscribes before the caller can start the runner, so the snapshot from start() already lands
  // in `last`.
  std::unique_ptr<BotRunner> make(BotConfig config) {
    auto runner = std::make_unique<BotRunner>(env, std::move(config));
    watch = ScopedUnsubscribe(runner->subscribe([this](const nlohmann::json& snapshot) { last = snapshot; }));
    return runner;
  }
  // The factory is installed before start(), so begin() and resumed() only count and never place
  // orders. Such tests call place() themselves to control every trade.
  std::unique_ptr<BotRunner> counting(BotConfig config) {
    auto runner = make(std::move(config));
    runner->setStrategyFactory([this](BotRunner&) { return std::make_unique<CountingStrategy>(&begins, &resumes); });
    return runner;
  }
  std::string lastLog() const { return last["activity"][0]["msg"].get<std::string>(); }
  bool logged(const std::string& msg) const {
    for (const auto& entry : last["activity"]) {
      if (entry["msg"] == msg) return true;
    }
    return false;
  }

  FakeBotEnvironment env;
  nlohmann::json last;
  // Reset by hand between cases in a loop, because the fixture and its counters outlive each
  // runner.
  int begins = 0;
  int resumes = 0;
  ScopedUnsubscribe watch;
};

// Checks run in a fixed order: the real-account confirmation, then the loss limit, then the
// parameters. The second case gives no limit, yet it fails on the confirmation, which proves that
// order.
TEST_F(BotRunnerTest, StartChecksRefuseInOrderAndLeaveTheBotIdle) {
  struct Case {
    const char* label;
    bool isVirtual, confirmed;
    const char* type;
    double limit;
    nlohmann::json params;
    const char* state;
    const char* message;
  };
  const Case cases[] = {
      {"real unconfirmed",
       false,
       false,
       "vizu_recovery",
       5,
       {},
       "idle",
       "Refused to start: real-account trading requires explicit confirmation"},
      {"real unconfirmed, no limit: first check wins",
       false,
       false,
       "vizu_recovery",
       0,
       {},
       "idle",
       "Refused to start: real-account trading requires explicit confirmation"},
      {"no loss limit",
       true,
       false,
       "drift_rider",
       0,
       {},
       "idle",
       "Refused to start: a session loss limit is required"},
      {"bad parameter",
       true,
       false,
       "vizu_recovery",
       5,
       {{"baseStake", 0}},
       "idle",
       "Refused to start: invalid parameter baseStake"},
      {"monitor needs no limit",
       true,
       false,
       "session_guard",
       0,
       {},
       "running",
       "bot-zavu-vazidada started on Boom 500"},
      {"confirmed real", false, true, "vizu_recovery", 5, {}, "running", "Recovery level 0/4 - staking 1 USD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BotConfig config = zavu(c.limit);
    config.isVirtual = c.isVirtual;
    config.confirmedReal = c.confirmed;
    config.strategyType = c.type;
    // A null `params` keeps zavu's empty params, so the strategy uses its defaults.
    if (!c.params.is_null()) config.params = c.params;
    auto runner = make(config);
    runner->start();
    // Runs any step the start scheduled for later, so the state is read after it has settled.
    env.clock.runDue();
    EXPECT_EQ(last["state"], c.state);
    EXPECT_TRUE(logged(c.message)) << last["activity"].dump();
    // Stops each runner so the next case does not begin alongside a running bot on the shared
    // fake.
    runner->stop();
  }
}

// Only one order goes out after two starts. The defaults read back here (cooldown 300, ×300, TP
// 0.5, SL 2) come from the strategy, because the config sets no params.
TEST_F(BotRunnerTest, StartTwiceDoesNothingAndAbsentParametersTakeTheirDefaults) {
  auto runner = make(zavu());
  runner->start();
  runner->start();
  EXPECT_EQ(env.engineFake.placedCount, 1);
  EXPECT_EQ(last["params"]["cooldownSeconds"], 300);
  EXPECT_EQ(env.engineFake.orders[0].multiplier, 300);
  EXPECT_EQ(env.engineFake.orders[0].tp, 0.5);
  EXPECT_EQ(env.engineFake.orders[0].sl, 2);
  // No latest price is known, so the start event ends without the " at <price>" part that the next
  // test shows.
  EXPECT_EQ(env.events.front(), "🤖 *Zavu Vazidada* started on *Boom 500*");
}

TEST_F(BotRunnerTest, PlacingLogsTheTradeAndFollowsItToItsClose) {
  // Rounded to two decimals in the start event: 5123.456 shows as 5123.46.
  env.latest["BOOM500"] = 5123.456;
  auto runner = make(zavu());
  runner->start();
  EXPECT_EQ(env.events[0], "🤖 *Zavu Vazidada* started on *Boom 500* at 5123.46");
  EXPECT_EQ(env.events[1], "📊 *Zavu Vazidada*: Buy 1 USD ×300 on BOOM500 (#1001)");
  EXPECT_EQ(lastLog(), "Buy 1 USD @ ×300 (contract #1001)");
  EXPECT_EQ(env.sounds, std::vector<std::string>{"open"});

  // Open and at -0.4, so pl follows the live profit before any close.
  env.engineFake.push(1001, -0.4, false);
  EXPECT_EQ(last["pl"], -0.4);
  // A record without a numeric profit keeps the last one; decimal text counts.
  env.engineFake.pushRecord(1001, {{"contract_id", 1001}, {"profit", nullptr}, {"is_sold", 0}});
  EXPECT_EQ(last["pl"], -0.4);
  // An empty record carries no sold flag, so the trade stays live.
  env.engineFake.pushRecord(1001, nlohmann::json::object());
  EXPECT_EQ(last["trades"][0]["live"], true);
  env.engineFake.pushRecord(1001, {{"contract_id", 1001}, {"profit", "0.50"}, {"is_sold", 1}});
  EXPECT_EQ(last["pl"], 0.5);
  EXPECT_TRUE(logged("Contract #1001 closed +0.50"));
  EXPECT_EQ(env.sounds.at(1), "close");
  // The strategy's close hook placed the next trade.
  EXPECT_EQ(env.engineFake.placedCount, 2);
}

// A market-data error logs its text alone; an error with a code adds "[code]", and one without a
// code drops the brackets. None of them stops the bot or counts a trade.
TEST_F(BotRunnerTest, FailedPlacementsLogTheirReason) {
  struct Case {
    Error error;
    const char* message;
  };
  Error market = Error::make("MarketDataUnavailable", "Could not get a live price - try again");
  market.marketData = true;
  const Case cases[] = {
      {market, "Could not get a live price - try again"},
      {Error::make("InsufficientBalance", "Not enough"), "Trade failed [InsufficientBalance]: Not enough"},
      {Error::make("", "Something"), "Trade failed: Something"},
  };
  for (const auto& c : cases) {
    // Resets the shared counter so the failure keyed 1 hits this runner's first placement.
    env.engineFake.placedCount = 0;
    env.engineFake.failAt = {{1, c.error}};
    auto runner = make(zavu());
    runner->start();
    EXPECT_EQ(lastLog(), c.message);
    EXPECT_EQ(last["state"], "running");
    EXPECT_EQ(last["tradeCount"], 0);
    runner->stop();
  }
}

// Each bad stake is refused at once: the task is already done with an empty result, and the engine
// is never called.
TEST_F(BotRunnerTest, NoOrderGoesOutWithoutAPositiveFiniteStakeAndMultiplier) {
  auto runner = counting(zavu());
  runner->start();
  for (double stake : {0.0, -1.0, std::nan("")}) {
    Task<std::optional<nlohmann::json>> placing = runner->place(request("Buy", stake));
    ASSERT_TRUE(placing.done());
    EXPECT_FALSE(placing.result().value().has_value());
    EXPECT_EQ(lastLog(), "Trade failed: no valid stake or multiplier");
  }
  EXPECT_EQ(env.engineFake.placedCount, 0);
}

TEST_F(BotRunnerTest, ASecondPlacementWhileOneIsInFlightIsDropped) {
  // The fake engine holds each placement unanswered until release(), so the first order stays in
  // flight.
  env.engineFake.hold = true;
  auto runner = counting(zavu());
  runner->start();
  Task<std::optional<nlohmann::json>> first = runner->place(request("Buy", 1));
  Task<std::optional<nlohmann::json>> second = runner->place(request("Buy", 1));
  // The second call is refused synchronously, without waiting for the first.
  ASSERT_TRUE(second.done());
  EXPECT_FALSE(second.result().value().has_value());
  env.engineFake.release();
  ASSERT_TRUE(first.done());
  EXPECT_EQ(first.result().value().value(), 1001);
  EXPECT_EQ(env.engineFake.placedCount, 1);
}

// The target is reached on a closed profit of 1.2 against 1. The loss limit stops on an open trade
// at -2 against a limit of 2 and sells it. Ids keep counting across runners on the same fake, so
// the second runner's trade is 1002.
TEST_F(BotRunnerTest, SessionLimitsStopAtTargetAndTheLossLimitHoldsWhileATradeIsOpen) {
  BotConfig config = zavu(2);
  config.target = 1;
  auto runner = make(config);
  runner->start();
  env.engineFake.push(1001, 1.2, true);
  EXPECT_EQ(last["state"], "stopped");
  EXPECT_TRUE(logged("Session target reached - stopping"));

  // Shares the fixture's `watch`, so `last` now follows this runner.
  auto second = make(zavu(2));
  second->start();
  // Not closed yet: the open trade alone reaches the loss limit.
  env.engineFake.push(1002, -2, false);
  EXPECT_EQ(last["state"], "stopped");
  EXPECT_EQ(lastLog(), "Session loss limit reached - stopping");
  EXPECT_EQ(env.engineFake.sold, std::vector<std::string>{"1002"});
}

// Both trades are sold at the stop itself, but the session is recorded only 1.5 s later, after
// their final profits have come in: -0.3 + 0.8 = 0.5.
TEST_F(BotRunnerTest, StopSellsLiveTradesAndRecordsTheSessionAfterTheirFinalProfits) {
  auto runner = counting(zavu());
  runner->start();
  Task<std::optional<nlohmann::json>> a = runner->place(request("Buy", 1));
  Task<std::optional<nlohmann::json>> b = runner->place(request("Sell", 2));
  runner->stop("Stopped by user");
  EXPECT_EQ(env.engineFake.sold, (std::vector<std::string>{"1001", "1002"}));
  env.clock.advance(1000);
  env.engineFake.push(1001, -0.3, true);
  env.engineFake.push(1002, 0.8, true);
  EXPECT_TRUE(env.recorded.empty());
  env.clock.advance(500);
  ASSERT_EQ(env.recorded.size(), 1u);
  EXPECT_EQ(env.recorded[0].trades, 2);
  EXPECT_DOUBLE_EQ(env.recorded[0].result, 0.5);
  EXPECT_EQ(env.recorded[0].botSku, "bot-zavu-vazidada");
  EXPECT_FALSE(env.recorded[0].simulated);
  EXPECT_TRUE(env.settlements.empty());
  EXPECT_TRUE(runner->finished().done());
  // The runner has dropped its listener on the contract.
  EXPECT_EQ(env.engineFake.listening(1001), 0u);
  // A second stop does nothing and logs nothing.
  const size_t lines = last["activity"].size();
  runner->stop("App closed");
  EXPECT_EQ(last["activity"].size(), lines);
}

TEST_F(BotRunnerTest, ATradeStillOpenWhenTheStopRecordsIsReported) {
  // The sale of 1001 fails, so the contract is still live when the delayed recording runs at 1.5
  // s.
  env.engineFake.sellFails.insert("1001");
  auto runner = make(zavu());
  runner->start();
  runner->stop();
  env.clock.advance(1500);
  EXPECT_TRUE(logged("Contract #1001 is still open at the broker - it keeps its own take profit and stop loss"));
}

// With no trades, nothing is recorded or settled, but finished() still completes.
TEST_F(BotRunnerTest, StoppedBeforeAnyTradeRecordsNothing) {
  BotConfig config = zavu();
  config.simulated = true;
  auto runner = counting(config);
  runner->start();
  runner->stop();
  env.clock.advance(5000);
  EXPECT_TRUE(env.recorded.empty());
  EXPECT_TRUE(env.settlements.empty());
  EXPECT_TRUE(runner->finished().done());
}

// While a placement is in flight the stop waits: 3 s pass without a record. The contract that
// lands is sold at once, and the 1.5 s wait runs from its landing: nothing at 1499 ms, a record at
// 1500.
TEST_F(BotRunnerTest, APlacementLandingAfterTheStopIsSoldCountedAndWaitedFor) {
  env.engineFake.hold = true;
  auto runner = counting(zavu());
  runner->start();
  Task<std::optional<nlohmann::json>> placing = runner->place(request("Buy", 1));
  runner->stop();
  env.clock.advance(3000);
  EXPECT_TRUE(env.recorded.empty());
  env.engineFake.release();
  EXPECT_EQ(env.engineFake.sold, std::vector<std::string>{"1001"});
  env.engineFake.push(1001, -0.2, true);
  env.clock.advance(1499);
  EXPECT_TRUE(env.recorded.empty());
  env.clock.advance(1);
  ASSERT_EQ(env.recorded.size(), 1u);
  EXPECT_EQ(env.recorded[0].trades, 1);
  EXPECT_DOUBLE_EQ(env.recorded[0].result, -0.2);
}

// A simulated bot's orders carry its wallet, and its closed contracts are sent for settlement. A
// failed settlement still records the session and logs why.
TEST_F(BotRunnerTest, SimulatedBotsSettleTheirTradesAndReportAFailedSettlement) {
  BotConfig config = zavu();
  config.simulated = true;
  config.wallet = "demo";
  env.settleFails = true;
  auto runner = make(config);
  runner->start();
  EXPECT_EQ(env.engineFake.orders[0].wallet, "demo");
  runner->stop();
  env.clock.advance(1500);
  ASSERT_EQ(env.settlements.size(), 1u);
  EXPECT_EQ(env.settlements[0], std::vector<nlohmann::json>{1001});
  EXPECT_TRUE(env.recorded[0].simulated);
  EXPECT_EQ(lastLog(), "Could not save your simulated balance - it will sync next time you check.");
}

// A disconnect pauses the bot at the clock's current time. Resume is ignored until a reconnection
// has reconciled the trades.
TEST_F(BotRunnerTest, PauseReconcileAndResume) {
  auto runner = make(zavu());
  runner->start();
  env.setStatus("disconnected");
  EXPECT_EQ(last["state"], "paused");
  EXPECT_EQ(last["pausedAt"], env.clock.now());
  EXPECT_EQ(lastLog(), "Connection disconnected - paused (existing trades keep their own TP/SL on Deriv)");
  runner->resume();
  EXPECT_EQ(last["state"], "paused");  // not reconciled yet

  // The contract closed at the broker meanwhile: found closed, no close line, no hook.
  env.engineFake.open = {};
  // The broker reports 1001 closed at -0.6; this becomes its profit without a close line or a
  // close hook, so placedCount stays 1.
  env.engineFake.finals["1001"] = {{"profit", -0.6}};
  env.setStatus("connected");
  EXPECT_EQ(last["reconciled"], true);
  EXPECT_EQ(last["pl"], -0.6);
  EXPECT_EQ(last["trades"][0]["live"], false);
  EXPECT_EQ(lastLog(), "Reconnected - trades reconciled, ready to resume (tap Resume)");
  EXPECT_FALSE(logged("Contract #1001 closed -0.60"));
  EXPECT_EQ(env.engineFake.placedCount, 1);

  // Now reconciled, resume runs the strategy's resumed hook, which places the second order.
  runner->resume();
  EXPECT_EQ(last["state"], "running");
  EXPECT_TRUE(last["pausedAt"].is_null());
  EXPECT_TRUE(logged("Resumed by user"));
  EXPECT_EQ(env.engineFake.placedCount, 2);  // the resumed hook
}

// The open-contract listing fails three times within 4 s, and the runner retries without marking
// the trades reconciled. Once the listing succeeds, 1001 is still open, so it stays live.
TEST_F(BotRunnerTest, UnverifiableTradesRetryTheReconciliation) {
  auto runner = make(zavu());
  runner->start();
  env.setStatus("disconnected");
  env.engineFake.openFailures = 3;
  env.engineFake.open = {1001};
  env.setStatus("connected");
  env.clock.advance(4000);
  EXPECT_EQ(env.engineFake.openCalls, 3);
  EXPECT_EQ(lastLog(), "Some trades could not be verified - retrying");
  EXPECT_EQ(last["reconciled"], false);
  env.clock.advance(10'000);
  EXPECT_EQ(last["reconciled"], true);
  EXPECT_EQ(last["trades"][0]["live"], true);
}

// Leaving "connected" again clears `reconciled`, so resume is refused until the next reconnection
// reconciles the trades.
TEST_F(BotRunnerTest, ALossWhilePausedWithdrawsResumeUntilTheNextReconciliation) {
  auto runner = make(zavu());
  runner->start();
  env.engineFake.open = {1001};
  env.setStatus("disconnected");
  env.setStatus("connected");
  EXPECT_EQ(last["reconciled"], true);
  env.setStatus("connecting");
  EXPECT_EQ(last["reconciled"], false);
  runner->resume();
  EXPECT_EQ(last["state"], "paused");
  env.setStatus("connected");
  runner->resume();
  EXPECT_EQ(last["state"], "running");
}

// A bot paused before its strategy began gets begin() on resume, not resumed().
TEST_F(BotRunnerTest, ABotPausedBeforeItsStrategyBeganBeginsOnResume) {
  env.status = "connecting";
  auto runner = counting(zavu());
  runner->start();
  EXPECT_EQ(last["state"], "paused");
  EXPECT_EQ(begins, 0);
  env.setStatus("connected");
  runner->resume();
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(resumes, 0);
}

// A lots setting replaces stake and multiplier when both the multiplier list and a price arrive.
// The expected line fits 0.5 × 5000 / 100 = 25 with the smallest listed multiplier, 100. Any
// failure or timeout falls back to the configured values, and begin() runs once either way.
TEST_F(BotRunnerTest, LotsSizingReplacesStakeAndMultiplierOrFallsBack) {
  struct Case {
    const char* label;
    Result<std::vector<double>> multipliers;
    Result<std::optional<double>> price;
    bool hold;
    const char* message;
  };
  const Case cases[] = {
      {"resolved", std::vector<double>{300, 100, 200}, std::optional<double>(5000.0), false,
       "Lots sizing resolved: 0.5 lots -> stake 25.00 @ x100"},
      {"no multipliers", std::vector<double>{}, std::optional<double>(5000.0), false,
       "Could not resolve lots sizing - falling back to configured stake/multiplier"},
      {"no price", std::vector<double>{100}, std::optional<double>(), false,
       "Could not resolve lots sizing - falling back to configured stake/multiplier"},
      {"request failed", Error::make("RateLimit", "Too many requests"), std::optional<double>(5000.0), false,
       "Could not resolve lots sizing: Too many requests - falling back to configured stake/multiplier"},
      {"no answer in 10 s", std::vector<double>{}, std::optional<double>(), true,
       "Could not resolve lots sizing: The broker did not answer in time - falling back to configured "
       "stake/multiplier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    env.multiplierAnswer = c.multipliers;
    env.priceAnswer = c.price;
    // A held sizing request gets no answer, and the 10 s advance below hits the timeout.
    env.holdSizing = c.hold;
    BotConfig config = zavu(100);
    config.strategyType = "spike_pro_auto";
    config.simulated = true;
    config.usableBalance = 1000;
    config.params = {{"symbols", nlohmann::json::array()}, {"lots", 0.5}};
    auto runner = counting(config);
    runner->start();
    env.clock.advance(10'000);
    EXPECT_TRUE(logged(c.message)) << last["activity"].dump();
    EXPECT_EQ(begins, 1);
    EXPECT_TRUE(env.simulatedAsks.back());  // a simulated bot sizes at the synthetic market's price
    begins = 0;
    runner->stop();
  }
}

// The type is only resolved when the strategy would begin, so start() itself ends in "stopped".
TEST_F(BotRunnerTest, AnUnknownStrategyStopsTheBotWhenItWouldBegin) {
  BotConfig config = zavu();
  config.strategyType = "martingale";
  auto runner = make(config);
  runner->start();
  EXPECT_EQ(last["state"], "stopped");
  EXPECT_EQ(lastLog(), "Unknown strategy type \"martingale\"");
}

// All 25 trades are counted, but the snapshot lists only the last 20 closed ones (1005 to 1024)
// and then the live 1025. The log keeps the newest 300 lines.
TEST_F(BotRunnerTest, TheLogKeepsTheNewest300AndTheSnapshotTheLast20ClosedTrades) {
  auto runner = counting(zavu(1000));
  runner->start();
  for (int i = 1; i <= 25; ++i) {
    Task<std::optional<nlohmann::json>> placing = runner->place(request("Buy", 1));
    // The 25th placement gets no update, so it stays the one live trade.
    if (i < 25) env.engineFake.push(1000 + i, 0.1, true);
  }
  EXPECT_EQ(last["tradeCount"], 25);
  ASSERT_EQ(last["trades"].size(), 21u);
  EXPECT_EQ(last["trades"][0]["id"], 1005);  // the last 20 closed, then the live one
  EXPECT_EQ(last["trades"][20]["live"], true);
  for (int i = 0; i < 400; ++i) runner->log("line " + std::to_string(i));
  EXPECT_EQ(last["activity"].size(), 300u);
  EXPECT_EQ(lastLog(), "line 399");
}

}  // namespace
}  // namespace quillon
