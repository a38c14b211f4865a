/*
 * Tests of the automation strategies. Each strategy runs through a BotRunner against
 * FakeBotEnvironment, and the test drives that environment's virtual clock, fake execution engine,
 * connection status, tick and candle streams and session list by hand. The fixture's run() builds
 * a runner, copies every snapshot it publishes into `last`, and starts it. stakes() and count()
 * then read the placed orders and the activity lines of that newest snapshot. Each test
 * interleaves closes, ticks, clock advances and status changes in the order the strategy must
 * react to them; the free test checks setupAmounts alone.
 */
#include "core/automation/strategies/bot_strategies.h"

#include <gtest/gtest.h>

#include "core/automation/fake_bot_environment.h"

namespace quillon {
namespace {

// Every config trades this one symbol record, and its code BOOM500 is the key that the tick and
// candle streams are driven by.
nlohmann::json boom500() { return {{"code", "BOOM500"}, {"label", "Boom 500"}, {"spikes", "up"}, {"avg", 500}}; }

// The loss limit defaults to 100 so it stays out of the way of tests that do not pass their own.
BotConfig botOf(const std::string& type, nlohmann::json params, double limit = 100) {
  BotConfig config;
  config.sku = "bot-test";
  config.name = "Test";
  config.strategyType = type;
  config.params = std::move(params);
  config.symbol = boom500();
  config.limit = limit;
  return config;
}

// Each test owns one environment; calling run again replaces the runner but keeps the same fake
// engine and clock.
class StrategyTest : public ::testing::Test {
 protected:
  BotRunner& run(BotConfig config) {
    runner = std::make_unique<BotRunner>(env, std::move(config));
    // The callback overwrites `last` with every snapshot; `watch` holds the subscription for the
    // current runner.
    watch = ScopedUnsubscribe(runner->subscribe([this](const nlohmann::json& snapshot) { last = snapshot; }));
    runner->start();
    return *runner;
  }
  // Collects stakes in placement order across every run in a test, because the engine outlives
  // each runner.
  std::vector<double> stakes() const {
    std::vector<double> out;
    for (const auto& order : env.engineFake.orders) out.push_back(order.stake);
    return out;
  }
  // Counts exact matches in the newest snapshot only, so a line the strategy writes once per
  // event, such as once per loss, shows as a count above one.
  int count(const std::string& msg) const {
    int n = 0;
    for (const auto& entry : last["activity"]) n += entry["msg"] == msg ? 1 : 0;
    return n;
  }
  /** Closes the latest placed contract with `pl`. */
  void closeLast(double pl) { env.engineFake.push(1000 + env.engineFake.placedCount, pl, true); }

  FakeBotEnvironment env;
  // Replaced on each run, which destroys the previous runner.
  std::unique_ptr<BotRunner> runner;
  // Activity in it lists newest first; the tests read index 0 for the latest line.
  nlohmann::json last;
  ScopedUnsubscribe watch;
};

// Zavu Vazidada

TEST_F(StrategyTest, ZavuClimbsTheLadderAndStaysAtTheTopLevel) {
  // cooldownAfterLosses 10 lets five losses in a row climb the ladder without the three-loss
  // cooldown of the next test.
  run(botOf("vizu_recovery", {{"cooldownAfterLosses", 10}}));
  for (int i = 0; i < 5; ++i) closeLast(-0.5);
  // Each stake is the previous one ×2.2, to the cent: 4.84 × 2.2 = 10.648 → 10.65 and 10.65 × 2.2
  // = 23.43. The third stake is level 2, so 23.43 is level 4, the top, and the sixth order repeats
  // it.
  EXPECT_EQ(stakes(), (std::vector<double>{1, 2.2, 4.84, 10.65, 23.43, 23.43}));
  EXPECT_EQ(count("Recovery level 2/4 - staking 4.84 USD"), 1);
  EXPECT_EQ(count("Loss - advancing the recovery ladder"), 5);
  EXPECT_EQ(env.engineFake.orders[0].side, "Buy");  // "auto" trades with the spike
  closeLast(0);                                     // exactly 0 is a win
  EXPECT_EQ(stakes().back(), 1);
  EXPECT_EQ(count("Win - resetting to base stake"), 1);
}

TEST_F(StrategyTest, ZavuCoolsDownAfterThreeLossesAndRestartsAtBaseStake) {
  run(botOf("vizu_recovery", {}));
  closeLast(-1);
  closeLast(-2.2);
  closeLast(-2);
  // The third loss starts the cooldown, so only three orders exist and none follows until 300 s
  // pass.
  EXPECT_EQ(last["state"], "cooldown");
  EXPECT_EQ(last["activity"][0]["msg"], "3 losses in a row - cooling down for 300s");
  EXPECT_EQ(stakes(), (std::vector<double>{1, 2.2, 4.84}));
  // 299 999 ms is one millisecond short of the 300 s cooldown; the fourth order comes only on the
  // next millisecond.
  env.clock.advance(299'999);
  EXPECT_EQ(env.engineFake.placedCount, 3);
  env.clock.advance(1);
  EXPECT_EQ(last["state"], "running");
  EXPECT_EQ(count("Cooldown finished - resuming at base stake"), 1);
  EXPECT_EQ(stakes().back(), 1);
}

TEST_F(StrategyTest, ZavuStoppedOrPausedInCooldownPlacesNothingUntilResumed) {
  run(botOf("vizu_recovery", {}));
  closeLast(-1);
  closeLast(-1);
  closeLast(-1);
  // A stop during the cooldown keeps its timer from placing anything, even well past 300 s.
  runner->stop("Stopped by user");
  env.clock.advance(600'000);
  EXPECT_EQ(env.engineFake.placedCount, 3);
  EXPECT_EQ(last["state"], "stopped");

  // A pause ends the cooldown; Resume places at once at the base stake.
  env.engineFake.placedCount = 0;
  // With placedCount reset just above, the second runner's contracts again start at 1001 for
  // closeLast.
  env.engineFake.orders.clear();
  run(botOf("vizu_recovery", {}));
  closeLast(-1);
  closeLast(-1);
  closeLast(-1);
  // A disconnect pauses the runner and ends the cooldown; reconnecting alone does not resume, as
  // nothing is placed 600 s later.
  env.setStatus("disconnected");
  env.setStatus("connected");
  env.clock.advance(600'000);
  EXPECT_EQ(env.engineFake.placedCount, 3);
  // Resume places at once, at base stake 1, without waiting out the cooldown.
  runner->resume();
  EXPECT_EQ(env.engineFake.placedCount, 4);
  EXPECT_EQ(stakes().back(), 1);
}

TEST_F(StrategyTest, ZavuCloseAfterTheStopOrInAPauseNeitherCoolsDownNorPlaces) {
  run(botOf("vizu_recovery", {}));
  closeLast(-1);
  closeLast(-1);
  // The stop tries to sell 1003, the third contract; the sale fails, so its loss comes in through
  // the closeLast after the stop.
  env.engineFake.sellFails.insert("1003");  // the sale fails; the loss arrives later
  runner->stop();
  closeLast(-1);
  env.clock.advance(600'000);
  EXPECT_EQ(last["state"], "stopped");
  // That third loss would start a cooldown in a running bot; once stopped, it neither cools down
  // nor places a fourth order.
  EXPECT_EQ(env.engineFake.placedCount, 3);

  // Paused: the close counts toward the limits, the ladder waits.
  env.engineFake.placedCount = 0;
  // A limit of 2 is above the 0.5 loss, so the pause, not the limit, is what holds back the next
  // order.
  run(botOf("vizu_recovery", {}, 2));
  env.setStatus("disconnected");
  closeLast(-0.5);
  EXPECT_EQ(last["state"], "paused");
  EXPECT_EQ(last["pl"], -0.5);
  EXPECT_EQ(count("Contract #1001 closed -0.50"), 1);
  EXPECT_EQ(env.engineFake.placedCount, 1);
}

TEST_F(StrategyTest, ZavuResumedWithItsTradeStillLiveWaitsForItsClose) {
  run(botOf("vizu_recovery", {}));
  // The engine reports 1001 still open, so on resume the strategy waits for that contract rather
  // than placing a second.
  env.engineFake.open = {1001};
  env.setStatus("disconnected");
  env.setStatus("connected");
  runner->resume();
  EXPECT_EQ(env.engineFake.placedCount, 1);
  closeLast(0.5);
  EXPECT_EQ(env.engineFake.placedCount, 2);
}

// Deduv Uvire

TEST_F(StrategyTest, DeduvPausesEntriesOnlyAfterAMoveAboveTheThreshold) {
  run(botOf("drift_rider", {}));
  EXPECT_EQ(env.engineFake.orders[0].side, "Sell");  // "auto" trades against the spike
  EXPECT_FALSE(env.engineFake.orders[0].sl.has_value());
  // Each order carries a fixed take profit of 0.3 and no stop loss.
  EXPECT_EQ(env.engineFake.orders[0].tp, 0.3);
  // A move counts only above 0.5 %: 1000 → 1005 is exactly 0.5 %, the fall back is about 0.4975 %,
  // and only 1000 → 1005.001 passes.
  env.tick("BOOM500", 1000);
  env.tick("BOOM500", 1005);  // exactly 0.5 %
  env.tick("BOOM500", 1000);
  EXPECT_EQ(last["activity"][0]["msg"], "Sell 2 USD @ ×300 (contract #1001)");
  env.tick("BOOM500", 1005.001);
  // The spike only pauses new entries; the open trade and the running state are untouched.
  EXPECT_EQ(last["activity"][0]["msg"], "Spike detected (0.500%) - pausing new entries for 60s");
  EXPECT_EQ(last["state"], "running");

  // The trade closes 20 s into the wait: the next waits for the 40 s left.
  env.clock.advance(20'000);
  // Closing 20 s into the 60 s pause, the next order waits the 40 s left, not a fresh 60.
  closeLast(0.3);
  env.clock.advance(39'999);
  EXPECT_EQ(env.engineFake.placedCount, 1);
  env.clock.advance(1);
  EXPECT_EQ(env.engineFake.placedCount, 2);
}

TEST_F(StrategyTest, DeduvASecondSpikeExtendsTheWaitAndRetriesAreAtLeastASecondApart) {
  // With a 10 s pause, 1000 → 1010 is a 1 % spike and the fall back to 1000 at 9.5 s is a second
  // one of about 0.99 %.
  run(botOf("drift_rider", {{"pauseAfterSpikeSeconds", 10}}));
  env.tick("BOOM500", 1000);
  env.tick("BOOM500", 1010);
  env.clock.advance(9'500);
  env.tick("BOOM500", 1000);  // another spike: the wait runs 10 s from here
  closeLast(0.3);
  // Counted from the second spike, the wait ends 10 s after it, not 10 s after the first.
  env.clock.advance(9'999);
  EXPECT_EQ(env.engineFake.placedCount, 1);
  env.clock.advance(1);
  EXPECT_EQ(env.engineFake.placedCount, 2);
}

TEST_F(StrategyTest, DeduvSellsATradeHeldTooLongAndAPauseCancelsTheHold) {
  run(botOf("drift_rider", {}));
  // After 180 s the strategy sells 1001, and the close that follows places the next order.
  env.clock.advance(180'000);
  EXPECT_EQ(last["activity"][0]["msg"], "Max hold time reached - closing contract #1001");
  EXPECT_EQ(env.engineFake.sold, std::vector<std::string>{"1001"});
  closeLast(-0.2);
  EXPECT_EQ(env.engineFake.placedCount, 2);

  // Contract 1002 survives the pause; after resume it is neither sold for its hold time nor joined
  // by another order.
  env.engineFake.open = {1002};
  env.setStatus("disconnected");
  env.setStatus("connected");
  runner->resume();
  env.clock.advance(400'000);
  EXPECT_EQ(env.engineFake.sold.size(), 1u);  // the surviving trade is not held again
  EXPECT_EQ(env.engineFake.placedCount, 2);   // and no second trade beside it
}

TEST_F(StrategyTest, DeduvStopsAtTheLossLimitInsteadOfPlacingTheNext) {
  run(botOf("drift_rider", {}, 1));
  // An update for 1001 with false leaves it open at −0.6; its close at −1.1 then passes the limit
  // of 1 and stops the bot before a second order.
  env.engineFake.push(1001, -0.6, false);
  closeLast(-1.1);
  EXPECT_EQ(last["state"], "stopped");
  EXPECT_EQ(env.engineFake.placedCount, 1);
}

// Vurizid Arodo

TEST_F(StrategyTest, VurizidBlocksWithOneLinePerRiseAndLiftsWhenNoRuleHolds) {
  // Results come as a number, as decimal text and as null: −12.25 + −8.25 = −20.50, past −20, so
  // the null adds nothing.
  env.sessions = nlohmann::json::array({{{"result", -12.25}}, {{"result", "-8.25"}}, {{"result", nullptr}}});
  // The test passes no params and a limit of 0, so the −20 and the 6 in the messages are not set
  // here.
  run(botOf("session_guard", {}, 0));
  EXPECT_EQ(last["blocked"], true);
  EXPECT_EQ(last["blockedReason"], "Daily loss limit reached (-20.50 / -20)");
  // Announcing the same state again adds no second line: one line per rise into the block.
  env.announceSessions();
  EXPECT_EQ(count("Daily loss limit reached (-20.50 / -20)"), 1);
  EXPECT_EQ(env.engineFake.placedCount, 0);

  // An empty list meets no rule, so the block lifts and its reason becomes null.
  env.sessions = nlohmann::json::array();
  env.announceSessions();
  EXPECT_EQ(last["blocked"], false);
  EXPECT_TRUE(last["blockedReason"].is_null());
  // Six sessions reach the session cap even though each one is a gain.
  for (int i = 0; i < 6; ++i) env.sessions.push_back({{"result", 1}});
  env.announceSessions();
  EXPECT_EQ(last["blockedReason"], "Max sessions reached (6/6)");
  EXPECT_EQ(count("Max sessions reached (6/6)"), 1);
  runner->stop();
  env.sessions = nlohmann::json::array();
  env.announceSessions();
  EXPECT_EQ(last["blocked"], true);  // the stopped monitor listens no more
}

// Vedod Ezo

TEST(SetupAmountsTest, StakeAndStopFollowTheSetupAndTheRoomLeft) {
  // Each case varies only the loss limit and the session P/L; perPoint and tp are the same for
  // every case.
  struct Case {
    const char* label;
    double limit, pl;
    std::optional<double> sl;
  };
  // With a limit, sl is capped by the room left, which is limit + pl when pl is negative: 0.25 −
  // 0.10 = 0.15, and 0.25 − 0.245 = 0.005 shows as 0.01. A gain leaves the cap at the limit.
  const Case cases[] = {
      {"no limit", 0, 0, 0.30},
      {"limit above the stop", 5, 0, 0.30},
      {"whole limit", 0.25, 0, 0.25},
      {"room left", 0.25, -0.10, 0.15},
      {"room under a cent", 0.25, -0.245, 0.01},
      {"gains do not widen", 0.25, 3, 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The expected values fit stake 10 at ×100 on a price of 5000: perPoint 10 × 100 / 5000 = 0.2,
    // the 1.51 points down to 4998.49 give 0.302, and the 1.2 points up to 5001.2 give 0.24.
    SetupAmounts amounts = setupAmounts(5000.0, 4998.49, 5001.2, 10, 100, c.limit, c.pl);
    EXPECT_DOUBLE_EQ(amounts.perPoint, 0.2);
    EXPECT_EQ(amounts.sl, c.sl);
    EXPECT_EQ(amounts.tp, 0.24);
  }
  EXPECT_NEAR(setupAmounts(5000.0, 4998.49, 5001.2, 10, 100, 0, 0).stopAmount, 0.302, 1e-9);
  // A price of 0 gives neither sl nor tp.
  SetupAmounts none = setupAmounts(0, 1, 2, 10, 100, 1, 0);
  EXPECT_FALSE(none.sl.has_value());
  EXPECT_FALSE(none.tp.has_value());
}

/** 200 falling candles, a trigger on the last, then a strong up candle that confirms and one forming. */
nlohmann::json setupHistory(int64_t epoch0) {
  // Falling 0.125 a minute from 6000 leaves 5975 after 200 candles. The up candle then closes 10
  // higher at 5985, the entry price the tests expect, and the last candle stays forming because a
  // history's last candle is not closed.
  nlohmann::json candles = nlohmann::json::array();
  double price = 6000;
  for (int i = 0; i < 200; ++i) {
    const double next = price - 0.125;
    // Epochs 60 s apart match the granularity in the "/60" stream key.
    candles.push_back({{"epoch", epoch0 + i * 60},
                       {"open", price},
                       {"high", price + 0.0625},
                       {"low", next - 0.0625},
                       {"close", next}});
    price = next;
  }
  candles.push_back({{"epoch", epoch0 + 200 * 60},
                     {"open", price},
                     {"high", price + 10.0625},
                     {"low", price - 0.0625},
                     {"close", price + 10}});
  candles.push_back({{"epoch", epoch0 + 201 * 60},
                     {"open", price + 10},
                     {"high", price + 10.0625},
                     {"low", price + 9.9375},
                     {"close", price + 10}});
  return {{"candles", candles}};
}

/** Flat live candles after the entry: neither the stop nor the partial target is reached. */
void flatCandles(FakeBotEnvironment& env, const std::string& key, int64_t epoch0, int from, int count) {
  // 5985 is the entry price; a range of ±0.1 keeps both the stop and the target out of reach.
  const double price = 5985;
  // Each update with a new open_time closes the candle before it, so the first update closes the
  // forming candle at index `from` − 1.
  for (int i = from; i < from + count; ++i) {
    env.candle(key, {{"ohlc",
                      {{"open_time", epoch0 + i * 60},
                       {"open", price},
                       {"high", price + 0.1},
                       {"low", price - 0.1},
                       {"close", price}}}});
  }
}

TEST_F(StrategyTest, VedodEzoTradesAConfirmedSetupAndKeepsTheSignalId) {
  constexpr int64_t kEpoch = 1'700'000'040;
  // With a single multiplier on offer, the 0.2 lots resolve at ×100.
  env.multiplierAnswer = std::vector<double>{100};
  env.priceAnswer = std::optional<double>(5000.0);
  // The signal_event_id in this answer is what both the trade and the recorded session must carry.
  env.lookupAnswer = nlohmann::json{{"signal_event_id", 77}};
  BotConfig config = botOf("spike_pro_auto", {{"symbols", {"BOOM500"}}, {"lots", 0.2}}, 5);
  config.usableBalance = 1000;
  run(config);
  EXPECT_EQ(count("Lots sizing resolved: 0.2 lots -> stake 10.00 @ x100"), 1);
  EXPECT_EQ(count("Vedod Ezo watching 1 symbol(s) for setups"), 1);
  EXPECT_EQ(env.events.at(0), "🤖 *Test* started — watching: BOOM500");

  // The history closes the confirming candle, so the entry happens inside this call.
  env.candle("BOOM500/60", setupHistory(kEpoch));
  ASSERT_EQ(env.engineFake.placedCount, 1);
  const Order& order = env.engineFake.orders[0];
  EXPECT_EQ(order.side, "Buy");
  EXPECT_EQ(order.symbolCode, "BOOM500");
  EXPECT_EQ(order.stake, 10);
  EXPECT_EQ(order.multiplier, 100);
  ASSERT_TRUE(order.sl && order.tp);
  EXPECT_EQ(count("Vedod Ezo setup confirmed on BOOM500 (Buy) - entering at 5985"), 1);
  // The lookup names the trigger, the last falling candle at kEpoch + 199 × 60, with the direction
  // up.
  EXPECT_EQ(env.lookups, std::vector<std::string>{"BOOM500 up " + std::to_string(kEpoch + 199 * 60)});
  EXPECT_EQ(last["trades"][0]["signalEventId"], 77);

  // A close after the stop still records its session, with the signal id, once 1.5 s have passed.
  runner->stop();
  closeLast(0.1);
  env.clock.advance(1500);
  ASSERT_EQ(env.recorded.size(), 1u);
  EXPECT_EQ(env.recorded[0].signalEventId, 77);
}

TEST_F(StrategyTest, VedodEzoKeepsALookupThatAnswersAfterThePlacement) {
  env.multiplierAnswer = std::vector<double>{100};
  // The empty held source keeps the lookup open until the test completes it after the placement.
  env.heldLookup.emplace();
  BotConfig config = botOf("spike_pro_auto", {{"symbols", {"BOOM500"}}, {"lots", 0.2}}, 5);
  config.usableBalance = 1000;
  run(config);
  env.candle("BOOM500/60", setupHistory(1'700'000'040));
  EXPECT_FALSE(last["trades"][0].contains("signalEventId"));
  env.heldLookup->complete(nlohmann::json{{"signal_event_id", "sig-9"}});
  EXPECT_EQ(last["trades"][0]["signalEventId"], "sig-9");
}

TEST_F(StrategyTest, VedodEzoOneTradeAcrossSymbolsAndATimeOutSellsOnlyItsOwnSetup) {
  constexpr int64_t kEpoch = 1'700'000'040;
  env.multiplierAnswer = std::vector<double>{100};
  BotConfig config = botOf("spike_pro_auto", {{"symbols", {"BOOM500", "BOOM1000"}}, {"lots", 0.2}}, 5);
  config.usableBalance = 1000;
  run(config);
  env.candle("BOOM500/60", setupHistory(kEpoch));
  env.candle("BOOM1000/60", setupHistory(kEpoch));
  // Both setups confirm, but only one trade runs across all symbols, so BOOM1000 is not entered.
  EXPECT_EQ(env.engineFake.placedCount, 1);
  EXPECT_EQ(count("Vedod Ezo setup confirmed on BOOM1000 (Buy) - entering at 5985"), 0);

  // BOOM1000's setup times out: the BOOM500 trade is not its own.
  flatCandles(env, "BOOM1000/60", kEpoch, 202, 5);
  // Five flat BOOM1000 candles time out its setup without selling 1001, which belongs to the
  // BOOM500 setup.
  EXPECT_TRUE(env.engineFake.sold.empty());
  EXPECT_EQ(count("Vedod Ezo signal on BOOM1000 resolved: timed out no move (+0.00 pts)"), 1);
  flatCandles(env, "BOOM500/60", kEpoch, 202, 5);
  EXPECT_EQ(env.engineFake.sold, std::vector<std::string>{"1001"});
  EXPECT_EQ(count("Closed - no favorable move within review window (contract #1001)"), 1);
}

}  // namespace
}  // namespace quillon
