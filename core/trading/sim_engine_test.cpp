#include "core/trading/sim_engine.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/broker/fake_websocket.h"
#include "core/market/synthetic_market.h"
#include "core/service/fake_http_transport.h"
#include "core/testing/scripted_prices.h"
#include "core/util/money.h"

namespace quillon {
namespace {

using testing::ScriptedPrices;

nlohmann::json simAccount() {
  return {{"real_loginid", "SIMR1"}, {"real_balance", 1000}, {"demo_loginid", "SIMD1"}, {"demo_balance", 10010}};
}

// What an engine works with, apart from its prices: a clock, a broker client on a
// fake socket, a service client on a fake transport, and a store.
struct Peers {
  VirtualScheduler clock{1'700'000'123'456};
  FakeWebSocketFactory sockets;
  DerivWS ws{clock, sockets, {"wss://legacy", "wss://public"}};
  FakeHttpTransport http;
  ServiceClient service{clock, http, "https://service.test/api", nullptr};
  SessionStore store;

  FakeSocket& connect() {
    ws.connectOtp("wss://otp/1");
    sockets.last().accept();
    return sockets.last();
  }
};

struct Sim : Peers {
  ScriptedPrices prices;
  SimEngine engine{clock, prices, ws, service, store};
  int settleStatus = 200;

  Sim() {
    http.answer = [this](const HttpRequest&) -> Result<HttpResponse> {
      if (settleStatus != 200) return HttpResponse{settleStatus, R"({"error":{"code":"oops","message":"down"}})"};
      return HttpResponse{200, nlohmann::json{{"sim_account", simAccount()}}.dump()};
    };
  }
  // Places and answers the commission request with `commission` when a broker is connected.
  PlacementResult place(Order order, std::optional<double> commission = std::nullopt) {
    auto placing = engine.placeMultiplierContract(order);
    if (commission) sockets.last().reply("proposal", {{"proposal", {{"commission", *commission}}}});
    EXPECT_TRUE(placing.done());
    if (!placing.result().ok()) ADD_FAILURE() << placing.result().error().message;
    return placing.result().value();
  }
  nlohmann::json stored() const { return store.readJson(kActiveSimSessionsKey, nlohmann::json()); }
};

Order buy(double stake, double multiplier, std::optional<double> tp = {}, std::optional<double> sl = {}) {
  return Order{"BOOM500", "Buy", stake, multiplier, "USD", tp, sl, "demo"};
}

TEST(SimEngineClose, ReasonsInOrderAndNeverMoreThanTheStake) {
  struct Case {
    double profit, tp, sl, stake;
    double expectedProfit;
    std::optional<std::string> reason;
  } cases[] = {
      {4.93, 5, 0, 10, 4.93, std::nullopt},
      {5.00, 5, 0, 10, 5.00, "tp"},
      {7.31, 5, 3, 10, 5.00, "tp"},  // jumped past: exactly the take profit
      {-3.50, 0, 3, 10, -3.00, "sl"},
      {-10.00, 0, 10, 10, -10.00, "sl"},         // a stop loss equal to the stake is still a stop loss
      {-12.00, 0, 15, 10, -10.00, "stake_cap"},  // a stop loss above the stake never fires
      {-9.99, 0, 0, 10, -9.99, std::nullopt},
      {-10.00, 0, 0, 10, -10.00, "stake_cap"},
  };
  for (const auto& c : cases) {
    CloseDecision d = decideClose(c.profit, c.tp, c.sl, c.stake);
    EXPECT_EQ(d.profit, c.expectedProfit) << c.profit << " tp " << c.tp << " sl " << c.sl;
    EXPECT_EQ(d.reason, c.reason) << c.profit << " tp " << c.tp << " sl " << c.sl;
  }
}

TEST(SimEngine, WorkedExampleClosesAtTheTakeProfitAndStoresTheContract) {
  Sim s;
  s.connect();
  s.prices.set("BOOM500", 1000);
  PlacementResult placed = s.place(buy(10, 100, 5), 0.07);
  ASSERT_TRUE(placed.contractId.is_string());
  EXPECT_TRUE(std::regex_match(placed.contractId.get<std::string>(), std::regex("123456[0-9]{3}")));
  EXPECT_EQ(placed.entryPrice, 1000);
  EXPECT_NEAR(*placed.tpPrice, 1005.07, 1e-9);
  EXPECT_FALSE(placed.slPrice.has_value());
  EXPECT_FALSE(placed.balanceAfter.has_value());
  auto request = s.sockets.last().sentWith("proposal").at(0);
  EXPECT_EQ(request["contract_type"], "MULTUP");
  EXPECT_FALSE(request.contains("limit_order"));

  nlohmann::json member = s.stored()["BOOM500"];
  EXPECT_EQ(member["wallet"], "demo");
  EXPECT_EQ(member["lastKnownPrice"], 1000);
  EXPECT_EQ(member["contracts"][0], (nlohmann::json{{"id", placed.contractId},
                                                    {"side", "Buy"},
                                                    {"stake", 10.0},
                                                    {"multiplier", 100.0},
                                                    {"entryPrice", 1000.0},
                                                    {"commission", 0.07},
                                                    {"tp", 5.0},
                                                    {"sl", 0.0}}));

  std::vector<nlohmann::json> updates;
  auto watching =
      s.engine.subscribeContractUpdates(placed.contractId, [&](const nlohmann::json& u) { updates.push_back(u); });
  ASSERT_EQ(updates.size(), 1u);  // the current state at once
  EXPECT_EQ(updates[0]["profit"], -0.07);
  s.prices.set("BOOM500", 1005);
  EXPECT_EQ(updates.back()["profit"], 4.93);
  EXPECT_EQ(updates.back()["is_sold"], false);
  s.prices.set("BOOM500", 1005);
  EXPECT_EQ(updates.size(), 3u);  // every evaluation calls back, changed or not
  s.prices.set("BOOM500", 1005.07);
  EXPECT_EQ(updates.back(), (nlohmann::json{{"contract_id", placed.contractId}, {"profit", 5.0}, {"is_sold", true}}));
  s.prices.set("BOOM500", 900);
  EXPECT_EQ(updates.size(), 4u);  // closed: no more evaluations
  EXPECT_TRUE(s.engine.fetchOpenContractIds().result().value().empty());
  EXPECT_EQ(s.engine.fetchFinalContractState(placed.contractId).result().value()["profit"], 5.0);
  watching.result().value()();
}

TEST(SimEngine, StakeCapAndAStopLossAboveTheStakeCloseAtMinusTheStake) {
  for (std::optional<double> sl : {std::optional<double>(), std::optional<double>(15)}) {
    Sim s;
    s.connect();
    s.prices.set("BOOM500", 1000);
    PlacementResult placed = s.place(buy(10, 100, std::nullopt, sl), 0.07);
    nlohmann::json last;
    auto watching = s.engine.subscribeContractUpdates(placed.contractId, [&](const nlohmann::json& u) { last = u; });
    s.prices.set("BOOM500", 990.08);
    EXPECT_EQ(last["is_sold"], false);
    s.prices.set("BOOM500", sl ? 900 : 990.07);  // one tick straight past both limits
    EXPECT_EQ(last["profit"], -10.0);
    EXPECT_EQ(last["is_sold"], true);
  }
}

TEST(SimEngine, PriceWaitFailsWithAMarketDataErrorAfterThreeSeconds) {
  Sim s;
  auto preview = s.engine.previewProposal(buy(10, 100));
  auto placing = s.engine.placeMultiplierContract(buy(10, 100));
  s.clock.advance(2999);
  EXPECT_FALSE(preview.done());
  s.clock.advance(1);
  ASSERT_TRUE(preview.done() && placing.done());
  for (const Error& e : {preview.result().error(), placing.result().error()}) {
    EXPECT_EQ(e.code, "MarketDataUnavailable");
    EXPECT_EQ(e.message, "Could not get a live price - try again");
    EXPECT_TRUE(e.marketData);
  }
  EXPECT_EQ(s.prices.listening("BOOM500"), 0u);

  auto later = s.engine.previewProposal(buy(10, 100));
  s.clock.advance(1500);
  s.prices.set("BOOM500", 0);  // not a price
  s.prices.set("BOOM500", 2920.5);
  ASSERT_TRUE(later.done());
  EXPECT_EQ(later.result().value()["spot"], 2920.5);
  EXPECT_EQ(s.prices.listening("BOOM500"), 0u);
}

TEST(SimEngine, CommissionEstimateIsCachedForFourSeconds) {
  Sim s;
  FakeSocket& socket = s.connect();
  s.prices.set("BOOM500", 1000);
  auto first = s.engine.placeMultiplierContract(buy(100, 100));
  s.clock.advance(4999);
  EXPECT_FALSE(first.done());
  s.clock.advance(1);  // the broker never answered
  ASSERT_TRUE(first.done());
  nlohmann::json update;
  auto w1 = s.engine.subscribeContractUpdates(first.result().value().contractId,
                                              [&](const nlohmann::json& u) { update = u; });
  EXPECT_EQ(update["profit"], -0.65);

  s.clock.advance(4000);
  PlacementResult second = s.place(buy(100, 100));  // same key within 4 s: no request
  EXPECT_EQ(socket.sentWith("proposal").size(), 1u);
  auto w2 = s.engine.subscribeContractUpdates(second.contractId, [&](const nlohmann::json& u) { update = u; });
  EXPECT_EQ(update["profit"], -0.65);

  s.clock.advance(1);
  auto third = s.engine.placeMultiplierContract(buy(100, 100));
  EXPECT_EQ(socket.sentWith("proposal").size(), 2u);
  socket.reply("proposal", {{"proposal", {{"commission", "n/a"}}}});  // unusable: the estimate again
  ASSERT_TRUE(third.done());

  Sim offline;  // no broker at all
  offline.prices.set("BOOM500", 1000);
  PlacementResult estimated = offline.place(buy(100, 100));
  auto w3 = offline.engine.subscribeContractUpdates(estimated.contractId, [&](const nlohmann::json& u) { update = u; });
  EXPECT_EQ(update["profit"], -0.65);
}

TEST(SimEngine, SlowCommissionMeansTheFirstEvaluationUsesALaterSimulatedPrice) {
  Peers p;
  SeededRandom random(7);
  SyntheticMarket market(p.clock, random);
  SimEngine engine{p.clock, market, p.ws, p.service, p.store};
  p.connect();
  VirtualScheduler& clock = p.clock;

  auto warm = market.simSubscribeTicks("CRASH500", [](double, int64_t, int64_t) {});
  clock.advance(3000);
  const double atStart = *market.simLatestPrice("CRASH500");
  Order order{"CRASH500", "Sell", 10, 100, "USD", {}, {}, "demo"};
  auto placing = engine.placeMultiplierContract(order);
  clock.advance(5000);
  ASSERT_TRUE(placing.done());
  const PlacementResult& placed = placing.result().value();
  EXPECT_EQ(placed.entryPrice, atStart);
  const double now = *market.simLatestPrice("CRASH500");
  ASSERT_NE(now, atStart);
  nlohmann::json update;
  auto watching = engine.subscribeContractUpdates(placed.contractId, [&](const nlohmann::json& u) { update = u; });
  const double expected = decideClose(roundCents(10 * 100 / atStart * (atStart - now) - 0.07), 0, 0, 10).profit;
  EXPECT_EQ(update["profit"], expected);  // 0.07: the estimate for a stake of 10
  warm();
}

TEST(SimEngine, SellClosesOnceAndAClosedContractSendsNothing) {
  Sim s;
  s.prices.set("BOOM500", 1000);
  PlacementResult placed = s.place(buy(10, 100));
  std::vector<nlohmann::json> updates;
  auto watching =
      s.engine.subscribeContractUpdates(placed.contractId, [&](const nlohmann::json& u) { updates.push_back(u); });
  s.prices.set("BOOM500", 1003);
  auto sold = s.engine.sellContract(placed.contractId);
  ASSERT_TRUE(sold.result().ok());
  EXPECT_FALSE(sold.result().value().has_value());
  EXPECT_EQ(updates.back(), (nlohmann::json{{"contract_id", placed.contractId}, {"profit", 2.93}, {"is_sold", true}}));
  const size_t count = updates.size();
  auto again = s.engine.sellContract(placed.contractId);
  EXPECT_TRUE(again.result().ok());
  EXPECT_FALSE(s.engine.sellContract("12345").result().value().has_value());
  s.prices.set("BOOM500", 1100);
  EXPECT_EQ(updates.size(), count);
  EXPECT_TRUE(s.engine.fetchFinalContractState("12345").result().value().is_null());
  bool called = false;
  auto unknown = s.engine.subscribeContractUpdates("12345", [&](const nlohmann::json&) { called = true; });
  EXPECT_FALSE(called);
  unknown.result().value()();
}

TEST(SimEngine, SettlementBooksKnownIdsOnceAndKeepsEverythingWhenItFails) {
  Sim s;
  s.prices.set("BOOM500", 1000);
  s.prices.set("CRASH500", 2000);
  PlacementResult a = s.place(buy(10, 100));
  PlacementResult b = s.place(Order{"CRASH500", "Sell", 5, 200, "USD", {}, {}, "real"});
  s.prices.set("BOOM500", 1002);
  ASSERT_TRUE(s.engine.sellContract(a.contractId).done());

  auto none = s.engine.settleClosedContracts("demo", {"999", "1000"});
  EXPECT_TRUE(none.result().value().is_null());
  EXPECT_TRUE(s.http.requests.empty());

  s.settleStatus = 503;
  auto failed = s.engine.settleClosedContracts("demo", {a.contractId, "999"});
  ASSERT_FALSE(failed.result().ok());
  EXPECT_EQ(failed.result().error().status, 503);
  EXPECT_FALSE(s.engine.fetchFinalContractState(a.contractId).result().value().is_null());
  EXPECT_EQ(s.stored()["BOOM500"]["contracts"].size(), 1u);

  s.settleStatus = 200;
  auto settled = s.engine.settleClosedContracts("demo", {a.contractId, "999"});
  ASSERT_TRUE(settled.result().ok());
  EXPECT_EQ(settled.result().value(), simAccount());
  const HttpRequest& call = s.http.requests.back();
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.url, "https://service.test/api/sim/settle");
  EXPECT_EQ(
      nlohmann::json::parse(call.body),
      (nlohmann::json{{"wallet", "demo"}, {"results", {{{"local_contract_id", a.contractId}, {"profit", 1.93}}}}}));
  EXPECT_TRUE(s.engine.fetchFinalContractState(a.contractId).result().value().is_null());
  EXPECT_EQ(s.prices.listening("BOOM500"), 0u);
  EXPECT_FALSE(s.stored().contains("BOOM500"));
  EXPECT_EQ(s.stored()["CRASH500"]["wallet"], "real");
  EXPECT_TRUE(s.engine.settleClosedContracts("demo", {a.contractId}).result().value().is_null());
}

TEST(SimEngine, LastKnownPriceIsWrittenAtMostEveryTwoSecondsPerSymbol) {
  Sim s;
  s.prices.set("BOOM500", 1000);
  s.place(buy(10, 100));
  s.prices.set("BOOM500", 1001);  // the first offer writes
  EXPECT_EQ(s.stored()["BOOM500"]["lastKnownPrice"], 1001);
  s.clock.advance(1999);
  s.prices.set("BOOM500", 1002);
  EXPECT_EQ(s.stored()["BOOM500"]["lastKnownPrice"], 1001);
  s.clock.advance(1);
  s.prices.set("BOOM500", 1003);
  EXPECT_EQ(s.stored()["BOOM500"]["lastKnownPrice"], 1003);
  EXPECT_EQ(s.stored()["BOOM500"]["lastKnownPriceAt"], s.clock.now());
}

TEST(SimEngine, OfflineReconciliationSettlesEachSymbolAtItsLastKnownPrice) {
  Sim s;
  auto contract = [](std::string id, std::string side, double stake, double multiplier, double entry, double commission,
                     double tp, double sl) {
    return nlohmann::json{{"id", id},
                          {"side", side},
                          {"stake", stake},
                          {"multiplier", multiplier},
                          {"entryPrice", entry},
                          {"commission", commission},
                          {"tp", tp},
                          {"sl", sl}};
  };
  auto written = s.store.writeJson(kActiveSimSessionsKey,
                                   {{"CRASH500",
                                     {{"wallet", "demo"},
                                      {"lastKnownPrice", 1990},
                                      {"lastKnownPriceAt", 1},
                                      {"contracts", {contract("11", "Sell", 5, 200, 2000, 0.03, 0, 0)}}}},
                                    {"BOOM500",
                                     {{"wallet", "real"},
                                      {"lastKnownPrice", 900},
                                      {"lastKnownPriceAt", 1},
                                      {"contracts", {contract("21", "Buy", 10, 100, 1000, 0, 0, 15)}}}},
                                    {"BOOM1000",
                                     {{"wallet", "demo"},
                                      {"lastKnownPrice", nullptr},
                                      {"contracts", {contract("31", "Buy", 3, 100, 5000, 0.02, 0, 0)}}}},
                                    {"CRASH1000", {{"wallet", "demo"}, {"contracts", nlohmann::json::array()}}}});
  ASSERT_TRUE(written.ok());
  s.http.answer = [](const HttpRequest& request) -> Result<HttpResponse> {
    auto body = nlohmann::json::parse(request.body);
    if (body["results"][0]["local_contract_id"] == "31") return HttpResponse{500, "{}"};
    return HttpResponse{200, nlohmann::json{{"sim_account", simAccount()}}.dump()};
  };
  auto reconciled = s.engine.reconcileOfflineSimSessions();
  ASSERT_TRUE(reconciled.result().ok());
  EXPECT_EQ(reconciled.result().value(), (nlohmann::json{{"closedCount", 2}, {"closedPl", -5.03}}));

  std::map<std::string, nlohmann::json> sent;
  for (const auto& r : s.http.requests) {
    auto body = nlohmann::json::parse(r.body);
    sent[body["results"][0]["local_contract_id"]] = body;
  }
  EXPECT_EQ(sent.size(), 3u);  // the empty member made no call
  EXPECT_EQ(sent["11"]["results"][0]["profit"], 4.97);
  EXPECT_EQ(sent["21"]["results"][0]["profit"], -10.0);  // stake cap, not the larger stop loss
  EXPECT_EQ(sent["21"]["wallet"], "real");
  EXPECT_EQ(sent["31"]["results"][0]["profit"], -0.02);  // no price known: minus the commission
  nlohmann::json left = s.stored();
  EXPECT_EQ(left.size(), 1u);  // only the member whose settlement failed
  EXPECT_TRUE(left.contains("BOOM1000"));

  s.http.requests.clear();
  s.http.answer = nullptr;
  auto nothing = s.engine.reconcileOfflineSimSessions();
  EXPECT_TRUE(nothing.result().value().is_null());
}

TEST(SimEngine, AnEngineGoneWithAContractOpenLeavesNoListener) {
  ScriptedPrices prices;
  prices.set("BOOM500", 1000);
  std::optional<Task<nlohmann::json>> waiting;
  {
    Peers p;
    SimEngine engine{p.clock, prices, p.ws, p.service, p.store};
    waiting = engine.previewProposal(Order{"CRASH500", "Sell", 10, 100, "USD", {}, {}, "demo"});
    auto placing = engine.placeMultiplierContract(buy(10, 100));
    ASSERT_TRUE(placing.done());
    EXPECT_EQ(prices.listening("BOOM500"), 1u);
  }
  EXPECT_EQ(prices.listening("BOOM500"), 0u);
  prices.set("BOOM500", 1001);
  // A price wait needs nothing of its engine: the first price still ends it, and it leaves.
  prices.set("CRASH500", 5000);
  ASSERT_TRUE(waiting->done());
  EXPECT_EQ(waiting->result().value()["spot"], 5000);
  EXPECT_EQ(prices.listening("CRASH500"), 0u);
}

}  // namespace
}  // namespace quillon
