// One tick of a symbol's live contracts through the manual sessions (the simulated
// engine's evaluation, then for each contract the update handler and the session
// check, then the `trade` snapshot) beside the simulated engine's evaluation of the
// same tick alone, with 5, 100 and 500 contracts. Both run in the same iteration on
// the same prices; "x engine" is the ratio of the two. Times are the thread's CPU
// time, so a busy machine does not stretch one side more than the other.
#include <benchmark/benchmark.h>
#include <time.h>

#include "core/broker/fake_websocket.h"
#include "core/testing/scripted_prices.h"
#include "core/trading/fake_session_broker.h"
#include "core/trading/manual_sessions.h"
#include "core/util/fake_http_transport.h"

namespace {

using namespace quillon;
double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A simulated engine on scripted prices, with no broker answer (commissions are estimated).
struct Engine {
  VirtualScheduler clock;
  testing::ScriptedPrices prices;
  FakeWebSocketFactory sockets;
  DerivWS broker{clock, sockets, {"wss://legacy", "wss://public"}};
  FakeHttpTransport http;
  ServiceClient service{clock, http, "https://service.test/api", nullptr};
  SessionStore store;
  SimEngine engine{clock, prices, broker, service, store};
  Engine() { prices.set("BOOM500", 1000); }
};

// The same with manual sessions on top, holding one batch of `count` Buys on BOOM500.
struct Sessions : Engine {
  TradeRecords records{clock, store, &service};
  FakeSessionBroker session;
  ScriptedRandom random;
  ManualSessions manual{ManualSessionsDeps{clock, engine, &engine, records, service, session, random, {}, {}}};
  bool ready = false;

  explicit Sessions(int count) {
    session.balances["VRTC1"] = 1'000'000;
    BatchOrder order;
    order.side = "Buy";
    order.symbolCode = "BOOM500";
    order.symbolLabel = "Boom 500";
    order.currency = "USD";
    order.stake = 10;
    order.multiplier = 100;
    order.count = count;
    order.target = 1e9;  // far limits: every contract stays open for the whole run
    order.limit = 1e9;
    order.wallet = "demo";
    Task<int> batch = manual.startBatch(order);
    ready = batch.done() && batch.result().ok() && batch.result().value() == count;
  }
};

void BM_TickThroughSessions(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Sessions withSessions(count);
  Engine alone;
  for (int i = 0; i < count; ++i) {
    auto placing = alone.engine.placeMultiplierContract(Order{"BOOM500", "Buy", 10, 100, "USD", {}, {}, "demo"});
    if (!placing.done() || !placing.result().ok()) state.SkipWithError("placement failed");
  }
  if (!withSessions.ready) state.SkipWithError("batch failed");
  double sessionsSeconds = 0;
  double engineSeconds = 0;
  size_t listed = 0;
  int64_t ticks = 0;
  for (auto _ : state) {
    const double price = ticks % 2 ? 1000.5 : 999.5;
    ++ticks;
    const double engineStart = cpuSeconds();
    alone.prices.set("BOOM500", price);
    const double sessionsStart = cpuSeconds();
    withSessions.prices.set("BOOM500", price);
    nlohmann::json snapshot = withSessions.manual.snapshot();
    const double end = cpuSeconds();
    benchmark::DoNotOptimize(snapshot);
    listed = snapshot["trades"].size();
    engineSeconds += sessionsStart - engineStart;
    sessionsSeconds += end - sessionsStart;
    state.SetIterationTime(end - sessionsStart);
  }
  state.counters["contracts"] = count;
  state.counters["listed"] = static_cast<double>(listed);
  state.counters["engine us/tick"] = engineSeconds / static_cast<double>(ticks) * 1e6;
  state.counters["sessions us/tick"] = sessionsSeconds / static_cast<double>(ticks) * 1e6;
  state.counters["x engine"] = engineSeconds > 0 ? sessionsSeconds / engineSeconds : 0;
}
BENCHMARK(BM_TickThroughSessions)->Arg(5)->Arg(100)->Arg(500)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
