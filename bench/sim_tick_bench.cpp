// One live tick of the synthetic market across all six indices, each with 100
// tick listeners, on the virtual clock (one advance of 1000 ms = six ticks).
#include <benchmark/benchmark.h>

#include <string>

#include "core/async/scheduler.h"
#include "core/market/symbol_catalogue.h"
#include "core/market/synthetic_market.h"

namespace {

void BM_SimTickSixSymbolsHundredListeners(benchmark::State& state) {
  quillon::VirtualScheduler clock;
  quillon::SeededRandom random(1);
  quillon::SyntheticMarket market(clock, random);
  double sink = 0;
  std::vector<quillon::Unsubscribe> stops;
  for (const auto& symbol : quillon::symbolCatalogue()) {
    for (int i = 0; i < 100; ++i) {
      stops.push_back(market.simSubscribeTicks(std::string(symbol.code),
                                               [&sink](double price, int64_t, int64_t) { sink += price; }));
    }
  }
  for (auto _ : state) {
    clock.advance(1000);
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_SimTickSixSymbolsHundredListeners);

}  // namespace

BENCHMARK_MAIN();
