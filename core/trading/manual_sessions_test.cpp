/*
 * Unit tests of ManualSessions, run entirely on a virtual clock through Desk. Desk wires a fake
 * broker session, a session store and a fake HTTP service that answers settle, session-log and
 * demo-trigger requests, plus either the scripted FakeExecutionEngine or a real SimEngine on
 * scripted prices. A test starts a batch and then either pushes contract updates or moves prices.
 * It checks the toasts, balances, sounds, the stored live-batch record, trade history, and the
 * session records written after their delays. Restart preloads stored batches, SimDesk opens a
 * two-trade simulated batch, and a final test checks sessionProgress's bar geometry.
 */
#include "core/trading/manual_sessions.h"

#include <gtest/gtest.h>

#include "core/broker/fake_websocket.h"
#include "core/testing/scripted_prices.h"
#include "core/trading/fake_execution_engine.h"
#include "core/trading/fake_session_broker.h"
#include "core/trading/session_progress.h"
#include "core/util/fake_http_transport.h"
#include "core/util/json_read.h"
#include "core/util/money.h"

namespace quillon {
namespace {

using testing::ScriptedPrices;

// Manual sessions on a virtual clock over a fake broker session and a fake service,
// with either the fake live engine or the real simulated engine on scripted prices.
struct Desk {
  VirtualScheduler clock{1'700'000'000'000};
  FakeWebSocketFactory sockets;  // never connected: the simulated engine estimates commissions
  DerivWS ws{clock, sockets, {"wss://legacy", "wss://public"}};
  FakeHttpTransport http;
  ServiceClient service{clock, http, "https://service.test/api", nullptr};
  SessionStore store;
  TradeRecords records{clock, store, &service};
  FakeSessionBroker broker;
  ScriptedRandom random;
  ScriptedPrices prices;
  FakeExecutionEngine live;
  std::unique_ptr<SimEngine> sim;
  std::vector<std::string> sounds;
  std::vector<std::string> spikes;
  // The status the fake service gives /sim/settle. Any value other than 200 returns an error body;
  // one test sets 503.
  int settleStatus = 200;
  // Sent as the trigger of every GET /demo/trigger; null means no trigger.
  nlohmann::json trigger = nullptr;
  std::unique_ptr<ManualSessions> sessions;

  Desk() {
    broker.balances["VRTC1"] = 10000;
    http.answer = [this](const HttpRequest& request) -> Result<HttpResponse> {
      if (request.url.find("/sim/settle") != std::string::npos) {
        if (settleStatus != 200) return HttpResponse{settleStatus, R"({"error":{"code":"down","message":"down"}})"};
        // These two balances appear as the SIMR1 1000 and VRTC1 10010 entries of balanceLog after
        // a settlement.
        return HttpResponse{200, R"({"sim_account":{"real_loginid":"SIMR1","real_balance":1000,)"
                                 R"("demo_loginid":"VRTC1","demo_balance":10010}})"};
      }
      if (request.url.find("/session/log") != std::string::npos && request.method == "GET") {
        return HttpResponse{200, R"({"sessions":[{"time":1,"symbol":"Boom 500","trades":2,"result":10}]})"};
      }
      if (request.url.find("/demo/trigger") != std::string::npos && request.method == "GET") {
        return HttpResponse{200, nlohmann::json{{"trigger", trigger}}.dump()};
      }
      return HttpResponse{200, "{}"};
    };
    // With a token set, service calls such as the session-log fetch are actually made.
    service.useToken("service-token");
  }
  // Sounds and spike requests are captured as strings instead of being played.
  ManualSessions& start(ExecutionEngine& engine, SimEngine* simulated) {
    sessions = std::make_unique<ManualSessions>(
        ManualSessionsDeps{clock, engine, simulated, records, service, broker, random,
                           [this](const std::string& sound) { sounds.push_back(sound); },
                           [this](const std::string& symbol, const std::string& direction) {
                             spikes.push_back(symbol + " " + direction);
                           }});
    sessions->start();
    return *sessions;
  }
  ManualSessions& startLive() { return start(live, nullptr); }
  ManualSessions& startSim() {
    sim = std::make_unique<SimEngine>(clock, prices, ws, service, store);
    return start(*sim, sim.get());
  }
  // Counts recorded requests whose method matches and whose URL contains the path.
  int requests(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& request : http.requests) {
      if (request.method == method && request.url.find(path) != std::string::npos) ++n;
    }
    return n;
  }
  std::optional<nlohmann::json> liveRecord() const { return records.activeLiveBatch("BOOM500"); }
};

// A Buy batch on Boom 500: stake 10 at ×100, per-trade stop loss 4, session target 10, loss limit
// 20, demo wallet.
BatchOrder buys(int count, double target = 10, double limit = 20) {
  BatchOrder order;
  order.side = "Buy";
  order.symbolCode = "BOOM500";
  order.symbolLabel = "Boom 500";
  order.currency = "USD";
  order.stake = 10;
  order.multiplier = 100;
  order.count = count;
  order.sl = 4;
  order.target = target;
  order.limit = limit;
  order.wallet = "demo";
  return order;
}

TEST(ManualSessions, AFailureMidBatchAsksWhetherToCloseThePlacedTrades) {
  // The same failure is answered once with no and once with yes.
  for (bool close : {false, true}) {
    Desk d;
    // The third buy fails, so two trades are placed before the question.
    d.live.failAt[3] = Error::make("ContractBuyValidationError", "Stake too high");
    d.live.balanceAfterStart = 9000;
    ManualSessions& s = d.startLive();
    Task<int> batch = s.startBatch(buys(5));
    // Still pending, because the batch waits for the answer.
    ASSERT_FALSE(batch.done());
    ASSERT_EQ(s.question(), "2 trade(s) were already placed on Boom 500 before this failure. Close them now?");
    EXPECT_EQ(s.snapshot()["question"], (nlohmann::json{{"message", *s.question()}}));
    EXPECT_EQ(d.broker.texts(),
              std::vector<std::string>{"Trade 3 failed [ContractBuyValidationError]: Stake too high"});
    EXPECT_EQ(d.broker.balances["VRTC1"], 8980);  // the last buy's balance after
    EXPECT_EQ(d.sounds, std::vector<std::string>{"open"});
    EXPECT_EQ((*d.liveRecord())["contractIds"], (nlohmann::json{1001, 1002}));
    EXPECT_EQ((*d.liveRecord())["loginid"], "VRTC1");
    EXPECT_EQ(d.live.orders[0].sl, 4);  // live batches carry the per-trade stop loss

    ASSERT_TRUE(s.answerMidBatch(close).ok());
    ASSERT_TRUE(batch.done());
    EXPECT_EQ(batch.result().value(), 2);
    EXPECT_FALSE(s.question());
    EXPECT_FALSE(s.placing());
    // No: the two trades run on as a session and the stored record stays.
    if (!close) {
      EXPECT_EQ(d.broker.texts().back(), "2 Buy trades placed on Boom 500");
      EXPECT_EQ(s.snapshot()["sessions"]["BOOM500"]["state"], "running");
      EXPECT_TRUE(d.live.sold.empty());
      EXPECT_TRUE(d.liveRecord());
    } else {
      EXPECT_EQ(d.broker.texts().back(), "Closed after a mid-batch placement failure — Boom 500");
      EXPECT_EQ(d.live.sold, (std::vector<std::string>{"1001", "1002"}));
      EXPECT_FALSE(d.liveRecord());
      // The session record appears only after kSessionRecordDelayMs.
      d.clock.advance(kSessionRecordDelayMs);
      EXPECT_EQ(d.records.sessions()[0]["trades"], 2);
    }
  }
}

TEST(ManualSessions, AFailedFirstPlacementLeavesNoSessionOrRecord) {
  Error marketData = Error::make("MarketDataUnavailable", "Could not get a live price - try again");
  marketData.marketData = true;
  struct Case {
    Error error;
    std::string toast;
    bool notOffered;
  } cases[] = {
      {Error::make("InvalidInputAsset", "Trading is not offered for this asset."),
       "Trade 1 failed [InvalidInputAsset]: Trading is not offered for this asset.", true},
      {marketData, "Could not get a live price - try again", false},
      {Error::make("", "Connection lost"), "Trade 1 failed: Connection lost", false},
  };
  // A failure on the very first buy leaves no session, record or question. Only InvalidInputAsset
  // marks the symbol as not offered. A market-data error shows its own message without the "Trade
  // 1 failed" prefix, and an empty code drops the bracket.
  for (const Case& c : cases) {
    Desk d;
    d.live.failAt[1] = c.error;
    ManualSessions& s = d.startLive();
    Task<int> batch = s.startBatch(buys(5));
    ASSERT_TRUE(batch.done());
    EXPECT_EQ(batch.result().value(), 0);
    EXPECT_EQ(d.broker.texts(), std::vector<std::string>{c.toast});
    EXPECT_FALSE(s.hasSession("BOOM500"));
    EXPECT_FALSE(d.liveRecord());
    EXPECT_FALSE(s.placing());
    EXPECT_FALSE(s.question());
    EXPECT_EQ(s.notOffered().count("BOOM500") == 1, c.notOffered) << c.toast;
    // After the failure no further buy is attempted.
    EXPECT_EQ(d.live.placedCount, 1);
  }
}

TEST(ManualSessions, TwoSoldUpdatesOfOneContractCountOnce) {
  for (bool simulated : {false, true}) {
    Desk d;
    // The simulated credit runs on the fake engine's updates, with a simulated engine for settling.
    d.sim = std::make_unique<SimEngine>(d.clock, d.prices, d.ws, d.service, d.store);
    // Updates always come from the fake live engine. Passing the SimEngine switches crediting to
    // the simulated path.
    ManualSessions& s = d.start(d.live, simulated ? d.sim.get() : nullptr);
    Task<int> batch = s.startBatch(buys(2));
    ASSERT_TRUE(batch.done());
    d.live.push(1001, 3.5, true, 1012.5);
    // A repeated sold update of the same contract must not be counted twice.
    d.live.push(1001, 3.5, true, 1012.5);
    ASSERT_EQ(d.records.tradeHistory().size(), 1u);
    EXPECT_EQ(d.records.tradeHistory()[0]["exitPrice"], 1012.5);
    EXPECT_EQ(d.records.tradeHistory()[0]["pl"], 3.5);
    if (simulated) {
      // Two stakes were taken; then this contract's stake of 10 plus 3.5 is credited once.
      EXPECT_EQ(d.broker.balances["VRTC1"], 10000 - 20 + 10 + 3.5);
    } else {
      // Live: a single balance refresh for the single sold contract.
      EXPECT_EQ(d.broker.refreshed, std::vector<std::string>{"VRTC1"});
    }
  }
}

TEST(ManualSessions, TheCombinedProfitInCentsMeetsTheTargetAndTheLimit) {
  const std::string target = "Session target reached — closing all trades — Boom 500";
  const std::string limit = "Session loss limit reached — closing all trades — Boom 500";
  struct Case {
    std::vector<double> pl;
    std::string toast;  // empty: the session runs on
  } cases[] = {
      {{4.93, 3.13, 1.94}, target},  // 9.999999999999998 as a raw sum
      {{5.00, 5.00, 0}, target},       {{4, 4, 1.99}, ""},
      {{-10.00, -8.01, -1.99}, limit},  // −20.000000000000004 as a raw sum, 20.00 in cents
      {{-10, -10, 0}, limit},          {{-10, -9.99, 0}, ""},
  };
  for (const Case& c : cases) {
    Desk d;
    ManualSessions& s = d.startLive();
    Task<int> batch = s.startBatch(buys(3));
    // None of these updates is a sale; the session adds up the three profits.
    for (size_t i = 0; i < c.pl.size(); ++i) d.live.push(static_cast<int>(1001 + i), c.pl[i], false);
    if (c.toast.empty()) {
      EXPECT_EQ(s.snapshot()["sessions"]["BOOM500"]["state"], "running") << c.pl[0];
      EXPECT_TRUE(d.live.sold.empty());
    } else {
      EXPECT_TRUE(d.broker.showed(c.toast)) << c.pl[0];
      EXPECT_EQ(d.live.sold.size(), 3u);
      EXPECT_FALSE(d.liveRecord());
      d.clock.advance(kSessionRecordDelayMs);
      // The recorded result is the target or the limit in cents.
      EXPECT_EQ(d.records.sessions()[0]["result"], c.toast == target ? 10.0 : -20.0);
    }
  }
}

TEST(ManualSessions, ClosingTheLastLiveTradeByHandEndsTheSession) {
  Desk d;
  ManualSessions& s = d.startLive();
  Task<int> batch = s.startBatch(buys(2));
  // 1002 is still live, so the session keeps running.
  d.live.push(1001, 2, true);  // its own take profit
  EXPECT_EQ(s.snapshot()["sessions"]["BOOM500"]["state"], "running");

  const nlohmann::json before = s.snapshot();
  struct Bad {
    nlohmann::json id;
    std::string code;
  } bad[] = {{999, "UnknownTrade"}, {1001, "TradeNotLive"}, {"1001", "TradeNotLive"}};
  for (const Bad& b : bad) {
    Task<Unit> closing = s.closeTrade(b.id);
    ASSERT_TRUE(closing.done());
    EXPECT_EQ(closing.result().error().code, b.code) << b.id;
  }
  EXPECT_EQ(s.answerMidBatch(true).error().code, "NoQuestion");
  d.broker.setState(ConnectionState::kOffline);
  // While offline, closing is refused before any sell is tried.
  EXPECT_EQ(s.closeTrade(1002).result().error().code, "Offline");
  d.broker.state = ConnectionState::kOnline;
  // None of the rejected calls changed the snapshot.
  EXPECT_EQ(s.snapshot(), before);
  EXPECT_TRUE(d.live.sold.empty());

  // A failing sell is reported in a toast. The trade stays live, so the next close succeeds.
  d.live.sellFails.insert("1002");
  ASSERT_TRUE(s.closeTrade(1002).done());
  EXPECT_EQ(d.broker.texts().back(), "Could not close #1002: This contract was sold.");
  d.live.sellFails.clear();
  ASSERT_TRUE(s.closeTrade(1002).result().ok());
  EXPECT_EQ(d.sounds.back(), "close");
  d.live.push(1002, -1, true);
  // The last live trade finishing ends the session with an info toast, since neither target nor
  // limit was met.
  EXPECT_EQ(d.broker.toasts.back().msg, "All trades finished at their TP/SL — Boom 500");
  EXPECT_EQ(d.broker.toasts.back().kind, ToastKind::kInfo);
}

TEST(ManualSessions, ACloseWaitsForThePlacementUnderWayAndSellsItToo) {
  Desk d;
  // Each purchase waits until release().
  d.live.hold = true;
  ManualSessions& s = d.startLive();
  Task<int> batch = s.startBatch(buys(5));
  d.live.release();                // contract 1001 listed; 1002 is being bought
  // 10.5 alone exceeds the target of 10.
  d.live.push(1001, 10.5, false);  // the target: closing begins
  EXPECT_FALSE(d.liveRecord());
  EXPECT_TRUE(d.live.sold.empty());  // waits for the purchase under way
  // The closing session still holds the symbol, so a new batch on it is refused.
  EXPECT_EQ(s.startBatch(buys(1)).result().error().message, "A session is already running on Boom 500");
  d.live.release();
  // Once the pending purchase completes, it is sold together with 1001.
  EXPECT_EQ(d.live.sold, (std::vector<std::string>{"1001", "1002"}));
  EXPECT_EQ(d.live.placedCount, 2);  // nothing more is placed
  EXPECT_FALSE(d.liveRecord());      // the late id does not bring the record back
  ASSERT_TRUE(batch.done());
  EXPECT_EQ(batch.result().value(), 2);
  d.live.push(1002, -0.5, true);
  d.live.push(1001, 10.5, true);
  EXPECT_EQ(d.records.tradeHistory().size(), 2u);
  d.clock.advance(kSessionRecordDelayMs);
  EXPECT_EQ(d.records.sessions()[0]["trades"], 2);
  // 10.5 + (-0.5) = 10.0.
  EXPECT_EQ(d.records.sessions()[0]["result"], 10.0);
}

TEST(ManualSessions, APurchaseCompletingAfterAStopIsStillRecorded) {
  Desk d;
  d.live.hold = true;
  ManualSessions& s = d.startLive();
  Task<int> batch = s.startBatch(buys(3));
  d.live.release();
  d.sessions.reset();  // the user signs out while 1002 is being bought
  d.live.release();
  // The id bought after the stop is still written to the record, so a later start can reconcile
  // it.
  EXPECT_EQ((*d.liveRecord())["contractIds"], (nlohmann::json{1001, 1002}));
  EXPECT_EQ(d.live.placedCount, 2);
  EXPECT_EQ(d.live.listening(1001), 0u);  // its subscription ended with the stop
}

// Two simulated Buys of stake 10 at ×100 from 1000 with the estimated commission 0.07.
struct SimDesk : Desk {
  ManualSessions& s;
  Task<int> batch;
  // The price is set before startSim, so the batch opens at 1000.
  SimDesk() : s((prices.set("BOOM500", 1000), startSim())), batch(s.startBatch(buys(2))) {}
};

TEST(ManualSessions, ASimulatedBatchReachesItsTargetSettlesAndIsRecordedOnTime) {
  SimDesk d;
  ASSERT_TRUE(d.batch.done());
  EXPECT_FALSE(d.liveRecord());  // simulated batches are never written there
  EXPECT_FALSE(d.sim->fetchOpenContractIds().result().value().empty());
  d.prices.set("BOOM500", 1005);
  // Each Buy gains 10 × 100 × 5/1000 = 5.00 less 0.07 commission = 4.93. Two make 9.86, short of
  // the target.
  EXPECT_EQ(d.s.snapshot()["sessions"]["BOOM500"]["combined"], 9.86);
  // Each now makes 10 × 100 × 5.07/1000 − 0.07 = 5.00, and the combined 10.00 meets the target.
  d.prices.set("BOOM500", 1005.07);
  const int64_t closedAt = d.clock.now();
  EXPECT_EQ(d.broker.toasts.back().msg, "Session target reached — closing all trades — Boom 500");
  EXPECT_EQ(d.broker.toasts.back().kind, ToastKind::kGood);
  EXPECT_EQ(
      d.broker.balanceLog,
      (std::vector<std::pair<std::string, double>>{
          {"VRTC1", 9990}, {"VRTC1", 9980}, {"VRTC1", 9995}, {"VRTC1", 10010}, {"SIMR1", 1000}, {"VRTC1", 10010}}));
  ASSERT_EQ(d.requests("POST", "/sim/settle"), 1);
  for (const auto& entry : d.records.tradeHistory()) {
    EXPECT_EQ(entry["pl"], 5.0);
    // Simulated exits carry no exit price.
    EXPECT_TRUE(entry["exitPrice"].is_null());
  }
  EXPECT_EQ(d.sounds, (std::vector<std::string>{"open", "close"}));

  const int listsBefore = d.requests("GET", "/session/log");
  // One millisecond before the delay nothing is recorded; at the delay the record appears.
  d.clock.advance(kSessionRecordDelayMs - 1);
  EXPECT_TRUE(d.records.sessions().empty());
  d.clock.advance(1);
  nlohmann::json recorded = d.records.sessions()[0];
  EXPECT_EQ(
      recorded,
      (nlohmann::json{
          {"time", closedAt + 1500}, {"symbol", "Boom 500"}, {"trades", 2}, {"result", 10.0}, {"simulated", true}}));
  // The service's session log is fetched only when kServiceListDelayMs has fully passed, and
  // exactly once.
  d.clock.advance(kServiceListDelayMs - 1);
  EXPECT_EQ(d.requests("GET", "/session/log"), listsBefore);
  d.clock.advance(1);
  EXPECT_EQ(d.requests("GET", "/session/log"), listsBefore + 1);
  EXPECT_EQ(d.s.serviceSessions()[0]["trades"], 2);
  // Until kSessionRemoveDelayMs the finished session still blocks a new batch. At that moment its
  // trades are dropped and a batch opens again.
  d.clock.advance(kSessionRemoveDelayMs - kServiceListDelayMs - 1);
  EXPECT_EQ(d.s.trades().size(), 2u);
  EXPECT_EQ(d.s.startBatch(buys(1)).result().error().code, "SessionRunning");
  d.clock.advance(1);
  EXPECT_TRUE(d.s.trades().empty());
  EXPECT_FALSE(d.s.hasSession("BOOM500"));
  Task<int> next = d.s.startBatch(buys(1));
  EXPECT_TRUE(next.done() && next.result().ok());
}

TEST(ManualSessions, TheLossLimitWaitsWhileADemoSignalIsCurrent) {
  for (bool signal : {false, true}) {
    Desk d;
    d.random.push(0.9999);  // the spike would come 14999 ms after arming
    if (signal) d.trigger = {{"id", 5}, {"symbol", "BOOM500"}, {"direction", "up"}};
    d.prices.set("BOOM500", 1000);
    ManualSessions& s = d.startSim();
    Task<int> batch = s.startBatch(buys(2));
    EXPECT_EQ(s.snapshot()["demoSignal"].is_null(), !signal);
    // Each Buy loses 10 × 100 × 9.93/1000 = 9.93 plus 0.07 commission.
    d.prices.set("BOOM500", 990.07);  // both reach their stake cap, −10.00 each
    if (signal) {
      // With a signal armed the loss limit is held back; the session ends when both trades finish.
      EXPECT_TRUE(s.snapshot()["demoSignal"]["armed"]);
      EXPECT_EQ(d.broker.toasts.back().msg, "All trades finished at their TP/SL — Boom 500");
    } else {
      EXPECT_EQ(d.broker.toasts.back().msg, "Session loss limit reached — closing all trades — Boom 500");
    }
    d.clock.advance(kSessionRecordDelayMs);
    // Either way the session records −20.
    EXPECT_EQ(d.records.sessions()[0]["result"], -20.0);
  }
}

TEST(ManualSessions, AFailedSettlementIsReportedAndSettledAtTheNextStart) {
  SimDesk d;
  d.settleStatus = 503;
  d.prices.set("BOOM500", 1005.07);
  EXPECT_EQ(d.broker.toasts.back().msg, kSimSettleFailedText);
  EXPECT_EQ(d.broker.toasts.back().kind, ToastKind::kBad);
  d.clock.advance(kSessionRecordDelayMs);
  EXPECT_EQ(d.records.sessions()[0]["result"], 10.0);  // recorded all the same

  d.settleStatus = 200;
  d.sessions.reset();
  // A fresh engine over the same store stands for the next run.
  d.sim = std::make_unique<SimEngine>(d.clock, d.prices, d.ws, d.service, d.store);  // the next run
  d.start(*d.sim, d.sim.get());
  EXPECT_EQ(d.broker.toasts.back().msg, "Synced. 2 simulated trades closed while offline (P/L $10.00).");
}

TEST(ManualSessions, TheSimulatedStartSettlesWhatAnEarlierRunLeftOpen) {
  Desk d;
  // A stored Sell: 5 × 200 × (2000 − 1990)/2000 = 5.00 less the 0.03 commission gives the 4.97 in
  // the toast.
  ASSERT_TRUE(d.store
                  .writeJson(kActiveSimSessionsKey, {{"CRASH500",
                                                      {{"wallet", "demo"},
                                                       {"contracts",
                                                        {{{"id", "123456000"},
                                                          {"wallet", "demo"},
                                                          {"side", "Sell"},
                                                          {"stake", 5},
                                                          {"multiplier", 200},
                                                          {"entryPrice", 2000},
                                                          {"commission", 0.03},
                                                          {"tp", 0},
                                                          {"sl", 0}}}},
                                                       {"lastKnownPrice", 1990},
                                                       {"lastKnownPriceAt", 1}}}})
                  .ok());
  d.startSim();
  ASSERT_FALSE(d.broker.toasts.empty());
  EXPECT_EQ(d.broker.toasts.back().msg, "Synced. 1 simulated trade closed while offline (P/L $4.97).");
  EXPECT_EQ(d.broker.toasts.back().kind, ToastKind::kGood);
  EXPECT_TRUE(d.broker.toasts.back().sound);
}

// A live batch of two left running by an earlier run, and another login's batch.
struct Restart : Desk {
  // BOOM500 belongs to VRTC1, with 2001 still open and 2002 closed at -2.25. CRASH500 carries
  // login CR999 and must be skipped.
  Restart() {
    nlohmann::json batch = {{"symbolLabel", "Boom 500"},
                            {"side", "Buy"},
                            {"stake", 10},
                            {"multiplier", 100},
                            {"currency", "USD"},
                            {"count", 2},
                            {"tp", 0},
                            {"sl", 4},
                            {"target", 10},
                            {"limit", 20},
                            {"startedAt", 1},
                            {"contractIds", {2001, 2002}},
                            {"loginid", "VRTC1"}};
    records.writeActiveLiveBatch("BOOM500", batch);
    batch["contractIds"] = {3001};
    batch["loginid"] = "CR999";
    records.writeActiveLiveBatch("CRASH500", batch);
    live.open = {2001, 3001};
    live.finals["2001"] = {{"contract_id", 2001}, {"profit", "1.50"}, {"is_sold", 0}};
    live.finals["2002"] = {{"contract_id", 2002}, {"profit", -2.25}, {"is_sold", 1}};
  }
};

TEST(ManualSessions, ARestartFindsTheLiveBatchAndWatchesEachOpenContractOnce) {
  Restart d;
  ManualSessions& s = d.startLive();
  ASSERT_FALSE(d.broker.toasts.empty());
  // The P/L counts only the closed 2002.
  EXPECT_EQ(d.broker.toasts.back().msg, "Synced. 1 trade still open, 1 closed while offline (P/L -$2.25).");
  EXPECT_TRUE(d.broker.toasts.back().sound);
  ASSERT_EQ(s.trades().size(), 2u);
  EXPECT_TRUE(s.trades()[0].live);
  // Rebuilt trades have no entry price.
  EXPECT_FALSE(s.trades()[0].entryPrice);
  EXPECT_EQ(s.trades()[1].pl, -2.25);
  EXPECT_EQ(d.live.subscriptions, (std::map<std::string, int>{{"2001", 1}}));
  EXPECT_TRUE(d.records.activeLiveBatch("CRASH500"));  // another login's record is left alone
  EXPECT_FALSE(s.hasSession("CRASH500"));

  d.broker.setState(ConnectionState::kOffline);
  d.broker.setState(ConnectionState::kOnline);
  EXPECT_EQ(d.live.subscriptions["2001"], 1);  // already watched
  // The reconnection reconciles again: a second open-contract call, but no second subscription.
  EXPECT_EQ(d.live.openCalls, 2);
  // 12.25 + (-2.25) = 10.00 reaches the target, and only 2001 is still live to sell.
  d.live.push(2001, 12.25, false);
  EXPECT_EQ(d.broker.toasts.back().msg, "Session target reached — closing all trades — Boom 500");
  EXPECT_EQ(d.live.sold, std::vector<std::string>{"2001"});
}

TEST(ManualSessions, AFailedOpenContractCheckShowsTheNoteAndRetries) {
  Restart d;
  nlohmann::json batch = *d.records.activeLiveBatch("BOOM500");
  batch.erase("loginid");  // written before records named their login
  d.records.writeActiveLiveBatch("BOOM500", batch);
  // Three failed calls exhaust one withRetry round.
  d.live.openFailures = 3;
  ManualSessions& s = d.startLive();
  d.clock.advance(3999);
  EXPECT_FALSE(s.reconcileNote());
  d.clock.advance(1);  // three attempts, 2000 ms apart
  EXPECT_EQ(s.reconcileNote(), kReconcileNote);
  EXPECT_EQ(d.live.openCalls, 3);
  d.clock.advance(kReconcileRetryMs);
  EXPECT_EQ(d.live.openCalls, 4);
  EXPECT_FALSE(s.reconcileNote());
  EXPECT_EQ(s.trades().size(), 2u);
}

TEST(SessionProgress, TheMarkerSitsAtTheCombinedProfitWithinTheTrack) {
  struct Case {
    double combined, target, limit;
    double marker, lossShare;
    std::string targetLabel;
  } cases[] = {
      {-5, 10, 20, 50, 200.0 / 3, "+$10.00"},
      {-30, 10, 20, 2, 200.0 / 3, "+$10.00"},
      {30, 10, 20, 98, 200.0 / 3, "+$10.00"},
      {0, 0, 20, 98, 100, "no target"},
  };
  for (const Case& c : cases) {
    // The cases fit a track from −limit to +target. lossShare = limit/(limit+target)×100, so 20/30
    // gives 66.67. marker = (combined+limit)/(limit+target)×100, so −5 gives 15/30 = 50, held
    // between 2 and 98. With no target, lossShare is 100 and the marker 98.
    auto bar = sessionProgress(c.combined, c.target, c.limit);
    ASSERT_TRUE(bar);
    EXPECT_NEAR(bar->marker, c.marker, 1e-9) << c.combined;
    EXPECT_NEAR(bar->lossShare, c.lossShare, 1e-9);
    EXPECT_EQ(bar->up, c.combined >= 0);
    EXPECT_EQ(bar->lossLabel, "-" + formatMoney(c.limit));
    EXPECT_EQ(bar->targetLabel, c.targetLabel);
  }
  EXPECT_EQ(sessionProgress(-5, 10, 20)->combinedLabel, "-$5.00");
  // With neither a target nor a limit there is no bar.
  EXPECT_FALSE(sessionProgress(3, 0, 0));
}

}  // namespace
}  // namespace quillon
