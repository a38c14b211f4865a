// Bots against both stand-ins on loopback: a live Zavu Vazidada on the sandbox's demo
// account through the real broker client and live engine, paused by the sandbox going
// offline while its contract closes, reconciled, resumed and stopped, with its session
// and bot events on quillon-service; Vedod Ezo on scripted candles, whose session
// carries the service's seeded signal id; and a simulated Deduv Uvire of the "demo"
// user, whose settlement moves the service's demo balance by the bot's result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/async/combinators.h"
#include "core/automation/bot_runner.h"
#include "core/broker/soup_websocket.h"
#include "core/market/price_feed.h"
#include "core/testing/scripted_prices.h"
#include "core/testing/service_standin.h"
#include "core/trading/live_engine.h"
#include "core/trading/sim_engine.h"
#include "core/util/json_read.h"
#include "core/util/listener_list.h"

namespace quillon {
namespace {

using testing::await;
using testing::runUntil;

/**
 * The runner's world on the stand-ins: the live engine and the broker's price feed, or the simulated engine
 * settling with the service on prices the test sets; the records and the service.
 */
class StandInBotEnvironment final : public BotEnvironment {
 public:
  StandInBotEnvironment(Scheduler& clock, DerivWS& ws, ServiceClient& service, KeyValueStore& store,
                        testing::ScriptedPrices& prices)
      : clock_(clock),
        ws_(ws),
        live_(ws),
        sim_(clock, prices, ws, service, store),
        prices_(prices),
        feed_(clock, ws),
        service_(service),
        records_(clock, store, &service) {}

  Scheduler& scheduler() override { return clock_; }
  ExecutionEngine& engine(bool simulated) override {
    if (simulated) return sim_;
    return live_;
  }
  Task<nlohmann::json> settleSimulated(const std::string& wallet, const std::vector<nlohmann::json>& ids) override {
    return sim_.settleClosedContracts(wallet, ids);
  }
  Unsubscribe onConnectionStatus(std::function<void(const std::string&)> listener) override {
    return ws_.onStatus(std::move(listener));
  }
  Task<std::vector<double>> multipliers(const std::string& code) override { return fetchMultipliers(ws_, code); }
  Task<std::optional<double>> sizingPrice(const std::string& code, bool) override {
    Request request;
    request["ticks"] = code;
    return mapResult(ws_.send(request), [](const nlohmann::json& answer) -> Result<std::optional<double>> {
      const nlohmann::json* tick = objectAt(answer, "tick");
      return tick ? numberAt(*tick, "quote") : std::nullopt;
    });
  }
  Unsubscribe subscribeTicks(const std::string& code, bool simulated, TickListener listener) override {
    if (simulated) return prices_.simSubscribeTicks(code, std::move(listener));
    return feed_.subscribeTicks(code, std::move(listener));
  }
  Unsubscribe subscribeCandles(const std::string& code, int granularity, bool, CandleListener listener) override {
    return feed_.subscribeCandles(code, granularity, std::move(listener));
  }
  std::optional<double> latestPrice(const std::string& code, bool simulated) override {
    if (simulated) return prices_.simLatestPrice(code);
    return feed_.getLatestPrice(code);
  }
  void recordSession(const SessionRecord& session) override { records_.recordSession(session); }
  nlohmann::json todaysSessions() override { return records_.todaysSessions(); }
  Unsubscribe onSessionsChanged(std::function<void()> listener) override {
    return records_.onChange([listener](const std::string&) { listener(); });
  }
  Task<nlohmann::json> botEvent(const std::string& text) override { return service_.botEvent(text); }
  Task<nlohmann::json> signalLookup(const std::string& symbol, const std::string& direction, int64_t epoch) override {
    return service_.vedodEzoSignalLookup(symbol, direction, epoch);
  }
  void playSound(const std::string&) override {}

 private:
  Scheduler& clock_;
  DerivWS& ws_;
  LiveEngine live_;
  SimEngine sim_;
  testing::ScriptedPrices& prices_;
  PriceFeed feed_;
  ServiceClient& service_;
  TradeRecords records_;
};

class BotStandIns : public testing::ServiceStandInTest {
 protected:
  void SetUp() override {
    ServiceStandInTest::SetUp();
    sandbox_ = std::make_unique<testing::StandInProcess>(QUILLON_DERIV_SANDBOX_BIN, std::vector<std::string>{});
    ASSERT_FALSE(sandbox_->hostPort().empty());
    service.emplace(clock_, http_, base_, nullptr);
    signIn(*service, user());
    ws_ = std::make_unique<DerivWS>(
        clock_, sockets_, DerivWS::Endpoints{"", "ws://" + sandbox_->hostPort() + "/trading/v1/options/ws/public"});
    ws_->connectOtp(sandbox_->control("otp")["url"].get<std::string>(), [this]() -> Task<std::string> {
      return readyTask(sandbox_->control("otp")["url"].get<std::string>());
    });
    ASSERT_TRUE(runUntil([&] { return ws_->status() == "connected"; }, 5000));
    env = std::make_unique<StandInBotEnvironment>(clock_, *ws_, *service, store_, prices);
  }
  void TearDown() override {
    runner.reset();
    env.reset();
    ws_.reset();
    sandbox_.reset();
    ServiceStandInTest::TearDown();
  }
  void run(BotConfig config) {
    runner = std::make_unique<BotRunner>(*env, std::move(config));
    watch = ScopedUnsubscribe(runner->subscribe([this](const nlohmann::json& snapshot) { last = snapshot; }));
    runner->start();
  }
  bool logged(const std::string& msg) const {
    for (const auto& entry : last["activity"]) {
      if (entry["msg"] == msg) return true;
    }
    return false;
  }
  virtual std::string user() const { return "trader@quillon.local"; }
  nlohmann::json serviceSessions() {
    auto answer = await(service->getSessionLog(10));
    const nlohmann::json* sessions = answer.ok() ? arrayAt(answer.value(), "sessions") : nullptr;
    return sessions != nullptr ? *sessions : nlohmann::json::array();
  }

  SoupWebSocketFactory sockets_;
  SessionStore store_;
  testing::ScriptedPrices prices;
  std::optional<ServiceClient> service;
  std::unique_ptr<testing::StandInProcess> sandbox_;
  std::unique_ptr<DerivWS> ws_;
  std::unique_ptr<StandInBotEnvironment> env;
  std::unique_ptr<BotRunner> runner;
  ScopedUnsubscribe watch;
  nlohmann::json last;
};

BotConfig bot(const std::string& sku, const std::string& type, nlohmann::json params, nlohmann::json symbol) {
  BotConfig config;
  config.sku = sku;
  config.name = sku;
  config.strategyType = type;
  config.params = std::move(params);
  config.symbol = std::move(symbol);
  config.limit = 50;
  return config;
}

const nlohmann::json kBoom500 = {{"code", "BOOM500"}, {"label", "Boom 500"}, {"spikes", "up"}, {"avg", 500}};

TEST_F(BotStandIns, LiveZavuPausesReconcilesResumesAndRecords) {
  run(bot("bot-zavu-vazidada", "vizu_recovery", {{"takeProfit", 50}, {"stopLoss", 0.5}}, kBoom500));
  ASSERT_TRUE(runUntil([&] { return last["tradeCount"] == 1; }, 10'000)) << last["activity"].dump();
  const int64_t first = last["trades"][0]["id"].get<int64_t>();

  sandbox_->call("POST", "/_control/offline", R"({"on": true})");
  ASSERT_TRUE(runUntil([&] { return last["state"] == "paused"; }, 10'000));
  sandbox_->call("POST", "/_control/close", nlohmann::json{{"contract_id", first}}.dump());
  sandbox_->call("POST", "/_control/offline", R"({"on": false})");
  ASSERT_TRUE(runUntil([&] { return last["reconciled"] == true; }, 20'000)) << last["activity"].dump();
  EXPECT_EQ(last["trades"][0]["live"], false);
  EXPECT_TRUE(logged("Reconnected - trades reconciled, ready to resume (tap Resume)"));
  // Two paths see the close after the reconnection, in no fixed order: the broker client re-establishes the
  // contract's update stream, whose first update says "sold", and the reconciliation lists the open contracts.
  // An update that closes a live trade logs its close line in any state, a pause included; a trade the
  // reconciliation found closed first is no longer live, so the late update logs nothing. One line at most.
  int closeLines = 0;
  for (const auto& entry : last["activity"]) {
    closeLines += entry["msg"].get<std::string>().find("Contract #" + std::to_string(first) + " closed") == 0;
  }
  EXPECT_LE(closeLines, 1);

  runner->resume();
  ASSERT_TRUE(runUntil([&] { return last["tradeCount"] == 2; }, 10'000)) << last["activity"].dump();
  runner->stop("Stopped by user");
  ASSERT_TRUE(runUntil([&] { return runner->finished().done(); }, 10'000));
  ASSERT_TRUE(runUntil([&] { return serviceSessions().size() > 0; }, 5'000));
  const nlohmann::json logged = serviceSessions();
  EXPECT_EQ(logged.dump().find("bot-zavu-vazidada") != std::string::npos, true) << logged.dump();
  auto events = service_->call("GET", "/_control/bot-events?email=trader%40quillon.local").second["events"];
  ASSERT_GE(events.size(), 3u);
  // Each event is its own request, sent without waiting for the one before: on a loaded
  // machine the first trade's can reach the service before the start's.
  const auto posted = [&](const std::string& text) {
    return std::any_of(events.begin(), events.end(), [&](const nlohmann::json& e) {
      return e["text"].get<std::string>().find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(posted("started on *Boom 500*")) << events.dump();
  EXPECT_TRUE(posted("Buy 1 USD ×300 on BOOM500")) << events.dump();
}

TEST_F(BotStandIns, VedodEzoOnScriptedCandlesCarriesTheSeededSignal) {
  constexpr int64_t kEpoch = 1'700'000'040;
  // Exactly 200 falling candles, the last of them the trigger: the price feed asks for a 200-candle history, so
  // a longer script would lose its first candle, and the slowest average needs 200 closes before the trigger.
  nlohmann::json candles = nlohmann::json::array();
  double price = 6000;
  for (int i = 0; i < 200; ++i) {
    const double next = price - 0.125;
    candles.push_back({{"epoch", kEpoch + i * 60},
                       {"open", price},
                       {"high", price + 0.0625},
                       {"low", next - 0.0625},
                       {"close", next}});
    price = next;
  }
  auto scripted =
      sandbox_->call("POST", "/_control/candles",
                     nlohmann::json{{"symbol", "BOOM500"}, {"granularity", 60}, {"candles", candles}}.dump());
  ASSERT_EQ(scripted.first, 200) << scripted.second;
  auto seeded = service_->call(
      "POST", "/_control/signal-event",
      nlohmann::json{{"symbol", "BOOM500"}, {"direction", "up"}, {"trigger_epoch", kEpoch + 199 * 60}}.dump());
  ASSERT_EQ(seeded.first, 200);
  const nlohmann::json signalId = seeded.second["id"];

  BotConfig config = bot("bot-vedod-ezo", "spike_pro_auto", {{"symbols", {"BOOM500"}}, {"lots", 0.2}}, kBoom500);
  config.usableBalance = 10'000;
  run(config);
  ASSERT_TRUE(runUntil([&] { return logged("Vedod Ezo watching 1 symbol(s) for setups"); }, 10'000))
      << last["activity"].dump();
  // The history's last candle (the trigger) is still forming: the confirming candle closes it, and the next
  // update closes the confirming one.
  const auto live = [&](int64_t index, double open, double close) {
    return sandbox_->call("POST", "/_control/ohlc",
                          nlohmann::json{{"symbol", "BOOM500"},
                                         {"granularity", 60},
                                         {"ohlc",
                                          {{"open_time", kEpoch + index * 60},
                                           {"open", open},
                                           {"high", std::max(open, close) + 0.0625},
                                           {"low", std::min(open, close) - 0.0625},
                                           {"close", close}}}}
                              .dump());
  };
  // The bot's candle stream is established asynchronously: the first update is sent until it is heard.
  ASSERT_TRUE(runUntil([&] { return live(200, price, price + 10).second.value("subscribers", 0) > 0; }, 10'000));
  ASSERT_EQ(live(201, price + 10, price + 10).first, 200);
  ASSERT_TRUE(runUntil([&] { return last["tradeCount"] == 1; }, 10'000)) << last["activity"].dump();
  ASSERT_TRUE(runUntil([&] { return last["trades"][0].contains("signalEventId"); }, 10'000));
  EXPECT_EQ(last["trades"][0]["signalEventId"], signalId);
  runner->stop();
  ASSERT_TRUE(runUntil([&] { return runner->finished().done(); }, 10'000));
  ASSERT_TRUE(runUntil([&] { return serviceSessions().dump().find("bot-vedod-ezo") != std::string::npos; }, 5'000));
  EXPECT_NE(serviceSessions().dump().find("\"signal_event_id\":" + signalId.dump()), std::string::npos)
      << serviceSessions().dump();
}

/** The seeded "demo" user, whose simulated bots settle with the service. */
class SimulatedBotStandIns : public BotStandIns {
 protected:
  std::string user() const override { return "demo@quillon.local"; }
  double demoBalance() {
    auto status = await(service->accountStatus("device-1", "linux", "desk"));
    const nlohmann::json* account = status.ok() ? objectAt(status.value(), "sim_account") : nullptr;
    return account != nullptr ? numberAt(*account, "demo_balance").value_or(NAN) : NAN;
  }
  int closed() const {
    int count = 0;
    for (const auto& trade : last["trades"]) count += trade["live"] == false;
    return count;
  }
  /** Moves Boom 500 in steps well under the spike threshold, letting each tick settle, until `done`. */
  bool stepUntil(double& price, double step, const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) {
      prices.set("BOOM500", price += step);
      runUntil(done, 20);
    }
    return done();
  }
};

TEST_F(SimulatedBotStandIns, DeduvMovesTheDemoBalanceByItsSummedResults) {
  const double start = demoBalance();
  ASSERT_FALSE(std::isnan(start));
  double price = 1000;
  prices.set("BOOM500", price);
  BotConfig config = bot("bot-deduv-uvire", "drift_rider",
                         {{"direction", "up"}, {"stake", 1}, {"multiplier", 100}, {"takeProfit", 0.3}}, kBoom500);
  config.simulated = true;
  run(config);
  ASSERT_TRUE(runUntil([&] { return last["tradeCount"] == 1; }, 10'000)) << last["activity"].dump();

  // Two take profits, then the third trade a little under water when the bot stops and sells it.
  ASSERT_TRUE(stepUntil(price, 0.25, [&] { return closed() == 2 && last["tradeCount"] == 3; }))
      << last["activity"].dump();
  ASSERT_TRUE(stepUntil(price, -0.25, [&] { return last["trades"][2]["pl"].get<double>() < 0; }));
  runner->stop();
  ASSERT_TRUE(runUntil([&] { return runner->finished().done(); }, 10'000));
  EXPECT_EQ(closed(), 3);
  const double result = last["pl"].get<double>();
  double summed = 0;
  for (const auto& trade : last["trades"]) summed += trade["pl"].get<double>();
  EXPECT_NEAR(result, summed, 1e-9);
  EXPECT_GT(result, 0);  // two take profits outweigh the small loss

  ASSERT_TRUE(runUntil([&] { return demoBalance() != start; }, 5'000));
  // To the cent: the service adds each contract's profit to the balance in turn.
  EXPECT_EQ(std::llround((demoBalance() - start) * 100), std::llround(result * 100));
  const nlohmann::json sessions = serviceSessions();
  ASSERT_FALSE(sessions.empty());
  EXPECT_EQ(sessions[0]["bot_sku"], "bot-deduv-uvire");
  EXPECT_EQ(sessions[0]["simulated"], true);
  EXPECT_EQ(sessions[0]["trades"], 3);
}

}  // namespace
}  // namespace quillon
