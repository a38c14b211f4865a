// The positions view's work per contract update: the `positions` snapshot (figures and
// rows) rebuilt and serialised as it is sent to the page, with 1, 20 and 100 live
// trades; and `positions.history` "all" over full records (500 closed trades, 100
// local and 300 service sessions). Reported in µs; a frame is about 16,700 µs.
#include <benchmark/benchmark.h>

#include "core/trading/history_view.h"
#include "core/trading/positions_figures.h"
#include "core/util/json_read.h"

namespace {

// Even indices are BOOM500 and odd ones CRASH500, every third trade is a Sell, and ids and open
// times are distinct. Profit starts at 0.01 per index.
std::vector<quillon::Trade> liveTrades(int count) {
  std::vector<quillon::Trade> trades;
  for (int i = 0; i < count; ++i) {
    quillon::Trade t;
    t.id = 100000 + i;
    t.symbolCode = i % 2 == 0 ? "BOOM500" : "CRASH500";
    t.symbolLabel = i % 2 == 0 ? "Boom 500" : "Crash 500";
    t.side = i % 3 == 0 ? "Sell" : "Buy";
    t.stake = 5.8;
    t.pl = 0.01 * i;
    t.entryPrice = 5000 + i;
    t.openTime = 1'700'000'000'000 + i;
    trades.push_back(std::move(t));
  }
  return trades;
}

// `inputs` keeps a pointer to `trades`, so the profit changes made in the loop reach
// positionsSnapshot without rebuilding the inputs.
void BM_PositionsPerUpdate(benchmark::State& state) {
  std::vector<quillon::Trade> trades = liveTrades(static_cast<int>(state.range(0)));
  quillon::PositionsInputs inputs;
  inputs.trades = &trades;
  inputs.balance = 1000;
  inputs.currency = "USD";
  inputs.quote = quillon::SelectedQuote{"BOOM500", 5012.5};
  size_t sink = 0;
  int n = 0;
  for (auto _ : state) {
    // Round robin over the trades. The benchmark arguments are 1, 20 and 100, so the modulus is
    // never zero.
    trades[static_cast<size_t>(n++) % trades.size()].pl += 0.01;  // the contract update
    // Adding the serialised length to `sink` under DoNotOptimize keeps the snapshot and the dump
    // from being optimised away.
    sink += quillon::dumpJson(quillon::positionsSnapshot(inputs)).size();
    benchmark::DoNotOptimize(sink);
  }
}
BENCHMARK(BM_PositionsPerUpdate)->Arg(1)->Arg(20)->Arg(100)->Unit(benchmark::kMicrosecond);

// The 500 closed trades are 10 minutes (600,000 ms) apart going back from `now`, and each opened
// one minute before it closed. Every fifth trade has a null exitPrice.
void BM_HistoryAll(benchmark::State& state) {
  const int64_t now = 1'765'800'000'000;
  nlohmann::json history = nlohmann::json::array();
  for (int i = 0; i < 500; ++i) {
    const int64_t close = now - i * 600'000;
    history.push_back({{"id", 100000 + i},
                       {"symbol", "Boom 500"},
                       {"symbolCode", "BOOM500"},
                       {"side", i % 2 == 0 ? "Buy" : "Sell"},
                       {"stake", 5.8},
                       {"entryPrice", 5000.5},
                       {"exitPrice", i % 5 == 0 ? nlohmann::json() : nlohmann::json(5001.25)},
                       {"pl", 0.5 - i % 3},
                       {"openTime", close - 60'000},
                       {"closeTime", close}});
  }
  // Builds `count` session entries that step back `step` ms from `from`. Trade counts cycle 1 to 5
  // and results cycle 1.25, 0.25, -0.75, -1.75.
  auto sessions = [&](int count, int64_t from, int64_t step) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
      list.push_back(
          {{"time", from - i * step}, {"symbol", "Crash 500"}, {"trades", 1 + i % 5}, {"result", 1.25 - i % 4}});
    }
    return list;
  };
  const nlohmann::json local = sessions(100, now, 3'000'000);
  // The service list starts 60 steps before now, while the 100 local entries reach back 99 steps.
  // Local entries 60 to 99 therefore share their times with service entries 0 to 39.
  const nlohmann::json service = sessions(300, now - 60 * 3'000'000, 3'000'000);
  size_t sink = 0;
  for (auto _ : state) {
    // Uses the fixed `now`, so each iteration gets the same input.
    sink +=
        quillon::dumpJson(quillon::historyView(quillon::HistoryPeriod::kAll, now, {history, local, service, 1000.0}))
            .size();
    benchmark::DoNotOptimize(sink);
  }
}
BENCHMARK(BM_HistoryAll)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
