// The bot runner's cost per contract update (the trade's pl, the bot's total, a fresh
// snapshot and its bridge JSON text) with 10, 1,000 and 10,000 trades and a full
// activity log, beside one simulated engine evaluation of one contract on a tick; and
// Vedod Ezo's cost per closed candle on four symbols (candle closer, detector, entry
// and resolution handling) beside the four detectors stepped alone. Both sides run in
// the same iteration; "x ..." is the ratio. Times are the thread's CPU time.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cmath>

#include "core/automation/bot_runner.h"
#include "core/automation/fake_bot_environment.h"
#include "core/automation/spike_detector.h"
#include "core/broker/fake_websocket.h"
#include "core/testing/scripted_prices.h"
#include "core/trading/sim_engine.h"
#include "core/util/fake_http_transport.h"
#include "core/util/json_read.h"

namespace {

using namespace quillon;

// Sets only the side and stake; every other field of the request keeps its default.
PlaceRequest request(const std::string& side, double stake) {
  PlaceRequest out;
  out.side = side;
  out.stake = stake;
  return out;
}

// Reads the calling thread's CPU clock, so time spent by other threads or processes is not
// counted. For example, 2 s and 500,000,000 ns gives 2.5.
double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A separate simulated engine holding one open Buy on BOOM500 at 1000, so each price set in the
// loop makes it evaluate that one contract. Whether the placement task succeeded is not checked.
struct Engine {
  VirtualScheduler clock;
  testing::ScriptedPrices prices;
  FakeWebSocketFactory sockets;
  DerivWS broker{clock, sockets, {"wss://legacy", "wss://public"}};
  FakeHttpTransport http;
  ServiceClient service{clock, http, "https://service.test/api", nullptr};
  SessionStore store;
  // The engine takes references to the members above it. Members are built in declaration order,
  // so it must stay declared after them.
  SimEngine engine{clock, prices, broker, service, store};
  Engine() {
    prices.set("BOOM500", 1000);
    auto placing = engine.placeMultiplierContract(Order{"BOOM500", "Buy", 10, 100, "USD", {}, {}, "demo"});
    (void)placing;
  }
};

// A strategy that does nothing on begin, so the only trades are the ones the benchmark places
// itself.
struct Idle final : BotStrategy {
  void begin() override {}
};

// Every run uses the BOOM500 symbol; only the strategy type and its params come from the caller.
BotConfig benchConfig(const std::string& type, nlohmann::json params) {
  BotConfig config;
  config.sku = "bot-bench";
  config.strategyType = type;
  config.params = std::move(params);
  config.symbol = {{"code", "BOOM500"}, {"label", "Boom 500"}, {"spikes", "up"}, {"avg", 500}};
  config.limit = 1e12;
  return config;
}

void BM_UpdateThroughRunner(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  FakeBotEnvironment env;
  BotRunner runner(env, benchConfig("vizu_recovery", nlohmann::json::object()));
  // Installed before start() is called, so the runner is given Idle in place of the named strategy
  // type.
  runner.setStrategyFactory([](BotRunner&) { return std::make_unique<Idle>(); });
  runner.start();
  for (int i = 0; i < count; ++i) {
    Task<std::optional<nlohmann::json>> placing = runner.place(request("Buy", 1));
    (void)placing;
  }
  // Fills the activity log, so every snapshot carries a long log as the bridge text would.
  for (int i = 0; i < 400; ++i) runner.log("filler line " + std::to_string(i));
  size_t bytes = 0;
  // Each snapshot is serialised inside the measured push, so the runner's time includes the JSON
  // text. `bytes` keeps the last size, and the subscription ends with `bridge`.
  ScopedUnsubscribe bridge(
      runner.subscribe([&bytes](const nlohmann::json& snapshot) { bytes = dumpJson(snapshot).size(); }));
  Engine alone;
  double runnerSeconds = 0, engineSeconds = 0;
  int64_t n = 0;
  for (auto _ : state) {
    // Alternates the price each iteration, 999.5 first, so every evaluation sees a move.
    const double price = n % 2 ? 1000.5 : 999.5;
    // Cycles through the trade ids. With count 10, n = 0 gives 1001, n = 9 gives 1010 and n = 10
    // wraps back to 1001.
    const int id = 1001 + static_cast<int>(n % count);
    ++n;
    // The engine's share is the span up to runnerStart and the runner's the span from there to
    // end. Only the runner's span becomes the reported iteration time.
    const double engineStart = cpuSeconds();
    alone.prices.set("BOOM500", price);
    const double runnerStart = cpuSeconds();
    // n was already incremented, so an odd n pushes +0.5 and an even n pushes -0.5.
    env.engineFake.push(id, n % 2 ? 0.5 : -0.5, false);
    const double end = cpuSeconds();
    engineSeconds += runnerStart - engineStart;
    runnerSeconds += end - runnerStart;
    state.SetIterationTime(end - runnerStart);
  }
  // If any placement did not become a trade, the whole result is flagged.
  if (runner.trades().size() != static_cast<size_t>(count)) state.SkipWithError("placement failed");
  state.counters["trades"] = count;
  state.counters["bridge bytes"] = static_cast<double>(bytes);
  // Mean per update in microseconds; for example, 0.002 s over 1,000 updates gives 2 us.
  state.counters["runner us/update"] = runnerSeconds / static_cast<double>(n) * 1e6;
  state.counters["engine us/eval"] = engineSeconds / static_cast<double>(n) * 1e6;
  // Guards against a zero engine total, which would otherwise divide by zero.
  state.counters["x engine"] = engineSeconds > 0 ? runnerSeconds / engineSeconds : 0;
}
BENCHMARK(BM_UpdateThroughRunner)->Arg(10)->Arg(1000)->Arg(10000)->UseManualTime();

nlohmann::json candleAt(int64_t epoch, double price) {
  return {
      {"ohlc",
       {{"open_time", epoch}, {"open", price}, {"high", price + 0.3}, {"low", price - 0.3}, {"close", price + 0.1}}}};
}

void BM_VedodEzoPerCandle(benchmark::State& state) {
  const char* codes[] = {"BOOM500", "BOOM1000", "CRASH500", "CRASH1000"};
  FakeBotEnvironment env;
  BotConfig config =
      benchConfig("spike_pro_auto", {{"symbols", {"BOOM500", "BOOM1000", "CRASH500", "CRASH1000"}}, {"lots", 0.2}});
  config.usableBalance = 1e6;
  BotRunner runner(env, config);
  runner.start();
  std::vector<SpikeDetectorState> detectors;
  // One detector per symbol, stepped below with the same closed candle the bot is fed.
  for (const char* code : codes) detectors.push_back(createSpikeDetector(code));
  double botSeconds = 0, detectorSeconds = 0;
  int64_t epoch = 1'700'000'000;
  int64_t n = 0;
  for (auto _ : state) {
    // A wandering price, so the indicators move and setups come and go.
    const double price = 5000 + 20 * std::sin(static_cast<double>(n) / 37.0) + static_cast<double>(n % 7) * 0.2;
    ++n;
    // Each message opens a minute 60 s after the last one, and the detectors step the candle that
    // opened at epoch - 60.
    epoch += 60;
    const Candle closed{epoch - 60, price, price + 0.3, price - 0.3, price + 0.1};
    const double detectorStart = cpuSeconds();
    for (size_t i = 0; i < detectors.size(); ++i) {
      // The first two codes are BOOM symbols, stepped with "up"; the last two are CRASH symbols,
      // stepped with "down".
      auto step = stepSpikeDetector(detectors[i], closed, i < 2 ? "up" : "down");
      benchmark::DoNotOptimize(step);
    }
    const double botStart = cpuSeconds();
    for (const char* code : codes) env.candle(std::string(code) + "/60", candleAt(epoch, price));
    const double end = cpuSeconds();
    detectorSeconds += botStart - detectorStart;
    botSeconds += end - botStart;
    state.SetIterationTime(end - botStart);
  }
  // Four candles are delivered per iteration, one for each symbol.
  state.counters["bot us/candle x4"] = botSeconds / static_cast<double>(n) * 1e6;
  state.counters["detectors us/candle x4"] = detectorSeconds / static_cast<double>(n) * 1e6;
  state.counters["x detectors"] = detectorSeconds > 0 ? botSeconds / detectorSeconds : 0;
}
BENCHMARK(BM_VedodEzoPerCandle)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
