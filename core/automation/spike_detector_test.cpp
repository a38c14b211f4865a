/*
 * Checks the spike detector against hand-worked candle sequences, the indicator recurrences, the
 * candle closer that feeds it, option merging, and a long simulated replay. Most detector tests
 * share quickOptions and kLeadIn, so a state reaches "triggered" after four candles and the next
 * candle decides confirmation; the expected prices are derived from those candles. The closer
 * tests pass it a "candles" history and "ohlc" updates and record what it reports as closed. The
 * replay test wires a simulated market through the closer into the detector and checks each
 * event's invariants rather than exact values.
 */
#include "core/automation/spike_detector.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/automation/candle_closer.h"
#include "core/market/synthetic_market.h"

namespace quillon {
namespace {

// Short periods so four candles warm the detector; a range over one candle.
SpikeDetectorOptions quickOptions() {
  // Periods 2, 3 and 4 give the slowest average its first value on the fourth candle, an RSI
  // period of 2 needs three closes, and a lookback of 1 makes the average range the latest
  // candle's high minus low.
  return mergeDetectorOptions({{"maPeriods", {2, 3, 4}}, {"rsiPeriod", 2}, {"rangeLookback", 1}}).value();
}

// Arguments follow Candle's member order: epoch, open, high, low, close.
Candle c(int64_t epoch, double open, double high, double low, double close) { return {epoch, open, high, low, close}; }

// Four falling closes; the fourth (low 4998.5) triggers an "up" setup with the quick options.
const std::vector<Candle> kLeadIn = {
    c(0, 5004, 5004, 5002.9, 5003),
    c(60, 5003, 5003, 5001.9, 5002),
    c(120, 5002, 5002, 4998.9, 4999),
    c(180, 4999, 4999, 4998.5, 4998.6),
};
// Bullish, and its close of 5000 is above the first average (about 4999.84 after this close), so
// it confirms the setup.
const Candle kConfirm = c(240, 4999.2, 5000.4, 4999.6, 5000.0);  // range 0.8

// After the lead-in, the period-2 average is 4999.675, the period-3 about 5000.42 and the period-4
// 5000.65. Both faster averages are therefore below the slowest, the low of 4998.5 is under the
// first, and falling closes give an RSI of 0, below 30.
SpikeDetectorState triggered(const SpikeDetectorOptions& options = quickOptions()) {
  SpikeDetectorState state = createSpikeDetector("BOOM500", options);
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  for (const Candle& candle : kLeadIn) EXPECT_TRUE(stepSpikeDetector(state, candle, "up").events.empty());
  EXPECT_EQ(state.phase, "triggered");
  return state;
}

TEST(SpikeDetector, WorkedExampleEntersThenTimesOutOnTheFifthQuietCandle) {
  SpikeDetectorState state = triggered();
  auto entry = stepSpikeDetector(state, kConfirm, "up").events;
  ASSERT_EQ(entry.size(), 1u);
  const SpikeEvent& e = entry[0];
  EXPECT_EQ(e.type, "entry");
  EXPECT_EQ(e.symbol, "BOOM500");
  EXPECT_EQ(e.direction, "up");
  EXPECT_EQ(e.entryPrice, 5000.0);
  // The stop is the trigger low 4998.5 minus 10 × 0.001. The targets add 1.5 × 0.8 = 1.2, and half
  // of that, to the entry close of 5000.
  EXPECT_DOUBLE_EQ(e.stopLevel, 4998.49);
  EXPECT_DOUBLE_EQ(e.tpLevel, 5001.2);
  EXPECT_DOUBLE_EQ(e.tpPartialLevel, 5000.6);
  // Five candles of 60 seconds after the entry epoch.
  EXPECT_EQ(e.invalidationDeadlineEpoch, 240 + 300);
  EXPECT_EQ(e.invalidationCandles, 5);
  EXPECT_EQ(e.timestamp, 240);
  EXPECT_EQ(e.currentPrice, 5000.0);
  EXPECT_EQ(e.expectedRangeLow, 5000.0);
  EXPECT_DOUBLE_EQ(e.expectedRangeHigh, 5001.2);
  EXPECT_EQ(e.triggerEpoch, 180);
  EXPECT_EQ(e.triggerPrice, 4998.6);
  // Four falling closes leave no gain at all, so the RSI at the trigger is exactly 0.
  EXPECT_EQ(e.triggerRsi, 0);
  EXPECT_EQ(e.toJson().size(), 16u);

  // Each quiet candle stays between the stop at 4998.49 and the partial target at 5000.6, so only
  // the count since entry grows, from 1 to 4.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(stepSpikeDetector(state, c(240 + 60 * i, 5000, 5000.5, 4999.5, 5000.1), "up").events.empty()) << i;
  }
  // The fifth candle after entry reaches invalidationCandles with the partial target untouched, so
  // the setup times out at this candle's close, 0.1 above the entry.
  auto resolved = stepSpikeDetector(state, c(540, 5000, 5000.5, 4999.5, 5000.1), "up").events;
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].resolution, "timed_out_no_move");
  EXPECT_EQ(resolved[0].resolvedPrice, 5000.1);
  EXPECT_GT(resolved[0].pointsResult, 0);  // timed out, yet a little in favour
  EXPECT_EQ(resolved[0].entryEpoch, 240);
  EXPECT_EQ(resolved[0].toJson().size(), 12u);
  EXPECT_EQ(state.phase, "watching");
}

TEST(SpikeDetector, StopWinsOverTargetAndAPartialTouchDisablesTheTimeOut) {
  SpikeDetectorState both = triggered();
  ASSERT_EQ(stepSpikeDetector(both, kConfirm, "up").events.size(), 1u);
  // On the same candle, a high of 5002 passes the target at 5001.2 and a low of 4998 passes the
  // stop at 4998.49. The stop is checked first and resolves at its own level.
  auto stopped = stepSpikeDetector(both, c(300, 5000, 5002, 4998, 4999), "up").events;
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].resolution, "stopped_out");
  EXPECT_DOUBLE_EQ(stopped[0].resolvedPrice, 4998.49);
  EXPECT_LT(stopped[0].pointsResult, 0);

  SpikeDetectorState partial = triggered();
  ASSERT_EQ(stepSpikeDetector(partial, kConfirm, "up").events.size(), 1u);
  // A high of 5000.7 reaches the partial target at 5000.6 but not the full one.
  EXPECT_TRUE(stepSpikeDetector(partial, c(300, 5000, 5000.7, 4999.9, 5000.2), "up").events.empty());
  EXPECT_TRUE(partial.openPosition->partialTargetTouched);
  // Twenty-nine more flat candles, far past the five-candle time-out, leave the setup open because
  // the partial target was touched.
  for (int i = 2; i <= 30; ++i) {
    EXPECT_TRUE(stepSpikeDetector(partial, c(240 + 60 * i, 5000, 5000.1, 4999.9, 5000), "up").events.empty());
  }
  EXPECT_EQ(partial.phase, "confirmed");
  // Epoch 2100 is the 31st candle after entry. Its high of 5001.3 reaches the target, and the
  // resolved price is the target level, not the high.
  auto hit = stepSpikeDetector(partial, c(2100, 5000, 5001.3, 4999.9, 5001.1), "up").events;
  ASSERT_EQ(hit.size(), 1u);
  EXPECT_EQ(hit[0].resolution, "target_hit");
  EXPECT_DOUBLE_EQ(hit[0].resolvedPrice, 5001.2);
}

TEST(SpikeDetector, ACloseEqualToTheOpenDoesNotConfirm) {
  SpikeDetectorState state = triggered();
  // Open and close are both 5000, so the strict close-above-open test fails and the trigger is
  // dropped.
  EXPECT_TRUE(stepSpikeDetector(state, c(240, 5000, 5000.4, 4999.6, 5000), "up").events.empty());
  EXPECT_EQ(state.phase, "watching");
  EXPECT_FALSE(state.pendingSetup.has_value());
}

TEST(SpikeDetector, ThresholdsAndTouchesCountWhenExactlyEqual) {
  // The RSI and the averages on the trigger candle, read from a dry run.
  SpikeDetectorState dry = createSpikeDetector(
      "BOOM500",
      mergeDetectorOptions({{"maPeriods", {3, 2, 4}}, {"rsiPeriod", 2}, {"rangeLookback", 1}, {"rsiOversold", 100}})
          .value());
  // With rsiOversold at 100, the RSI test always passes, so in the runs below only the touch
  // decides.
  for (const Candle& candle : kLeadIn) (void)stepSpikeDetector(dry, candle, "up");
  const double f21 = *dry.last.smma21;  // period 3 here, above the period-2 "f50"
  ASSERT_GT(f21, *dry.last.smma50);

  // Each run rebuilds the detector with the same periods, so only the trigger candle's low and the
  // oversold level vary.
  auto runWithLow = [&](double low, double oversold) {
    SpikeDetectorState state = createSpikeDetector(
        "BOOM500", mergeDetectorOptions(
                       {{"maPeriods", {3, 2, 4}}, {"rsiPeriod", 2}, {"rangeLookback", 1}, {"rsiOversold", oversold}})
                       .value());
    // Only the low changes, so the averages stay as in the dry run. (The detector does
    // not check that a candle is well formed; the comparison is what is under test.)
    std::vector<Candle> candles = kLeadIn;
    candles.back().low = low;
    for (const Candle& candle : candles) (void)stepSpikeDetector(state, candle, "up");
    return state.phase;
  };
  // A low equal to the 21-period average touches it; a hair above (and above the 50) does not.
  EXPECT_EQ(runWithLow(f21, 100), "triggered");
  // The next double above the first average is also above the lower second average, so neither
  // average is touched.
  EXPECT_EQ(runWithLow(std::nextafter(f21, 1e9), 100), "watching");

  // An RSI exactly at the oversold level triggers; just below the level it does not.
  const double rsi = *dry.last.rsi;
  // The level is set on config after creation; this works because each step reads state.config
  // afresh. The RSI here, from the same closes, is 0.
  SpikeDetectorState atLevel = createSpikeDetector("BOOM500", quickOptions());
  atLevel.config.rsiOversold = rsi;
  for (const Candle& candle : kLeadIn) (void)stepSpikeDetector(atLevel, candle, "up");
  EXPECT_EQ(atLevel.phase, "triggered");

  // Mirror for "down": rising closes, RSI 100, overbought exactly at 100 triggers.
  SpikeDetectorState down = createSpikeDetector("CRASH500", quickOptions());
  // Rising closes put the faster averages above the slowest and produce no loss, hence an RSI of
  // 100.
  down.config.rsiOverbought = 100;
  for (const Candle& candle : {c(0, 5000, 5001.1, 5000, 5001), c(60, 5001, 5002.1, 5001, 5002),
                               c(120, 5002, 5006.1, 5002, 5006), c(180, 5006, 5007.5, 5006, 5007.4)}) {
    (void)stepSpikeDetector(down, candle, "down");
  }
  EXPECT_EQ(*down.last.rsi, 100);
  EXPECT_EQ(down.phase, "triggered");
  // With the level a hair above 100, an RSI of 100 fails. The reset keeps the warm indicators, so
  // the next rising candle is judged at once and the detector stays watching.
  down.config.rsiOverbought = std::nextafter(100.0, 1e9);
  resetSpikeDetector(down);
  (void)stepSpikeDetector(down, c(240, 5007.4, 5009, 5007.4, 5008.9), "down");
  EXPECT_EQ(down.phase, "watching");
}

TEST(Indicators, SeedsAreThePlainMeansAndTheRecurrencesAsWritten) {
  SmoothedMovingAverage smma(200);
  double sum = 0;
  for (int i = 1; i < 200; ++i) {
    sum += i * 0.1;
    EXPECT_FALSE(smma.update(i * 0.1).has_value());
  }
  sum += 200 * 0.1;
  // The first 199 updates return nothing and the 200th returns the plain mean; each later update
  // moves by (x − previous) / 200.
  EXPECT_EQ(smma.update(200 * 0.1), sum / 200);
  EXPECT_EQ(smma.update(50), sum / 200 + (50 - sum / 200) / 200);

  WilderRsi flat(14);
  for (int i = 0; i < 14; ++i) EXPECT_FALSE(flat.update(7).has_value());
  EXPECT_EQ(flat.update(7), 100.0);  // no loss at all: 100, even with no gain

  WilderRsi rsi(2);
  (void)rsi.update(10);
  (void)rsi.update(13);        // +3
  auto first = rsi.update(6);  // −7: averages 1.5 and 3.5
  EXPECT_EQ(first, 100 - 100 / (1 + 1.5 / 3.5));
  auto next = rsi.update(8);  // +2
  // Wilder smoothing: each average becomes (previous × (period − 1) + new) / period, here (1.5 +
  // 2) / 2 for gains and 3.5 / 2 for losses.
  EXPECT_EQ(next, 100 - 100 / (1 + ((1.5 * 1 + 2) / 2) / ((3.5 * 1 + 0) / 2)));

  // The range is high minus low. The third candle gives the first mean, and each later candle
  // drops the oldest range from the window.
  AverageRange range(3);
  EXPECT_FALSE(range.update(c(0, 0, 2, 1, 0)).has_value());
  EXPECT_FALSE(range.update(c(0, 0, 5, 1, 0)).has_value());
  EXPECT_EQ(range.update(c(0, 0, 3, 0, 0)), (1.0 + 4.0 + 3.0) / 3);
  EXPECT_EQ(range.update(c(0, 0, 1, 0, 0)), (4.0 + 3.0 + 1.0) / 3);
}

TEST(SpikeDetector, DefaultsNeed200CandlesAndAHistoryWarmsOnTheFirstLiveClose) {
  // With no options argument the defaults apply, so the 200-period average needs 200 closes before
  // any trigger can form.
  SpikeDetectorState state = createSpikeDetector("BOOM1000");
  EXPECT_EQ(state.config.maPeriods, (std::array<int, 3>{21, 50, 200}));
  std::vector<Candle> closed;
  auto closer = makeCandleCloser([&](const Candle& candle) {
    closed.push_back(candle);
    EXPECT_TRUE(stepSpikeDetector(state, candle, "up").events.empty());
  });
  nlohmann::json history = nlohmann::json::array();
  for (int i = 0; i < 200; ++i) {
    history.push_back({{"epoch", i * 60},
                       {"open", "5000.000"},
                       {"high", "5000.500"},
                       {"low", "4999.500"},
                       {"close", std::to_string(5000 + (i % 3))}});
  }
  closer({{"candles", history}});
  // The last candle of a history is treated as still forming, so 200 history candles yield 199
  // closed ones, one short of warming the 200-period average.
  EXPECT_EQ(closed.size(), 199u);
  EXPECT_FALSE(state.warmed);
  EXPECT_FALSE(state.last.smma200.has_value());
  // An open_time of 11940 is 199 × 60, the history's last epoch, so this updates the forming
  // candle instead of closing it.
  closer(
      {{"ohlc", {{"open_time", "11940"}, {"open", "5000"}, {"high", "5001"}, {"low", "4999"}, {"close", "5000.5"}}}});
  EXPECT_EQ(closed.size(), 199u);  // the same candle as the history's last: not closed yet
  // A later open_time closes the forming candle with the values of its last update, and that 200th
  // close warms every indicator.
  closer({{"ohlc", {{"open_time", "12000"}, {"open", 5000.5}, {"high", 5000.6}, {"low", 5000.4}, {"close", 5000.6}}}});
  ASSERT_EQ(closed.size(), 200u);
  EXPECT_EQ(closed.back(), c(11940, 5000, 5001, 4999, 5000.5));  // the history's last candle, as it last stood
  EXPECT_TRUE(state.warmed);
}

TEST(CandleCloser, ReportsEachCandleOnceWithItsLastValues) {
  std::vector<Candle> closed;
  auto closer = makeCandleCloser([&](const Candle& candle) { closed.push_back(candle); });
  // An empty history leaves nothing forming.
  closer({{"candles", nlohmann::json::array()}});
  closer({{"ohlc", {{"open_time", "60"}, {"open", "1"}, {"high", "2"}, {"low", "1"}, {"close", "1.5"}}}});
  EXPECT_TRUE(closed.empty());  // no forming candle before it
  // The same open_time replaces the forming candle's values, and the echo_req message that follows
  // changes nothing.
  closer({{"ohlc", {{"open_time", "60"}, {"open", "1"}, {"high", "3"}, {"low", "1"}, {"close", "2.5"}}}});
  closer({{"echo_req", {}}});
  // An open_time of 120 closes the candle at 60 with the high of 3 and close of 2.5 from its
  // second update.
  closer({{"ohlc", {{"open_time", "120"}, {"open", "2.5"}, {"high", "2.5"}, {"low", "2.5"}, {"close", "2.5"}}}});
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0], c(60, 1, 3, 1, 2.5));

  // After a reconnection the fresh history repeats candles already reported: not again.
  nlohmann::json again = {{"candles",
                           {{{"epoch", 0}, {"open", 1}, {"high", 1}, {"low", 1}, {"close", 1}},
                            {{"epoch", 60}, {"open", 1}, {"high", 3}, {"low", 1}, {"close", 2.5}},
                            {{"epoch", 120}, {"open", 2.5}, {"high", 4}, {"low", 2}, {"close", 3}},
                            {{"epoch", 180}, {"open", 3}, {"high", 3}, {"low", 3}, {"close", 3}}}}};
  // Epochs 0 and 60 are not after the last reported candle and are skipped. Epoch 120 is newly
  // closed, and 180, the history's last, is left forming.
  closer(again);
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[1], c(120, 2.5, 4, 2, 3));
}

TEST(CandleCloser, CandlesWithoutAUsableTimeOrPriceAreDroppedAndTheAveragesStayFinite) {
  SpikeDetectorState state = createSpikeDetector("BOOM500", quickOptions());
  std::vector<Candle> closed;
  auto closer = makeCandleCloser([&](const Candle& candle) {
    closed.push_back(candle);
    (void)stepSpikeDetector(state, candle, "up");
  });
  // Only epochs 0 and 120 survive. The close of "n/a", the entry without an epoch and the bare
  // string are all dropped.
  closer({{"candles",
           {{{"epoch", 0}, {"open", 1}, {"high", 2}, {"low", 1}, {"close", 2}},
            {{"epoch", 60}, {"open", 2}, {"high", 2}, {"low", 1}, {"close", "n/a"}},  // not a number
            {{"open", 1}, {"high", 1}, {"low", 1}, {"close", 1}},                     // no time
            "not a candle",
            {{"epoch", 120}, {"open", 2}, {"high", 3}, {"low", 2}, {"close", 3}}}}});
  closer({{"ohlc", {{"open_time", "120"}, {"open", "2"}, {"high", "4"}, {"low", "2"}, {"close", "3.5"}}}});
  // A null close is unusable, so the forming candle at 120 keeps the close of 3.5 from the
  // previous update.
  closer({{"ohlc", {{"open_time", "120"}, {"open", "2"}, {"high", "4"}, {"low", "2"}, {"close", nullptr}}}});
  closer({{"ohlc", {{"open", "3.5"}, {"high", "3.5"}, {"low", "3.5"}, {"close", "3.5"}}}});  // no time: ignored
  // A close of 1e999 is beyond any finite double, so this candle is dropped and 120 stays forming
  // until 240 arrives.
  closer({{"ohlc", {{"open_time", "180"}, {"open", "3.5"}, {"high", "5"}, {"low", "3"}, {"close", "1e999"}}}});
  closer({{"ohlc", {{"open_time", "240"}, {"open", "4"}, {"high", "5"}, {"low", "3"}, {"close", "4.5"}}}});
  closer({{"ohlc", {{"open_time", "300"}, {"open", "4.5"}, {"high", "6"}, {"low", "4"}, {"close", "5"}}}});
  // The forming candle keeps its last usable values; the one with an infinite close never forms.
  ASSERT_EQ(closed.size(), 3u);
  EXPECT_EQ(closed[0], c(0, 1, 2, 1, 2));
  EXPECT_EQ(closed[1], c(120, 2, 4, 2, 3.5));
  EXPECT_EQ(closed[2], c(240, 4, 5, 3, 4.5));
  // With quickOptions, the period-2 average has a value after these three closes.
  ASSERT_TRUE(state.last.smma21.has_value());
  EXPECT_TRUE(std::isfinite(*state.last.smma21));
}

TEST(SpikeDetector, OptionsMergeFieldByFieldAndRefuseWhatIsNotAWholeNumberInRange) {
  Result<SpikeDetectorOptions> merged = mergeDetectorOptions(
      {{"rsiPeriod", 7}, {"invalidationCandles", 3.0}, {"unknown", 1}, {"stopBufferPoints", nullptr}});
  ASSERT_TRUE(merged.ok()) << merged.error().message;
  const SpikeDetectorOptions& options = merged.value();
  EXPECT_EQ(options.rsiPeriod, 7);
  EXPECT_EQ(options.invalidationCandles, 3);
  EXPECT_EQ(options.stopBufferPoints, 10);
  EXPECT_EQ(options.rsiOversold, 30);
  EXPECT_EQ(options.maPeriods, (std::array<int, 3>{21, 50, 200}));
  EXPECT_TRUE(mergeDetectorOptions(nullptr).ok());
  EXPECT_EQ(spikePointSize("CRASH300N"), 0.001);

  // Each case expects InvalidArgs and a message containing the named option. The cases cover
  // fractional, zero, negative and too-large whole numbers, a string where a number is needed,
  // malformed maPeriods lists, and a non-object document, whose refusal mentions "options".
  struct Case {
    nlohmann::json overrides;
    std::string named;
  } refused[] = {
      {{{"rsiPeriod", 14.5}}, "rsiPeriod"},
      {{{"rsiPeriod", 0}}, "rsiPeriod"},
      {{{"rangeLookback", -3}}, "rangeLookback"},
      {{{"invalidationCandles", 1e12}}, "invalidationCandles"},
      {{{"granularitySeconds", "60"}}, "granularitySeconds"},
      {{{"granularitySeconds", 86'401}}, "granularitySeconds"},
      {{{"maPeriods", {21, 50.5, 200}}}, "maPeriods"},
      {{{"maPeriods", {21, 50}}}, "maPeriods"},
      {{{"stopBufferPoints", "x"}}, "stopBufferPoints"},
      {"options", "options"},
  };
  for (const Case& c : refused) {
    Result<SpikeDetectorOptions> result = mergeDetectorOptions(c.overrides);
    ASSERT_FALSE(result.ok()) << c.overrides;
    EXPECT_EQ(result.error().code, "InvalidArgs");
    EXPECT_NE(result.error().message.find(c.named), std::string::npos) << result.error().message;
  }
}

// Simulated Boom and Crash candle streams through the closer and the detector;
// every event is checked against the invariants of a setup. The default 200-candle
// setup seldom forms on a day of simulated candles; shorter periods and looser RSI
// levels make setups frequent enough to exercise every transition.
TEST(SpikeDetector, ReplayOfLongSimulatedStreamsKeepsTheInvariants) {
  int entries = 0, resolutions = 0;
  for (const char* symbol : {"BOOM500", "CRASH500"}) {
    VirtualScheduler clock(1'700'000'000'000);
    SeededRandom random(99);
    SyntheticMarket market(clock, random);
    // Prefix test: BOOM symbols spike up, the rest down.
    const std::string direction = std::string(symbol).rfind("BOOM", 0) == 0 ? "up" : "down";
    SpikeDetectorState state = createSpikeDetector(
        symbol,
        mergeDetectorOptions({{"maPeriods", {3, 5, 12}}, {"rsiPeriod", 5}, {"rsiOversold", 45}, {"rsiOverbought", 55}})
            .value());
    // Holds the current entry from its event until its resolution, so each resolution can be tied
    // to exactly one earlier entry.
    std::optional<SpikeEvent> open;
    Candle lastCandle;
    auto closer = makeCandleCloser([&](const Candle& candle) {
      lastCandle = candle;
      for (const SpikeEvent& event : stepSpikeDetector(state, candle, direction).events) {
        EXPECT_EQ(event.direction, direction);
        if (event.type == "entry") {
          ++entries;
          EXPECT_FALSE(open.has_value()) << "an entry while a setup is open";
          // Multiplying by −1 for "down" lets one set of comparisons cover both directions: the
          // stop on the losing side of the entry, and the partial target between the entry and the
          // full target.
          const double sign = direction == "up" ? 1 : -1;
          EXPECT_LT(sign * event.stopLevel, sign * event.entryPrice);
          EXPECT_LE(sign * event.entryPrice, sign * event.tpPartialLevel);
          EXPECT_LE(sign * event.tpPartialLevel, sign * event.tpLevel);
          EXPECT_EQ(event.timestamp, candle.epoch);
          open = event;
        } else {
          ++resolutions;
          ASSERT_TRUE(open.has_value()) << "a resolution without an entry";
          EXPECT_EQ(event.entryEpoch, open->timestamp);
          // Resolutions come only from the confirmed branch, which runs on a candle after the
          // entry candle, so the time must be strictly later.
          EXPECT_GT(event.timestamp, event.entryEpoch);
          // A stop or target resolves at its level; a time-out resolves at the close of the candle
          // that ends it.
          const double expected = event.resolution == "stopped_out"  ? open->stopLevel
                                  : event.resolution == "target_hit" ? open->tpLevel
                                                                     : candle.close;
          EXPECT_TRUE(event.resolution == "stopped_out" || event.resolution == "target_hit" ||
                      event.resolution == "timed_out_no_move")
              << event.resolution;
          EXPECT_EQ(event.resolvedPrice, expected) << event.resolution;
          open.reset();
        }
      }
    });
    // Subscribes to 60-second candles from the simulated market and passes each message through
    // the closer.
    Unsubscribe stop = market.simSubscribeCandles(symbol, 60, {[&](const nlohmann::json& m) { closer(m); }, {}});
    clock.advance(int64_t{24} * 3600 * 1000);  // a day of one-second ticks
    stop();
  }
  // The counts cover both symbols together.
  EXPECT_GT(entries, 10);
  EXPECT_GT(resolutions, 10);
}

}  // namespace
}  // namespace quillon
