// The simulated engine's cost per tick with 1, 100 and 1000 open contracts on one
// symbol, and the local-store writes those ticks cause. Ticks come once a second
// of virtual time, as the simulator sends them. "in memory" isolates the
// evaluation; "on disk" adds the durable store writes of the last-price writer.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/broker/fake_websocket.h"
#include "core/testing/scripted_prices.h"
#include "core/trading/sim_engine.h"
#include "core/util/fake_http_transport.h"

namespace {

using namespace quillon;

// Counts whole-value writes on the way to another store.
class CountingStore final : public KeyValueStore {
 public:
  explicit CountingStore(KeyValueStore& inner) : inner_(inner) {}
  std::optional<std::string> get(const std::string& key) const override { return inner_.get(key); }
  Status set(const std::string& key, const std::string& value) override {
    ++writes;
    return inner_.set(key, value);
  }
  Status remove(const std::string& key) override { return inner_.remove(key); }
  int64_t writes = 0;

 private:
  KeyValueStore& inner_;
};

void evaluateTicks(benchmark::State& state, KeyValueStore& backing) {
  const int open = static_cast<int>(state.range(0));
  VirtualScheduler clock;
  testing::ScriptedPrices prices;
  FakeWebSocketFactory sockets;
  DerivWS broker(clock, sockets, {"wss://legacy", "wss://public"});
  FakeHttpTransport http;
  ServiceClient service(clock, http, "https://service.test/api", nullptr);
  CountingStore store(backing);
  SimEngine engine(clock, prices, broker, service, store);
  broker.connectOtp("wss://otp/1");
  sockets.last().accept();
  prices.set("BOOM500", 1000);
  for (int i = 0; i < open; ++i) {
    // Far limits: every contract stays open for the whole run.
    auto placing =
        engine.placeMultiplierContract(Order{"BOOM500", i % 2 ? "Buy" : "Sell", 10, 100, "USD", 1000.0, {}, "demo"});
    if (!placing.done()) sockets.last().reply("proposal", {{"proposal", {{"commission", 0.07}}}});
    if (!placing.done() || !placing.result().ok()) state.SkipWithError("placement failed");
  }
  const int64_t writesBefore = store.writes;
  int64_t ticks = 0;
  for (auto _ : state) {
    clock.advance(1000);
    prices.set("BOOM500", ticks % 2 ? 1000.5 : 999.5);
    ++ticks;
  }
  state.SetItemsProcessed(ticks);
  state.counters["contracts"] = open;
  state.counters["us/contract-eval"] =
      benchmark::Counter(static_cast<double>(ticks) * open, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["store writes per tick-second"] =
      static_cast<double>(store.writes - writesBefore) / static_cast<double>(ticks);
}

void BM_EvaluateInMemory(benchmark::State& state) {
  SessionStore memory;
  evaluateTicks(state, memory);
}
BENCHMARK(BM_EvaluateInMemory)->Arg(1)->Arg(100)->Arg(1000);

void BM_EvaluateOnDisk(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "quillon-sim-engine-bench.db";
  std::filesystem::remove(path);
  auto store = LocalStore::open(path.string());
  if (!store.ok()) {
    state.SkipWithError("no store");
    return;
  }
  evaluateTicks(state, *store.value());
  store.value().reset();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}
BENCHMARK(BM_EvaluateOnDisk)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
