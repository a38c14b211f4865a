#include "core/trading/spike_gap_estimator.h"

#include <gtest/gtest.h>

#include <map>

namespace quillon {
namespace {

// A tick source in memory: the test pushes prices to whoever listens.
struct Ticks {
  std::map<std::string, TickListener> listeners;
  Unsubscribe subscribe(const std::string& symbol, TickListener listener) {
    listeners[symbol] = std::move(listener);
    return Unsubscribe([this, symbol] { listeners.erase(symbol); });
  }
  void push(const std::string& symbol, double price) {
    if (listeners.count(symbol)) listeners[symbol](price, 0, 0);
  }
};

TEST(SpikeGapEstimator, DefaultUntilThreeGapsThenTheMeanOfTheLastTwenty) {
  Ticks ticks;
  SpikeGapEstimator estimator([&](const std::string& s, TickListener l) { return ticks.subscribe(s, l); });
  estimator.bind("CRASH500");
  EXPECT_EQ(estimator.estimate().avgGapPoints, 180);
  EXPECT_TRUE(estimator.estimate().isEstimate);

  // A 0.5 % move exactly is no spike: 1000 → 1005.
  ticks.push("CRASH500", 1000);
  ticks.push("CRASH500", 1005);
  EXPECT_EQ(estimator.estimate().sampleCount, 0);
  // Spikes at 1100, 1000, 1200, 1000: three gaps of 100, 200, 200 between four spike ticks.
  for (double p : {1100.0, 1000.0, 1200.0}) ticks.push("CRASH500", p);
  EXPECT_TRUE(estimator.estimate().isEstimate);
  EXPECT_EQ(estimator.estimate().sampleCount, 2);
  ticks.push("CRASH500", 1000);
  SpikeGapEstimate e = estimator.estimate();
  EXPECT_FALSE(e.isEstimate);
  EXPECT_EQ(e.sampleCount, 3);
  EXPECT_DOUBLE_EQ(e.avgGapPoints, (100 + 200 + 200) / 3.0);

  for (int i = 0; i < 30; ++i) ticks.push("CRASH500", i % 2 == 0 ? 1500 : 1000);
  EXPECT_EQ(estimator.estimate().sampleCount, 20);
  EXPECT_DOUBLE_EQ(estimator.estimate().avgGapPoints, 500);

  estimator.bind("BOOM300N");  // starts over, and leaves the old stream
  EXPECT_EQ(ticks.listeners.count("CRASH500"), 0u);
  EXPECT_EQ(estimator.estimate().avgGapPoints, 100);
  EXPECT_EQ(estimator.estimate().sampleCount, 0);
  EXPECT_EQ(defaultSpikeGap("R_100"), 150);
}

}  // namespace
}  // namespace quillon
