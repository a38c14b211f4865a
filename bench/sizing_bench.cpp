// sizeStakeForLots calls per second, on the stepping-up case (four multipliers tried).
#include <benchmark/benchmark.h>

#include "core/trading/stake_sizing.h"

namespace {

void BM_SizeStakeForLots(benchmark::State& state) {
  quillon::SizingRequest request;
  request.lots = 1.00;
  request.price = 5800;
  // The request is built once outside the loop, so every iteration sizes the same input. Summing
  // the stake under DoNotOptimize keeps the call from being dropped.
  request.allowedMultipliers = {500, 100, 400, 300, 200};
  request.tradeCount = 5;
  request.usableBalance = 100;
  double sink = 0;
  for (auto _ : state) {
    quillon::SizingResult result = quillon::sizeStakeForLots(request);
    sink += result.stake;
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SizeStakeForLots);

}  // namespace

BENCHMARK_MAIN();
