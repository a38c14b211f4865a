#include "core/market/synthetic_market.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "core/market/symbol_catalogue.h"
#include "core/util/numbers.h"

namespace quillon {
namespace {

// Scripted draws first; then a repeating pattern. The default pattern
// {0.9, 0.5, 0.25} is "no spike, then a normal draw of cos(π/2) ≈ 0": pure drift.
class PatternRandom final : public RandomSource {
 public:
  explicit PatternRandom(std::vector<double> pattern = {0.9, 0.5, 0.25}) : pattern_(std::move(pattern)) {}
  std::deque<double> script;
  size_t drawn = 0;
  double uniform() override {
    ++drawn;
    if (!script.empty()) {
      double value = script.front();
      script.pop_front();
      return value;
    }
    double value = pattern_[next_];
    next_ = (next_ + 1) % pattern_.size();
    return value;
  }

 private:
  std::vector<double> pattern_;
  size_t next_ = 0;
};

// Fifty seconds into a minute, in milliseconds.
constexpr int64_t kStart = 1'700'000'030'000;

double number(const nlohmann::json& value) { return readNumber(value).value(); }

struct Recorder {
  std::vector<nlohmann::json> messages;
  int loadedFalse = 0;
  CandleListener listener() {
    return {[this](const nlohmann::json& m) { messages.push_back(m); },
            [this](bool loading) {
              if (!loading) ++loadedFalse;
            }};
  }
};

TEST(SyntheticMarket, HistoryEndsAtTheCurrentMinuteAndTicksReplayAtOnce) {
  VirtualScheduler clock(kStart);
  PatternRandom random;
  SyntheticMarket market(clock, random);
  std::vector<std::tuple<double, int64_t, int64_t>> ticks;
  Unsubscribe stop =
      market.simSubscribeTicks("BOOM500", [&](double p, int64_t at, int64_t seq) { ticks.emplace_back(p, at, seq); });
  Recorder candles;
  ScopedUnsubscribe subscription{market.simSubscribeCandles("BOOM500", 60, candles.listener())};

  ASSERT_EQ(candles.messages.size(), 1u);  // history only, before the first tick
  EXPECT_EQ(candles.loadedFalse, 1);
  const auto& history = candles.messages[0]["candles"];
  ASSERT_EQ(history.size(), 200u);
  const int64_t minuteStart = (kStart / 1000) - (kStart / 1000) % 60;
  EXPECT_EQ(history.back()["epoch"].get<int64_t>() + 60, minuteStart);
  EXPECT_EQ(history.front()["epoch"].get<int64_t>(), minuteStart - 200 * 60);
  EXPECT_EQ(history.back()["close"].get<std::string>().size() - history.back()["close"].get<std::string>().find('.'),
            4u);  // three decimals
  // Pure drift for 12,000 steps from 2920: BOOM500's balanced drift, about −0.0471, is
  // −0.047 a step on the price's three-decimal grid.
  EXPECT_EQ(history.back()["close"], "2356.000");

  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(std::get<0>(ticks[0]), 2356.0);
  EXPECT_EQ(std::get<1>(ticks[0]), kStart);
  EXPECT_EQ(std::get<2>(ticks[0]), 0);
  EXPECT_EQ(market.simLatestPrice("BOOM500"), 2356.0);
  EXPECT_FALSE(market.simLatestPrice("CRASH500").has_value());

  clock.advance(1000);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(std::get<0>(ticks[1]), 2355.953);
  EXPECT_EQ(std::get<2>(ticks[1]), 1);
  ASSERT_EQ(candles.messages.size(), 2u);
  const auto& first = candles.messages[1]["ohlc"];
  EXPECT_EQ(number(first["open"]), number(history.back()["close"]));  // the live candle opens at the last close
  EXPECT_EQ(first["close"], "2355.953");
  EXPECT_EQ(first["granularity"], 60);
  EXPECT_EQ(first["symbol"], "BOOM500");
  EXPECT_EQ(first["open_time"], std::to_string(minuteStart));

  Recorder late;
  ScopedUnsubscribe lateSubscription{market.simSubscribeCandles("BOOM500", 60, late.listener())};
  ASSERT_EQ(late.messages.size(), 2u);  // the history and the last live update
  EXPECT_EQ(late.messages[1], candles.messages[1]);
  EXPECT_EQ(late.loadedFalse, 2);

  stop();
  clock.advance(1000);
  EXPECT_EQ(ticks.size(), 2u);
  EXPECT_EQ(market.simLatestPrice("BOOM500"), 2355.906);  // the simulation runs on without listeners
}

TEST(SyntheticMarket, AMinuteBoundaryStartsANewCandleAtItsFirstTick) {
  VirtualScheduler clock(kStart);
  PatternRandom random;
  SyntheticMarket market(clock, random);
  Recorder candles;
  ScopedUnsubscribe subscription{market.simSubscribeCandles("CRASH1000", 60, candles.listener())};
  clock.advance(60'000 - kStart % 60'000);  // the last of these ticks falls on the next minute's start
  const auto& last = candles.messages.back()["ohlc"];
  const auto& previous = candles.messages[candles.messages.size() - 2]["ohlc"];
  EXPECT_NE(last["open_time"], previous["open_time"]);
  EXPECT_EQ(last["open"], last["close"]);
  EXPECT_EQ(last["high"], last["close"]);
  EXPECT_EQ(number(last["open"]), market.simLatestPrice("CRASH1000").value());
}

TEST(SyntheticMarket, PricesNeverFallBelowTheFloor) {
  for (const SymbolInfo& symbol : symbolCatalogue()) {
    const SimModel& model = simModelFor(symbol.code);
    EXPECT_EQ(clampAndRound(model, -50), 0.3 * model.startPrice) << symbol.code;
  }
  EXPECT_EQ(clampAndRound(simModelFor("CRASH300N"), 0), 324);
  EXPECT_EQ(clampAndRound(simModelFor("BOOM500"), 0), 876);
  EXPECT_EQ(clampAndRound(simModelFor("CRASH1000"), 0), 1740);
  EXPECT_EQ(&simModelFor("UNKNOWN"), &simModelFor("CRASH1000"));

  // Every draw a spike of the largest size: the Crash indices dive to the floor and stay there.
  VirtualScheduler clock(kStart);
  PatternRandom allSpikes({0.0001, 0.9999});
  SyntheticMarket market(clock, allSpikes);
  for (const char* code : {"CRASH300N", "CRASH500", "CRASH1000"}) {
    double lowest = 1e9;
    Unsubscribe stop =
        market.simSubscribeTicks(code, [&](double p, int64_t, int64_t) { lowest = std::min(lowest, p); });
    clock.advance(5000);
    stop();
    EXPECT_EQ(lowest, 0.3 * simModelFor(code).startPrice) << code;
  }
}

TEST(SyntheticMarket, AForcedSpikeMovesOnlyByItsSizeOnTheNextTick) {
  VirtualScheduler clock(kStart);
  PatternRandom random;
  SyntheticMarket market(clock, random);
  std::vector<double> prices;
  ScopedUnsubscribe subscription{
      market.simSubscribeTicks("CRASH300N", [&](double p, int64_t, int64_t) { prices.push_back(p); })};
  clock.advance(1000);
  market.simForceSpike("CRASH300N", "down");
  market.simForceSpike("CRASH300N", "up");  // a second force replaces the first
  random.script = {0.5};                    // size 4 + 0.5 × 14 = 11
  const size_t drawnBefore = random.drawn;
  clock.advance(1000);
  EXPECT_EQ(random.drawn - drawnBefore, 1u);  // the size, and nothing else moved
  ASSERT_EQ(prices.size(), 3u);
  EXPECT_DOUBLE_EQ(prices[2] - prices[1], 11.0);

  market.simForceSpike("NOT_RUNNING", "up");
  EXPECT_FALSE(market.simLatestPrice("NOT_RUNNING").has_value());
}

TEST(SyntheticMarket, DriftRestartsAtZeroAfterASpikeAndRecoversOver45Seconds) {
  EXPECT_EQ(driftFactor(0), 0.0);
  EXPECT_EQ(driftFactor(22'500), 0.5);
  EXPECT_EQ(driftFactor(45'000), 1.0);
  EXPECT_EQ(driftFactor(90'000), 1.0);

  VirtualScheduler clock(kStart);
  PatternRandom random;
  SyntheticMarket market(clock, random);
  std::vector<double> prices;
  ScopedUnsubscribe subscription{
      market.simSubscribeTicks("CRASH1000", [&](double p, int64_t, int64_t) { prices.push_back(p); })};
  const double drift = simModelFor("CRASH1000").drift;  // about 0.0512: 0.051 a tick on the price grid
  clock.advance(1000);
  EXPECT_NEAR(prices[1] - prices[0], roundPrice(drift), 1e-9);  // before any spike: full drift
  market.simForceSpike("CRASH1000", "up");
  random.script = {0.0};  // the smallest size, 20 points
  clock.advance(1000);
  EXPECT_NEAR(prices[2] - prices[1], 20.0, 1e-9);
  clock.advance(45'000);
  // k seconds after the spike the move is drift × k / 45, rounded with the price.
  for (int k : {1, 22, 23, 45}) {
    double expected = std::round((prices[1 + k] + drift * k / 45.0) * 1000) / 1000;
    EXPECT_NEAR(prices[2 + k], expected, 1e-9) << k;
  }
  EXPECT_NEAR(prices[47] - prices[46], roundPrice(drift), 1e-9);
}

TEST(SyntheticMarket, LongerCandlesAgreeWithTheMinuteSeries) {
  VirtualScheduler clock(kStart);
  SeededRandom random(11);
  SyntheticMarket market(clock, random);
  Recorder minute;
  ScopedUnsubscribe subscription{market.simSubscribeCandles("BOOM1000", 60, minute.listener())};
  clock.advance(7 * 60'000);
  for (int granularity : {300, 900, 3600}) {
    Recorder longer;
    ScopedUnsubscribe subscription{market.simSubscribeCandles("BOOM1000", granularity, longer.listener())};
    ASSERT_EQ(longer.messages.size(), 2u) << granularity;
    const auto expected = aggregateCandles(market.minuteSeries("BOOM1000"), granularity);
    EXPECT_EQ(longer.messages[0], candlesMessage(expected)) << granularity;
    EXPECT_EQ(longer.messages[1], ohlcMessage(expected.back(), granularity, "BOOM1000")) << granularity;
    clock.advance(1000);
    const auto after = aggregateCandles(market.minuteSeries("BOOM1000"), granularity);
    EXPECT_EQ(longer.messages.back(), ohlcMessage(after.back(), granularity, "BOOM1000")) << granularity;
  }
  // Spot-check the aggregation itself on a small series.
  std::vector<Candle> minutes = {{0, 10, 12, 9, 11}, {60, 11, 15, 11, 14}, {300, 14, 14, 2, 3}};
  auto fives = aggregateCandles(minutes, 300);
  ASSERT_EQ(fives.size(), 2u);
  EXPECT_EQ(fives[0].open, 10);
  EXPECT_EQ(fives[0].high, 15);
  EXPECT_EQ(fives[0].low, 9);
  EXPECT_EQ(fives[0].close, 14);
  EXPECT_EQ(fives[1].epoch, 300);
}

TEST(SyntheticMarket, LongRunSpikeOddsAndDriftDirectionMatchEachIndex) {
  for (const SymbolInfo& symbol : symbolCatalogue()) {
    VirtualScheduler clock(kStart);
    SeededRandom random(2024);
    SyntheticMarket market(clock, random);
    const SimModel& model = simModelFor(symbol.code);
    const double floor = 0.3 * model.startPrice;
    double previous = 0;
    bool first = true;
    int64_t counted = 0, spikes = 0, quiet = 0;
    double quietSum = 0;
    ScopedUnsubscribe subscription{market.simSubscribeTicks(std::string(symbol.code), [&](double p, int64_t, int64_t) {
      if (!first && previous - floor > 2 * model.spikeMax) {  // far from the floor, a spike shows whole
        ++counted;
        double move = p - previous;
        if (std::fabs(move) >= model.spikeMin - 1e-9) {
          ++spikes;
          EXPECT_EQ(move < 0, model.down) << symbol.code;
        } else {
          ++quiet;
          quietSum += move;
        }
      }
      first = false;
      previous = p;
    })};
    clock.advance(int64_t{200'000} * 1000);
    ASSERT_GT(counted, 5000) << symbol.code;
    const double p = model.spikePct;
    const double rate = static_cast<double>(spikes) / static_cast<double>(counted);
    const double sd = std::sqrt(p * (1 - p) / static_cast<double>(counted));
    EXPECT_NEAR(rate, p, 4 * sd) << symbol.code << " counted " << counted;
    EXPECT_EQ(quietSum / static_cast<double>(quiet) > 0, model.drift > 0) << symbol.code;
  }
}

// A chart opened late gets the last 200 closed minutes: its history runs without a
// gap into the live candle, and the live minutes in it are the candles the first
// chart saw close.
TEST(SyntheticMarket, AChartReopenedLaterHasNoHole) {
  VirtualScheduler clock(kStart);
  SeededRandom random(5);
  SyntheticMarket market(clock, random);
  std::map<int64_t, nlohmann::json> lastUpdateOf;  // open_time → its last live update
  ScopedUnsubscribe first{
      market.simSubscribeCandles("CRASH300N", 60,
                                 {[&](const nlohmann::json& m) {
                                    if (m.contains("ohlc"))
                                      lastUpdateOf[std::stoll(m["ohlc"]["open_time"].get<std::string>())] = m["ohlc"];
                                  },
                                  {}})};
  clock.advance(35 * 60'000);

  Recorder reopened;
  ScopedUnsubscribe second{market.simSubscribeCandles("CRASH300N", 60, reopened.listener())};
  ASSERT_EQ(reopened.messages.size(), 2u);
  const auto& history = reopened.messages[0]["candles"];
  ASSERT_EQ(history.size(), 200u);
  const int64_t live = std::stoll(reopened.messages[1]["ohlc"]["open_time"].get<std::string>());
  EXPECT_EQ(history.back()["epoch"].get<int64_t>() + 60, live);
  for (size_t i = 1; i < history.size(); ++i) {
    ASSERT_EQ(history[i]["epoch"].get<int64_t>(), history[i - 1]["epoch"].get<int64_t>() + 60) << i;
  }
  int compared = 0;
  for (const auto& candle : history) {
    auto seen = lastUpdateOf.find(candle["epoch"].get<int64_t>());
    if (seen == lastUpdateOf.end()) continue;
    ++compared;
    for (const char* field : {"open", "high", "low", "close"}) {
      EXPECT_EQ(number(candle[field]), number(seen->second[field])) << candle["epoch"] << " " << field;
    }
  }
  EXPECT_EQ(compared, 35);  // the minute the simulation started in, and 34 whole ones
}

TEST(SyntheticMarket, BalancedDriftCancelsTheMeanSpikeBetweenTwoSpikes) {
  // Summed tick by tick instead of the closed form: the k-th quiet tick after a spike
  // comes with probability q^k and carries drift × min(1, k / 45).
  for (const SymbolInfo& symbol : symbolCatalogue()) {
    const SimModel& model = simModelFor(symbol.code);
    const double q = 1 - model.spikePct;
    double driftBetweenSpikes = 0, reach = 1;
    for (int k = 1; k < 400'000; ++k) {
      reach *= q;
      driftBetweenSpikes += model.drift * std::min(1.0, k / 45.0) * reach;
    }
    const double meanSpike = (model.spikeMin + model.spikeMax) / 2;
    EXPECT_NEAR(driftBetweenSpikes, model.down ? meanSpike : -meanSpike, 1e-6) << symbol.code;
  }
  EXPECT_NEAR(simModelFor("CRASH300N").drift, 0.03956, 1e-5);
  EXPECT_NEAR(simModelFor("BOOM500").drift, -0.04710, 1e-5);
  EXPECT_NEAR(simModelFor("CRASH1000").drift, 0.05116, 1e-5);
}

// A day of live ticks (after the 200 minutes of history) keeps every index within
// a band around its start price and off its floor. The band is four standard
// deviations of the spread that the spikes alone give over those ticks (odds p a
// tick, sizes of mean square m² + (max − min)² / 12): a balanced market wanders like
// a random walk and no further. With the drift that the spikes outweighed, the
// Crash 300 and 500 indices sat at their floors within hours, and the Boom indices
// climbed out of the band within the day.
TEST(SyntheticMarket, ADayOfTicksStaysInABandAroundTheStartAndOffTheFloor) {
  for (const SymbolInfo& symbol : symbolCatalogue()) {
    VirtualScheduler clock(kStart);
    SeededRandom random(20'240'601);
    SyntheticMarket market(clock, random);
    const SimModel& model = simModelFor(symbol.code);
    const double floor = kSimFloorShare * model.startPrice;
    const double ticks = kSimHistoryCandles * kSimCandleSeconds + 86'400;
    const double mean = (model.spikeMin + model.spikeMax) / 2, width = model.spikeMax - model.spikeMin;
    const double band = 4 * std::sqrt(ticks * model.spikePct * (mean * mean + width * width / 12));
    double lowest = 1e12, highest = 0;
    int64_t atFloor = 0;
    ScopedUnsubscribe subscription{market.simSubscribeTicks(std::string(symbol.code), [&](double p, int64_t, int64_t) {
      lowest = std::min(lowest, p);
      highest = std::max(highest, p);
      if (p <= floor) ++atFloor;
    })};
    clock.advance(int64_t{24} * 3600 * 1000);
    EXPECT_EQ(atFloor, 0) << symbol.code;
    EXPECT_GT(lowest, model.startPrice - band) << symbol.code;
    EXPECT_LT(highest, model.startPrice + band) << symbol.code;
  }
}

TEST(SyntheticMarket, ATickSkipsListenersRemovedEarlierInIt) {
  VirtualScheduler clock(kStart);
  PatternRandom random;
  SyntheticMarket market(clock, random);
  int firstCalls = 0, laterCalls = 0;
  Unsubscribe later;
  ScopedUnsubscribe first{market.simSubscribeTicks("BOOM500", [&](double, int64_t, int64_t seq) {
    ++firstCalls;
    if (seq == 1) later();
  })};
  later = market.simSubscribeTicks("BOOM500", [&](double, int64_t, int64_t) { ++laterCalls; });
  clock.advance(2000);
  EXPECT_EQ(firstCalls, 3);
  EXPECT_EQ(laterCalls, 1);  // its replay at joining only
}

TEST(SyntheticMarket, SymbolsStartedApartTickTogetherOnTheWholeSecond) {
  // Started 300 ms after a whole second, then twice 200 ms before one: each
  // first tick is half a second to a second and a half away, then all keep step.
  VirtualScheduler clock(kStart + 300);
  PatternRandom random;
  SyntheticMarket market(clock, random);
  std::map<std::string, std::vector<int64_t>> ticks;
  auto listen = [&](const std::string& symbol) {
    return ScopedUnsubscribe{market.simSubscribeTicks(symbol, [&ticks, symbol](double, int64_t at, int64_t seq) {
      if (seq > 0) ticks[symbol].push_back(at);  // seq 0 is the replay at joining
    })};
  };
  ScopedUnsubscribe boom = listen("BOOM500");
  clock.advance(1500);
  ScopedUnsubscribe crash = listen("CRASH500");
  clock.advance(1000);
  ScopedUnsubscribe late = listen("BOOM1000");
  clock.advance(2100);
  EXPECT_EQ(ticks["BOOM500"], (std::vector<int64_t>{kStart + 1000, kStart + 2000, kStart + 3000, kStart + 4000}));
  EXPECT_EQ(ticks["CRASH500"], (std::vector<int64_t>{kStart + 3000, kStart + 4000}));
  EXPECT_EQ(ticks["BOOM1000"], (std::vector<int64_t>{kStart + 4000}));
}

}  // namespace
}  // namespace quillon
