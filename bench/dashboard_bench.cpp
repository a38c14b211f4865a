// The Dashboard's core cost per favourite candle: 60 s candle updates from the socket
// through DerivWS and the price feed to a listener that does nothing (the dispatch
// alone), beside the same updates feeding the Dashboard's figures (price, change and
// the published snapshot, serialised as the host would send it). Fake transport, so
// only the client's own work is measured; the two run side by side in one binary.
#include <benchmark/benchmark.h>

#include "core/app/dashboard_feed.h"
#include "core/broker/fake_websocket.h"
#include "core/market/price_feed.h"
#include "core/trading/trade_records.h"

namespace {

using namespace quillon;

struct CandleStream {
  VirtualScheduler clock;
  FakeWebSocketFactory sockets;
  DerivWS ws{clock, sockets, {"wss://legacy", "wss://public"}};
  PriceFeed feed{clock, ws};
  FakeSocket* socket = nullptr;
  std::vector<std::string> updates;

  CandleStream() {
    ws.connectPublic();
    socket = &sockets.last();
    socket->accept();
    // Closes that move, so every update changes the price shown.
    for (int i = 0; i < 64; ++i) {
      updates.push_back(nlohmann::json{
          {"msg_type", "ohlc"},
          {"ohlc",
           {{"open_time", "1700000040"},
            {"open", "5012.1"},
            {"high", "5020.0"},
            {"low", "5000.0"},
            {"close", std::to_string(5012.125 + i * 0.25)}}},
          {"subscription",
           {{"id", "c1"}}}}.dump());
    }
  }
  void established() {
    socket->reply("ticks_history",
                  {{"candles", {{{"epoch", 1700000040}, {"close", 5012.1}}}}, {"subscription", {{"id", "c1"}}}});
  }
};

void BM_CandleDispatchAlone(benchmark::State& state) {
  CandleStream stream;
  size_t heard = 0;
  Unsubscribe joined = stream.feed.subscribeCandles("BOOM500", 60, {[&heard](const nlohmann::json&) { ++heard; }, {}});
  stream.established();
  size_t i = 0;
  for (auto _ : state) stream.socket->pushText(stream.updates[i++ % stream.updates.size()]);
  benchmark::DoNotOptimize(heard);
  joined();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CandleDispatchAlone);

void BM_CandleThroughDashboard(benchmark::State& state) {
  CandleStream stream;
  SessionStore store;
  TradeRecords records(stream.clock, store, nullptr);
  DashboardFeed dashboard(DashboardDeps{
      stream.clock,
      store,
      {"youtu.be", "https://www.youtube.com/watch?v=", "https://i.ytimg.com/vi/"},
      [] { return readyTask<nlohmann::json>(Error::make("network_error", "unreachable")); },
      [&stream](const std::string& code, bool, CandleListener listener) {
        return stream.feed.subscribeCandles(code, 60, std::move(listener));
      },
      [] { return std::string("BOOM500"); },
      [] { return false; },
      [&records] { return records.todaysSessions(); },
      [] { return std::optional<double>(1000.0); },
      {},
      [](const std::string&) { return readyTask(Unit{}); },
      "https://t.me/quillon",
  });
  size_t bytes = 0;
  ScopedUnsubscribe published(dashboard.onChange([&] { bytes += dashboard.snapshot().dump().size(); }));
  dashboard.setShown(true);
  stream.established();
  size_t i = 0;
  for (auto _ : state) stream.socket->pushText(stream.updates[i++ % stream.updates.size()]);
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CandleThroughDashboard);

}  // namespace

BENCHMARK_MAIN();
