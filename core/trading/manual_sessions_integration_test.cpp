// Manual sessions against the stand-ins on loopback: live batches on deriv-sandbox
// through the real broker client and live engine (server-side limits, a forced spike
// to the target, a restart, dropped sockets, a failing buy), and simulated batches
// settling with quillon-service (a settlement, a failed one settled at the next
// start, a demo trigger used once). The sessions' own timers run on a virtual clock.
#include <gtest/gtest.h>

#include "core/broker/fake_websocket.h"
#include "core/broker/soup_websocket.h"
#include "core/testing/scripted_prices.h"
#include "core/testing/service_standin.h"
#include "core/trading/fake_session_broker.h"
#include "core/trading/live_engine.h"
#include "core/trading/manual_sessions.h"
#include "core/util/fake_http_transport.h"
#include "core/util/json_read.h"
#include "core/util/money.h"
#include "core/util/numbers.h"

namespace quillon {
namespace {

using testing::await;
using testing::runUntil;

// The live engine, counting update subscriptions per contract.
class CountingEngine final : public ExecutionEngine {
 public:
  // Every call is forwarded to the wrapped LiveEngine. Only subscribeContractUpdates adds
  // anything: it counts each subscription under the contract's key before forwarding, so a test
  // can check how many times each contract is watched.
  explicit CountingEngine(DerivWS& ws) : live_(ws) {}
  // Never reset, so it covers the engine's whole life. connect() builds a new engine, which starts
  // the counts from empty.
  std::map<std::string, int> subscriptions;
  Task<nlohmann::json> previewProposal(const Order& order) override { return live_.previewProposal(order); }
  Task<PlacementResult> placeMultiplierContract(const Order& order) override {
    return live_.placeMultiplierContract(order);
  }
  Task<std::optional<double>> sellContract(const nlohmann::json& id) override { return live_.sellContract(id); }
  Task<Unsubscribe> subscribeContractUpdates(const nlohmann::json& id, ContractUpdateCallback callback) override {
    subscriptions[contractKey(id)] += 1;
    return live_.subscribeContractUpdates(id, std::move(callback));
  }
  Task<std::vector<nlohmann::json>> fetchOpenContractIds() override { return live_.fetchOpenContractIds(); }
  Task<nlohmann::json> fetchFinalContractState(const nlohmann::json& id) override {
    return live_.fetchFinalContractState(id);
  }

 private:
  LiveEngine live_;
};

// The stake is always 10 USD and the per-trade stop loss is left unset. tp stays empty unless
// given; only the first test passes one.
BatchOrder order(const std::string& side, const std::string& symbol, const std::string& label, int count,
                 double multiplier, double target, double limit, std::optional<double> tp = {}) {
  BatchOrder batch;
  batch.side = side;
  batch.symbolCode = symbol;
  batch.symbolLabel = label;
  batch.currency = "USD";
  batch.stake = 10;
  batch.multiplier = multiplier;
  batch.count = count;
  batch.tp = tp;
  batch.target = target;
  batch.limit = limit;
  return batch;
}

class LiveSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own sandbox process. An empty hostPort means it did not come up, and the
    // test stops before connecting.
    sandbox_ = std::make_unique<testing::StandInProcess>(QUILLON_DERIV_SANDBOX_BIN, std::vector<std::string>{});
    ASSERT_FALSE(sandbox_->hostPort().empty());
    // reconcileTask compares this login with a stored batch's loginid. The control calls below
    // query the same account.
    broker_.login = "VRTC1000001";
    connect();
  }
  // Teardown follows the dependencies: sessions, then the engine they use, then the stream, then
  // the process they all talk to.
  void TearDown() override {
    sessions_.reset();
    engine_.reset();
    ws_.reset();
    sandbox_.reset();
  }
  // A fresh client: broker stream, engine and sessions (the store stays).
  void connect() {
    // The sessions go first because they hold the engine, and the engine holds the stream that is
    // replaced next.
    sessions_.reset();
    engine_.reset();
    ws_ = std::make_unique<DerivWS>(
        glib_, sockets_, DerivWS::Endpoints{"", "ws://" + sandbox_->hostPort() + "/trading/v1/options/ws/public"});
    // OTP addresses are single use: a reconnection asks the stand-in for a new one.
    ws_->connectOtp(sandbox_->control("otp")["url"].get<std::string>(), [this]() -> Task<std::string> {
      return readyTask(sandbox_->control("otp")["url"].get<std::string>());
    });
    // Waits up to 5 s of real time, so the sessions are only built on a connected stream.
    ASSERT_TRUE(runUntil([&] { return ws_->status() == "connected"; }, 5000));
    engine_ = std::make_unique<CountingEngine>(*ws_);
    sessions_ = std::make_unique<ManualSessions>(ManualSessionsDeps{
        clock_, *engine_, nullptr, records_, service_, broker_, random_, [](const std::string&) {}, {}});
    // A fresh start is what lets ARestartSyncsWhatClosedMeanwhile see its sync toast.
    sessions_->start();
  }
  nlohmann::json contracts() {
    // The sandbox's own view of the account is used as ground truth for status, exit spot and
    // profit.
    return sandbox_->call("GET", "/_control/contracts?account=VRTC1000001").second["contracts"];
  }
  int placed(Task<int>& batch) {
    EXPECT_TRUE(runUntil([&] { return batch.done(); }, 10'000));
    // -1 stands for a batch that timed out or failed, so the ASSERT_EQ against a count fails with
    // a visible value instead of reading a missing result.
    return batch.done() && batch.result().ok() ? batch.result().value() : -1;
  }
  bool toasted(const std::string& text, int timeoutMs = 10'000) {
    // Polls the fake broker for a toast with exactly this text while the real event loop runs.
    return runUntil([&] { return broker_.showed(text); }, timeoutMs);
  }

  GLibScheduler glib_;
  // Timers of the sessions and records run on this virtual clock, which these tests never advance.
  // glib_ drives the real sockets.
  VirtualScheduler clock_;
  SoupWebSocketFactory sockets_;
  FakeHttpTransport http_;  // no service token: nothing is reported
  ServiceClient service_{clock_, http_, "https://service.test/api", nullptr};
  // Declared as a fixture member and left alone by connect(), so a stored batch survives a
  // simulated restart.
  SessionStore store_;
  TradeRecords records_{clock_, store_, &service_};
  FakeSessionBroker broker_;
  ScriptedRandom random_;
  std::unique_ptr<testing::StandInProcess> sandbox_;
  std::unique_ptr<DerivWS> ws_;
  std::unique_ptr<CountingEngine> engine_;
  std::unique_ptr<ManualSessions> sessions_;
};

TEST_F(LiveSessions, ServerSideTakeProfitAndStopOutEndTheSession) {
  // A Sell on Boom 500 with a take profit of 0.01, a Buy on Crash 500 at ×500 that a spike stops out.
  Task<int> sells = sessions_->startBatch(order("Sell", "BOOM500", "Boom 500", 2, 100, 1000, 1000, 0.01));
  ASSERT_EQ(placed(sells), 2);
  // The down spike closes both Sells on the server through their 0.01 take profit. The session
  // then ends with the TP/SL toast, and the contracts are recorded as won.
  sandbox_->control("spike", {{"symbol", "BOOM500"}, {"direction", "down"}});
  ASSERT_TRUE(toasted("All trades finished at their TP/SL — Boom 500"));
  Task<int> buys = sessions_->startBatch(order("Buy", "CRASH500", "Crash 500", 1, 500, 1000, 1000));
  ASSERT_EQ(placed(buys), 1);
  // Nothing in the order protects this ×500 Buy, so the down spike stops it out on the server and
  // it is recorded as lost.
  sandbox_->control("spike", {{"symbol", "CRASH500"}, {"direction", "down"}});
  ASSERT_TRUE(toasted("All trades finished at their TP/SL — Crash 500"));

  std::map<std::string, nlohmann::json> byId;
  // Indexed by key so each history entry can be matched against the broker's own exit spot and
  // profit.
  for (const auto& contract : contracts()) byId[contractKey(contract["contract_id"])] = contract;
  const nlohmann::json history = records_.tradeHistory();
  ASSERT_EQ(history.size(), 3u);
  for (const auto& entry : history) {
    const nlohmann::json& contract = byId.at(contractKey(entry["id"]));
    EXPECT_EQ(contract["status"], entry["symbolCode"] == "BOOM500" ? "won" : "lost");
    EXPECT_EQ(entry["exitPrice"], readNumber(contract["exit_spot"]).value());
    EXPECT_EQ(entry["pl"], readNumber(contract["profit"]).value());
  }
  // Expects one balance refresh per finished contract, three in all.
  EXPECT_EQ(broker_.refreshed.size(), 3u);
}

TEST_F(LiveSessions, ATargetReachedByASpikeSellsEveryContract) {
  // The loss limit of 1000 cannot be met here, so only the target of 5 can end the session.
  Task<int> batch = sessions_->startBatch(order("Buy", "BOOM500", "Boom 500", 3, 100, 5, 1000));
  ASSERT_EQ(placed(batch), 3);
  sandbox_->control("spike", {{"symbol", "BOOM500"}, {"direction", "up"}});
  ASSERT_TRUE(toasted("Session target reached — closing all trades — Boom 500"));
  // The toast comes when closing begins and the sells finish later, so the test waits until the
  // sandbox lists every contract as sold.
  ASSERT_TRUE(runUntil(
      [&] {
        for (const auto& contract : contracts()) {
          if (contract["is_sold"] != 1) return false;
        }
        return true;
      },
      10'000));
  for (const auto& contract : contracts()) EXPECT_EQ(contract["status"], "sold");
  const double balance = sandbox_->control("balance", {{"account", "VRTC1000001"}})["balance"].get<double>();
  // The broker session's balance must catch up with the sandbox figure after the sells.
  ASSERT_TRUE(runUntil([&] { return broker_.balances["VRTC1000001"] == balance; }, 5000));
  EXPECT_FALSE(records_.activeLiveBatch("BOOM500"));
}

TEST_F(LiveSessions, ARestartSyncsWhatClosedMeanwhile) {
  Task<int> batch = sessions_->startBatch(order("Buy", "BOOM1000", "Boom 1000", 2, 100, 1000, 1000));
  ASSERT_EQ(placed(batch), 2);
  const nlohmann::json ids = (*records_.activeLiveBatch("BOOM1000"))["contractIds"];
  ASSERT_EQ(ids.size(), 2u);
  // The stream and engine stay; the store keeps the batch record that the next start reads.
  sessions_.reset();  // the program stops
  // Closed behind the program's back, so the next start has to discover it.
  ASSERT_EQ(sandbox_->control("close", {{"contract_id", ids[0]}})["closed"], true);
  double profit = 0;
  for (const auto& contract : contracts()) {
    if (contract["contract_id"] == ids[0]) profit = readNumber(contract["profit"]).value();
  }
  connect();
  // The profit is read from the sandbox, so the toast's P/L must match the broker to the cent.
  EXPECT_TRUE(toasted("Synced. 1 trade still open, 1 closed while offline (P/L " + formatMoney(profit) + ")."));
  // On the fresh engine only the contract still open gets a subscription.
  EXPECT_EQ(engine_->subscriptions, (std::map<std::string, int>{{contractKey(ids[1]), 1}}));
}

TEST_F(LiveSessions, DroppedSocketsKeepOneSubscriptionPerContractAndTheTargetStillCloses) {
  Task<int> batch = sessions_->startBatch(order("Buy", "BOOM500", "Boom 500", 2, 100, 5, 1000));
  ASSERT_EQ(placed(batch), 2);
  sandbox_->control("drop-sockets");
  ASSERT_TRUE(runUntil([&] { return ws_->status() != "connected"; }, 5000));
  // The socket drop is mirrored on the broker session, so the later online change counts as a
  // reconnection.
  broker_.setState(ConnectionState::kOffline);
  ASSERT_TRUE(runUntil([&] { return ws_->status() == "connected"; }, 10'000));
  broker_.setState(ConnectionState::kOnline);  // the reconnection reconciles
  ASSERT_TRUE(toasted("Synced. 2 trades still open, 0 closed while offline (P/L $0.00)."));
  // The reconnection must not subscribe again to contracts that are already watched.
  for (const auto& [id, count] : engine_->subscriptions) EXPECT_EQ(count, 1) << id;
  EXPECT_EQ(engine_->subscriptions.size(), 2u);
  // The target still closes the session on the subscriptions kept across the drop.
  sandbox_->control("spike", {{"symbol", "BOOM500"}, {"direction", "up"}});
  ASSERT_TRUE(toasted("Session target reached — closing all trades — Boom 500"));
}

TEST_F(LiveSessions, AFailingBuyAfterTwoAsksTheQuestion) {
  // The sandbox lets two buys succeed and then fails buys with the given code and message.
  sandbox_->control("fail", {{"call", "buy"}, {"after", 2}, {"code", "InsufficientBalance"}, {"message", "No money"}});
  Task<int> batch = sessions_->startBatch(order("Buy", "BOOM500", "Boom 500", 4, 100, 1000, 1000));
  // The batch does not finish; it pauses on a question until it is answered.
  ASSERT_TRUE(runUntil([&] { return sessions_->question().has_value(); }, 10'000));
  EXPECT_EQ(*sessions_->question(), "2 trade(s) were already placed on Boom 500 before this failure. Close them now?");
  EXPECT_TRUE(broker_.showed("Trade 3 failed [InsufficientBalance]: No money"));
  // Answering yes sells the two placed contracts. The batch then resolves with the number placed.
  ASSERT_TRUE(sessions_->answerMidBatch(true).ok());
  EXPECT_EQ(placed(batch), 2);
  ASSERT_TRUE(runUntil(
      [&] {
        nlohmann::json list = contracts();
        // Only two contracts ever exist on the account, and both must end sold.
        return list.size() == 2 && list[0]["is_sold"] == 1 && list[1]["is_sold"] == 1;
      },
      10'000));
}

// Simulated batches of the seeded "demo" user, settling with quillon-service.
class SimSessions : public testing::ServiceStandInTest {
 protected:
  void SetUp() override {
    ServiceStandInTest::SetUp();
    client_ = std::make_unique<ServiceClient>(clock_, http_, base_, nullptr);
    records_ = std::make_unique<TradeRecords>(clock_, store_, client_.get());
    // Signs in the seeded demo user, so the client's requests carry its token.
    signIn(*client_, "demo@quillon.local");
    auto status = await(client_->accountStatus("device-1", "linux", "desk"));
    ASSERT_TRUE(status.ok());
    // The service's own demo balance and login become the fake broker's, so later balances can be
    // compared with the service's figures.
    start_ = status.value()["sim_account"]["demo_balance"].get<double>();
    broker_.login = status.value()["sim_account"]["demo_loginid"].get<std::string>();
    broker_.balances[*broker_.login] = start_;
    prices_.set("BOOM500", 1000);
    startRun();
  }
  void TearDown() override {
    sessions_.reset();
    engine_.reset();
    records_.reset();
    client_.reset();
    ServiceStandInTest::TearDown();
  }
  // A run of the program: a fresh engine and sessions over the same store.
  void startRun() {
    sessions_.reset();
    // The engine and records run on the base clock_, while the sessions get virtual_. Only
    // virtual_ is advanced, for the demo-signal timers.
    engine_ = std::make_unique<SimEngine>(clock_, prices_, ws_, *client_, store_);
    sessions_ = std::make_unique<ManualSessions>(ManualSessionsDeps{
        virtual_, *engine_, engine_.get(), *records_, *client_, broker_, random_, [](const std::string&) {},
        [this](const std::string& symbol, const std::string& direction) {
          // Spikes requested by demo signals are recorded as "symbol direction" so a test can
          // count them.
          spikes_.push_back(symbol + " " + direction);
        }});
    sessions_->start();
  }
  BatchOrder twoBuys() {
    // Two Buys of stake 10 at ×100 with target 10 and limit 20, the same as the unit tests, on the
    // demo wallet.
    BatchOrder batch = order("Buy", "BOOM500", "Boom 500", 2, 100, 10, 20);
    batch.wallet = "demo";
    return batch;
  }

  VirtualScheduler virtual_;
  testing::ScriptedPrices prices_;
  FakeWebSocketFactory sockets_;
  DerivWS ws_{clock_, sockets_, {"wss://legacy", "wss://public"}};
  std::unique_ptr<ServiceClient> client_;
  SessionStore store_;
  std::unique_ptr<TradeRecords> records_;
  FakeSessionBroker broker_;
  ScriptedRandom random_;
  std::vector<std::string> spikes_;
  double start_ = 0;
  std::unique_ptr<SimEngine> engine_;
  std::unique_ptr<ManualSessions> sessions_;
};

TEST_F(SimSessions, ADemoBatchSettlesWithTheService) {
  Task<int> batch = sessions_->startBatch(twoBuys());
  ASSERT_TRUE(runUntil([&] { return batch.done(); }, 5000));
  prices_.set("BOOM500", 1005.07);
  // Six balance updates are expected: two stakes taken, two credits, then the settle answer's real
  // and demo balances.
  ASSERT_TRUE(runUntil([&] { return broker_.balanceLog.size() >= 6; }, 5000));
  // Exact equality holds because the service applies the +10 itself.
  EXPECT_EQ(broker_.balances[*broker_.login], start_ + 10);  // the service's own figure
  // A settled run leaves no stored simulated session.
  EXPECT_EQ(store_.readJson(kActiveSimSessionsKey, nullptr), nlohmann::json::object());
}

TEST_F(SimSessions, AFailedSettlementIsSettledAtTheNextStart) {
  // Only the first settle call fails.
  service_->control("fail", {{"path", "/api/sim/settle"}, {"count", 1}});
  Task<int> batch = sessions_->startBatch(twoBuys());
  ASSERT_TRUE(runUntil([&] { return batch.done(); }, 5000));
  prices_.set("BOOM500", 1005.07);
  ASSERT_TRUE(runUntil([&] { return broker_.showed(kSimSettleFailedText); }, 5000));
  // The unsettled contracts stay stored for the next start.
  EXPECT_EQ(store_.readJson(kActiveSimSessionsKey, nullptr)["BOOM500"]["contracts"].size(), 2u);

  // A new run over the same store settles them and toasts the result.
  startRun();
  ASSERT_TRUE(
      runUntil([&] { return broker_.showed("Synced. 2 simulated trades closed while offline (P/L $10.00)."); }, 5000));
  auto status = await(client_->accountStatus("device-1", "linux", "desk"));
  EXPECT_EQ(status.value()["sim_account"]["demo_balance"], start_ + 10);
}

TEST_F(SimSessions, ADemoTriggerIsUsedOnce) {
  // Set on the service before startRun, so the new sessions pick the trigger up at start.
  service_->control("demo-trigger", {{"email", "demo@quillon.local"}, {"symbol", "BOOM500"}, {"direction", "up"}});
  startRun();
  ASSERT_TRUE(runUntil([&] { return !sessions_->snapshot()["demoSignal"].is_null(); }, 5000));
  // The lowest draw puts the spike at the earliest point, kArmBaseMs after arming, which the
  // advance below relies on.
  random_.push(0);
  Task<int> batch = sessions_->startBatch(twoBuys());
  ASSERT_TRUE(runUntil([&] { return batch.done(); }, 5000));
  EXPECT_EQ(sessions_->snapshot()["demoSignal"]["armed"], true);
  virtual_.advance(DemoSignals::kArmBaseMs);
  EXPECT_EQ(spikes_, std::vector<std::string>{"BOOM500 up"});
  ASSERT_TRUE(runUntil(
      [&] {
        // Polls the service until the trigger has been consumed.
        auto answer = await(client_->demoTriggerGet());
        return answer.ok() && answer.value()["trigger"].is_null();
      },
      5000));
  // Three more poll periods must bring no second spike, because the service no longer has a
  // trigger.
  virtual_.advance(3 * DemoSignals::kPollMs);
  // Runs the real event loop for 300 ms so any request started by those polls completes. The
  // condition never holds.
  runUntil([] { return false; }, 300);
  EXPECT_EQ(spikes_.size(), 1u);
  EXPECT_TRUE(sessions_->snapshot()["demoSignal"].is_null());
}

}  // namespace
}  // namespace quillon
