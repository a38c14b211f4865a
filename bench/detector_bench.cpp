// Closed candles per second through the candle closer and the spike detector, on
// a prepared stream of live `ohlc` messages (one per candle, prices as text, as
// the broker sends them), and through the detector alone on prepared candles.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/automation/candle_closer.h"
#include "core/automation/spike_detector.h"
#include "core/util/numbers.h"

namespace {

using quillon::Candle;

// Builds a deterministic path: a sine drift, with a +15 jump at every i % 97 == 0 (i = 0 included)
// and -0.3 otherwise. At i = 0 the open is 5000, the close 5015, the high 5015.2 and the low
// 4999.8.
std::vector<Candle> makeCandles(size_t count) {
  std::vector<Candle> candles;
  double price = 5000;
  for (size_t i = 0; i < count; ++i) {
    double open = price;
    price += std::sin(static_cast<double>(i) * 0.05) * 2 + ((i % 97) == 0 ? 15 : -0.3);
    candles.push_back(
        {static_cast<int64_t>(i) * 60, open, std::max(open, price) + 0.2, std::min(open, price) - 0.2, price});
  }
  return candles;
}

void BM_CloserAndDetector(benchmark::State& state) {
  std::vector<nlohmann::json> messages;
  // Messages are built once, outside the timed loop, with prices as shortest text, so each pass
  // times only closing and detecting.
  for (const Candle& candle : makeCandles(20000)) {
    messages.push_back({{"ohlc",
                         {{"open_time", std::to_string(candle.epoch)},
                          {"open", quillon::shortestNumber(candle.open)},
                          {"high", quillon::shortestNumber(candle.high)},
                          {"low", quillon::shortestNumber(candle.low)},
                          {"close", quillon::shortestNumber(candle.close)},
                          {"granularity", 60},
                          {"symbol", "BOOM1000"}}}});
  }
  size_t events = 0;
  for (auto _ : state) {
    // Both are rebuilt every pass, so each pass starts from empty state over the same 20,000
    // candles.
    quillon::SpikeDetectorState detector = quillon::createSpikeDetector("BOOM1000");
    auto closer = quillon::makeCandleCloser(
        [&](const Candle& candle) { events += quillon::stepSpikeDetector(detector, candle, "up").events.size(); });
    for (const auto& message : messages) closer(message);
  }
  benchmark::DoNotOptimize(events);
  // Items are candles, so the rate reads as candles per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(messages.size()));
}
BENCHMARK(BM_CloserAndDetector)->Unit(benchmark::kMillisecond);

void BM_DetectorAlone(benchmark::State& state) {
  const std::vector<Candle> candles = makeCandles(20000);
  size_t events = 0;
  for (auto _ : state) {
    quillon::SpikeDetectorState detector = quillon::createSpikeDetector("BOOM1000");
    // The same candles without text parsing or closing; the gap against BM_CloserAndDetector is
    // the closer's cost.
    for (const Candle& candle : candles) events += quillon::stepSpikeDetector(detector, candle, "up").events.size();
  }
  benchmark::DoNotOptimize(events);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(candles.size()));
}
BENCHMARK(BM_DetectorAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
