/*
 * Exercises SimEngine against scripted prices, a fake broker socket, a fake HTTP transport and an
 * in-memory session store, so every result follows from prices the test sets and clock time it
 * advances. Peers bundles those collaborators, and Sim adds scripted prices, an engine and a
 * service answer whose failure settleStatus controls. Placement takes a price, gets a commission
 * from the broker or an estimate, stores the contract under kActiveSimSessionsKey and evaluates it
 * on each tick. Settlement and offline reconciliation then book closed or stored contracts through
 * the service. Restart tests copy the stored JSON into a fresh Sim so that a new engine reconciles
 * what an earlier one left.
 */
#include "core/trading/sim_engine.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/broker/fake_websocket.h"
#include "core/market/synthetic_market.h"
#include "core/testing/scripted_prices.h"
#include "core/util/fake_http_transport.h"
#include "core/util/money.h"

namespace quillon {
namespace {

using testing::ScriptedPrices;

// The service's account body: every 200 answer wraps it in "sim_account", and a successful
// settlement returns it unchanged.
nlohmann::json simAccount() {
  return {{"real_loginid", "SIMR1"}, {"real_balance", 1000}, {"demo_loginid", "SIMD1"}, {"demo_balance", 10010}};
}

// What an engine works with, apart from its prices: a clock, a broker client on a
// fake socket, a service client on a fake transport, and a store.
struct Peers {
  // Virtual time only moves when a test calls advance, so timeouts, caches and write throttles are
  // checked to the millisecond.
  VirtualScheduler clock{1'700'000'123'456};
  FakeWebSocketFactory sockets;
  // The broker client starts unconnected; until connect() runs no commission request is sent and
  // placements use the estimate.
  DerivWS ws{clock, sockets, {"wss://legacy", "wss://public"}};
  FakeHttpTransport http;
  ServiceClient service{clock, http, "https://service.test/api", nullptr};
  SessionStore store;

  // Opens the OTP socket and accepts it on the fake side, returning that socket so a test can
  // count the proposal requests sent and reply to them.
  FakeSocket& connect() {
    ws.connectOtp("wss://otp/1");
    sockets.last().accept();
    return sockets.last();
  }
};

struct Sim : Peers {
  ScriptedPrices prices;
  SimEngine engine{clock, prices, ws, service, store};
  // Any value other than 200 makes every service call fail with that status and an error body;
  // tests set it to make settlement fail and reset it to let settlement succeed.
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
    // With no commission given nothing is answered, so the placement finishes only if it needed no
    // answer, as with no connected broker or a cached commission.
    if (commission) sockets.last().reply("proposal", {{"proposal", {{"commission", *commission}}}});
    // The price is already set and any reply was just given, so a placement still waiting here is
    // reported as a failure.
    EXPECT_TRUE(placing.done());
    if (!placing.result().ok()) ADD_FAILURE() << placing.result().error().message;
    return placing.result().value();
  }
  // Reads back the persisted session map, or null when nothing has been written.
  nlohmann::json stored() const { return store.readJson(kActiveSimSessionsKey, nlohmann::json()); }
};

// A demo-wallet Buy on BOOM500; an empty tp or sl means no limit of that kind.
Order buy(double stake, double multiplier, std::optional<double> tp = {}, std::optional<double> sl = {}) {
  return Order{"BOOM500", "Buy", stake, multiplier, "USD", tp, sl, "demo"};
}

// Each row feeds decideClose a profit, take profit, stop loss and stake, where 0 disables a limit.
// Reaching the take profit books exactly tp, reaching minus the stop loss books exactly −sl, and
// reaching minus the stake books −stake. A stop loss equal to the stake wins over the cap, while a
// larger one is never reached because the cap fires first.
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
  // Stake 10 at multiplier 100 is 1000 of exposure on a price of 1000, so profit is (price − 1000)
  // − 0.07 and the take profit of 5 sits at 1005.07.
  PlacementResult placed = s.place(buy(10, 100, 5), 0.07);
  ASSERT_TRUE(placed.contractId.is_string());
  EXPECT_TRUE(std::regex_match(placed.contractId.get<std::string>(), std::regex("123456[0-9]{3}")));
  EXPECT_EQ(placed.entryPrice, 1000);
  EXPECT_NEAR(*placed.tpPrice, 1005.07, 1e-9);
  EXPECT_FALSE(placed.slPrice.has_value());
  // A simulated placement reports no balance.
  EXPECT_FALSE(placed.balanceAfter.has_value());
  auto request = s.sockets.last().sentWith("proposal").at(0);
  // A Buy asks for MULTUP, and the commission request carries no limit_order even though a take
  // profit is set.
  EXPECT_EQ(request["contract_type"], "MULTUP");
  EXPECT_FALSE(request.contains("limit_order"));

  // Each symbol has one stored member holding its wallet, last price and contracts; an absent stop
  // loss is stored as 0.
  nlohmann::json member = s.stored()["BOOM500"];
  EXPECT_EQ(member["wallet"], "demo");
  EXPECT_EQ(member["lastKnownPrice"], 1000);
  EXPECT_EQ(member["contracts"][0], (nlohmann::json{{"id", placed.contractId},
                                                    {"wallet", "demo"},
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
  // Subscribing reports at once; at the entry price the profit is only the −0.07 commission.
  ASSERT_EQ(updates.size(), 1u);  // the current state at once
  EXPECT_EQ(updates[0]["profit"], -0.07);
  s.prices.set("BOOM500", 1005);
  // 1005 gives 5 − 0.07 = 4.93, still under the take profit.
  EXPECT_EQ(updates.back()["profit"], 4.93);
  EXPECT_EQ(updates.back()["is_sold"], false);
  s.prices.set("BOOM500", 1005);
  EXPECT_EQ(updates.size(), 3u);  // every evaluation calls back, changed or not
  // 1005.07 gives exactly 5.00, so the take profit closes the contract and the update says
  // is_sold.
  s.prices.set("BOOM500", 1005.07);
  EXPECT_EQ(updates.back(), (nlohmann::json{{"contract_id", placed.contractId}, {"profit", 5.0}, {"is_sold", true}}));
  nlohmann::json entry = s.stored()["BOOM500"]["contracts"][0];  // kept as it happened, until settled
  EXPECT_EQ(entry["closed"], true);
  EXPECT_EQ(entry["profit"], 5.0);
  // The initial report, two at 1005 and the close make four; a tick after the close adds none.
  s.prices.set("BOOM500", 900);
  EXPECT_EQ(updates.size(), 4u);  // closed: no more evaluations
  // A closed contract leaves the open list, but its final state stays readable until it is
  // settled.
  EXPECT_TRUE(s.engine.fetchOpenContractIds().result().value().empty());
  EXPECT_EQ(s.engine.fetchFinalContractState(placed.contractId).result().value()["profit"], 5.0);
  // Calls the unsubscribe that the subscription resolved to.
  watching.result().value()();
}

TEST(SimEngine, StakeCapAndAStopLossAboveTheStakeCloseAtMinusTheStake) {
  // Runs once with no stop loss and once with 15, more than the stake of 10.
  for (std::optional<double> sl : {std::optional<double>(), std::optional<double>(15)}) {
    Sim s;
    s.connect();
    s.prices.set("BOOM500", 1000);
    PlacementResult placed = s.place(buy(10, 100, std::nullopt, sl), 0.07);
    EXPECT_FALSE(placed.slPrice.has_value());  // a stop loss above the stake has no level: it is never reached
    nlohmann::json last;
    auto watching = s.engine.subscribeContractUpdates(placed.contractId, [&](const nlohmann::json& u) { last = u; });
    // 990.08 gives −9.92 − 0.07 = −9.99, one cent short of the cap.
    s.prices.set("BOOM500", 990.08);
    EXPECT_EQ(last["is_sold"], false);
    // 990.07 gives exactly −10.00, and 900 gives −100.07, which the cap limits to −10, so both
    // runs close at minus the stake.
    s.prices.set("BOOM500", sl ? 900 : 990.07);  // one tick straight past both limits
    EXPECT_EQ(last["profit"], -10.0);
    EXPECT_EQ(last["is_sold"], true);
  }
}

TEST(SimEngine, AStopLossUpToTheStakeHasItsLevel) {
  Sim s;
  s.connect();
  s.prices.set("BOOM500", 1000);
  // A stop loss of 10 on a stake of 10: solving (price − 1000) − 0.07 = −10 puts the level at
  // 990.07.
  PlacementResult placed = s.place(buy(10, 100, std::nullopt, 10), 0.07);
  ASSERT_TRUE(placed.slPrice.has_value());
  EXPECT_NEAR(*placed.slPrice, 990.07, 1e-9);
  // For a Sell the profit is (1000 − price) − 0.07, so a stop loss of 4 sits above entry at
  // 1003.93.
  PlacementResult sell = s.place(Order{"BOOM500", "Sell", 10, 100, "USD", {}, 4, "demo"}, 0.07);
  ASSERT_TRUE(sell.slPrice.has_value());
  EXPECT_NEAR(*sell.slPrice, 1003.93, 1e-9);
}

// No price is ever set for the first wait, so the preview and the placement both run into the 3000
// ms limit together.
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
  // A timed-out wait stops listening to the symbol.
  EXPECT_EQ(s.prices.listening("BOOM500"), 0u);

  auto later = s.engine.previewProposal(buy(10, 100));
  s.clock.advance(1500);
  // A zero price is ignored; the wait takes the next positive one and then unsubscribes.
  s.prices.set("BOOM500", 0);  // not a price
  s.prices.set("BOOM500", 2920.5);
  ASSERT_TRUE(later.done());
  EXPECT_EQ(later.result().value()["spot"], 2920.5);
  EXPECT_EQ(s.prices.listening("BOOM500"), 0u);
}

TEST(SimEngine, CommissionEstimateIsCachedForFourSeconds) {
  Sim s;
  // The broker is connected, so placement asks for a commission and waits for it.
  FakeSocket& socket = s.connect();
  s.prices.set("BOOM500", 1000);
  auto first = s.engine.placeMultiplierContract(buy(100, 100));
  // The answer is awaited for 5000 ms: at 4999 placement is still open, and at 5000 it falls back
  // to the estimate.
  s.clock.advance(4999);
  EXPECT_FALSE(first.done());
  s.clock.advance(1);  // the broker never answered
  ASSERT_TRUE(first.done());
  nlohmann::json update;
  auto w1 = s.engine.subscribeContractUpdates(first.result().value().contractId,
                                              [&](const nlohmann::json& u) { update = u; });
  // The estimate for a stake of 100 is 0.65, seen here as the profit at entry.
  EXPECT_EQ(update["profit"], -0.65);

  // Now 4000 ms after the estimate was taken, an identical order reuses it without asking the
  // broker.
  s.clock.advance(4000);
  PlacementResult second = s.place(buy(100, 100));  // same key within 4 s: no request
  EXPECT_EQ(socket.sentWith("proposal").size(), 1u);
  auto w2 = s.engine.subscribeContractUpdates(second.contractId, [&](const nlohmann::json& u) { update = u; });
  EXPECT_EQ(update["profit"], -0.65);

  // One millisecond past four seconds the cached value has expired, and a second request goes out.
  s.clock.advance(1);
  auto third = s.engine.placeMultiplierContract(buy(100, 100));
  EXPECT_EQ(socket.sentWith("proposal").size(), 2u);
  // A non-numeric commission is not used; the estimate applies and placement completes.
  socket.reply("proposal", {{"proposal", {{"commission", "n/a"}}}});  // unusable: the estimate again
  ASSERT_TRUE(third.done());

  // A Sim that never connects sends no request and still gets the 0.65 estimate.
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

  // Keeps the synthetic market ticking so that CRASH500 has a latest price before placement.
  auto warm = market.simSubscribeTicks("CRASH500", [](double, int64_t, int64_t) {});
  clock.advance(3000);
  const double atStart = *market.simLatestPrice("CRASH500");
  Order order{"CRASH500", "Sell", 10, 100, "USD", {}, {}, "demo"};
  auto placing = engine.placeMultiplierContract(order);
  // The broker never answers, and the 5000 ms commission wait lets the market move on.
  clock.advance(5000);
  ASSERT_TRUE(placing.done());
  const PlacementResult& placed = placing.result().value();
  // The entry is the price at the moment of placement, not the price after the wait.
  EXPECT_EQ(placed.entryPrice, atStart);
  const double now = *market.simLatestPrice("CRASH500");
  ASSERT_NE(now, atStart);
  nlohmann::json update;
  auto watching = engine.subscribeContractUpdates(placed.contractId, [&](const nlohmann::json& u) { update = u; });
  // Sell profit is stake × multiplier / entry × (entry − now) − 0.07, rounded to cents, then
  // passed through decideClose with no limits so that only the stake cap can apply.
  const double expected = decideClose(roundCents(10 * 100 / atStart * (atStart - now) - 0.07), 0, 0, 10).profit;
  EXPECT_EQ(update["profit"], expected);  // 0.07: the estimate for a stake of 10
  // Ends the warm-up subscription.
  warm();
}

TEST(SimEngine, SellClosesOnceAndAClosedContractSendsNothing) {
  Sim s;
  s.prices.set("BOOM500", 1000);
  PlacementResult placed = s.place(buy(10, 100));
  std::vector<nlohmann::json> updates;
  auto watching =
      s.engine.subscribeContractUpdates(placed.contractId, [&](const nlohmann::json& u) { updates.push_back(u); });
  // With no broker connected the estimate is 0.07, so 3 − 0.07 = 2.93.
  s.prices.set("BOOM500", 1003);
  auto sold = s.engine.sellContract(placed.contractId);
  ASSERT_TRUE(sold.result().ok());
  // A simulated sale returns no broker result; the close arrives through the update instead.
  EXPECT_FALSE(sold.result().value().has_value());
  EXPECT_EQ(updates.back(), (nlohmann::json{{"contract_id", placed.contractId}, {"profit", 2.93}, {"is_sold", true}}));
  const size_t count = updates.size();
  // Selling an already-sold or unknown id succeeds and does nothing.
  auto again = s.engine.sellContract(placed.contractId);
  EXPECT_TRUE(again.result().ok());
  EXPECT_FALSE(s.engine.sellContract("12345").result().value().has_value());
  // A closed contract gets no more updates however far the price moves.
  s.prices.set("BOOM500", 1100);
  EXPECT_EQ(updates.size(), count);
  EXPECT_TRUE(s.engine.fetchFinalContractState("12345").result().value().is_null());
  bool called = false;
  // An unknown id never calls back but still resolves to an unsubscribe.
  auto unknown = s.engine.subscribeContractUpdates("12345", [&](const nlohmann::json&) { called = true; });
  EXPECT_FALSE(called);
  unknown.result().value()();
}

TEST(SimEngine, SettlementBooksKnownIdsOnceAndKeepsEverythingWhenItFails) {
  Sim s;
  s.prices.set("BOOM500", 1000);
  s.prices.set("CRASH500", 2000);
  PlacementResult a = s.place(buy(10, 100));
  // A second contract, on another symbol and for the real wallet, stays open throughout.
  PlacementResult b = s.place(Order{"CRASH500", "Sell", 5, 200, "USD", {}, {}, "real"});
  // The demo Buy is sold at 1002: 2 − 0.07 = 1.93.
  s.prices.set("BOOM500", 1002);
  ASSERT_TRUE(s.engine.sellContract(a.contractId).done());

  // Ids that match no closed contract are dropped; with nothing left no request is made and the
  // result is null.
  auto none = s.engine.settleClosedContracts("demo", {"999", "1000"});
  EXPECT_TRUE(none.result().value().is_null());
  EXPECT_TRUE(s.http.requests.empty());

  // A failed settlement returns the service's status and keeps the contract both in memory and in
  // the store.
  s.settleStatus = 503;
  auto failed = s.engine.settleClosedContracts("demo", {a.contractId, "999"});
  ASSERT_FALSE(failed.result().ok());
  EXPECT_EQ(failed.result().error().status, 503);
  EXPECT_FALSE(s.engine.fetchFinalContractState(a.contractId).result().value().is_null());
  EXPECT_EQ(s.stored()["BOOM500"]["contracts"].size(), 1u);

  s.settleStatus = 200;
  // Only the known closed id is sent; 999 is left out of the POST body.
  auto settled = s.engine.settleClosedContracts("demo", {a.contractId, "999"});
  ASSERT_TRUE(settled.result().ok());
  EXPECT_EQ(settled.result().value(), simAccount());
  const HttpRequest& call = s.http.requests.back();
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.url, "https://service.test/api/sim/settle");
  EXPECT_EQ(
      nlohmann::json::parse(call.body),
      (nlohmann::json{{"wallet", "demo"}, {"results", {{{"local_contract_id", a.contractId}, {"profit", 1.93}}}}}));
  // After success the contract is forgotten and the symbol's listener and stored member go, while
  // the other symbol's member is untouched.
  EXPECT_TRUE(s.engine.fetchFinalContractState(a.contractId).result().value().is_null());
  EXPECT_EQ(s.prices.listening("BOOM500"), 0u);
  EXPECT_FALSE(s.stored().contains("BOOM500"));
  EXPECT_EQ(s.stored()["CRASH500"]["wallet"], "real");
  // Settling the same id again finds nothing and returns null.
  EXPECT_TRUE(s.engine.settleClosedContracts("demo", {a.contractId}).result().value().is_null());
}

TEST(SimEngine, LastKnownPriceIsWrittenAtMostEveryTwoSecondsPerSymbol) {
  Sim s;
  s.prices.set("BOOM500", 1000);
  s.place(buy(10, 100));
  // The first tick after placement writes at once.
  s.prices.set("BOOM500", 1001);  // the first offer writes
  EXPECT_EQ(s.stored()["BOOM500"]["lastKnownPrice"], 1001);
  // Within 2000 ms of that write, later prices are not stored.
  s.clock.advance(1999);
  s.prices.set("BOOM500", 1002);
  EXPECT_EQ(s.stored()["BOOM500"]["lastKnownPrice"], 1001);
  // At 2000 ms the next tick writes, with the current clock as its time.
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
  // Hand-written sessions: each member has a wallet, a last known price or none, and its
  // contracts.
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
  // The service fails only the call carrying contract 31, the BOOM1000 member.
  s.http.answer = [](const HttpRequest& request) -> Result<HttpResponse> {
    auto body = nlohmann::json::parse(request.body);
    if (body["results"][0]["local_contract_id"] == "31") return HttpResponse{500, "{}"};
    return HttpResponse{200, nlohmann::json{{"sim_account", simAccount()}}.dump()};
  };
  // Each member is judged at its own last price: the CRASH500 Sell gives 5 × 200 / 2000 × (2000 −
  // 1990) − 0.03 = 4.97, and the BOOM500 Buy loses 100 and is capped at −10. The failed BOOM1000
  // call is not counted, so two contracts give 4.97 − 10 = −5.03.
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
  // A failed member stays stored for the next start; settled and empty members are removed.
  nlohmann::json left = s.stored();
  EXPECT_EQ(left.size(), 1u);  // only the member whose settlement failed
  EXPECT_TRUE(left.contains("BOOM1000"));

  s.http.requests.clear();
  s.http.answer = nullptr;
  // The second pass, with the failed member still stored and the answer cleared, returns null
  // rather than counts.
  auto nothing = s.engine.reconcileOfflineSimSessions();
  EXPECT_TRUE(nothing.result().value().is_null());
}

// A contract that closed but was never settled (the settlement failed, or the
// program stopped first) is booked at the next start at the profit it closed with,
// whatever the last price says by then.
TEST(SimEngine, AClosedButUnsettledContractIsBookedAtItsFinalProfit) {
  struct Case {
    const char* how;
    double lastPrice;  // where the price went after the close
    double wouldBe;    // what judging at that price would book
  } cases[] = {{"fell back", 995, -5.07}, {"fell through the stake", 980, -10.0}};
  for (const Case& c : cases) {
    // This store carries the session JSON from the first run into the restarted ones.
    SessionStore store;  // outlives both runs
    std::string id;
    {
      Sim s;
      s.connect();
      s.prices.set("BOOM500", 1000);
      id = s.place(buy(10, 100, 5), 0.07).contractId.get<std::string>();
      s.prices.set("BOOM500", 1005.07);  // take profit: 5.00
      // The close at 5.00 is recorded, but its settlement fails, so the closed entry stays stored.
      s.settleStatus = 503;
      EXPECT_FALSE(s.engine.settleClosedContracts("demo", {id}).result().ok()) << c.how;
      // Waiting one write interval lets the next tick store the later price even though the
      // contract is closed.
      s.clock.advance(kLastPriceWriteIntervalMs);
      s.prices.set("BOOM500", c.lastPrice);
      ASSERT_EQ(s.stored()["BOOM500"]["lastKnownPrice"], c.lastPrice) << c.how;
      ASSERT_TRUE(store.writeJson(kActiveSimSessionsKey, s.stored()).ok());
    }  // the program stops

    // The restart books the recorded 5.00 whatever the stored last price is.
    Sim restarted;
    ASSERT_TRUE(restarted.store.writeJson(kActiveSimSessionsKey, store.readJson(kActiveSimSessionsKey, {})).ok());
    auto reconciled = restarted.engine.reconcileOfflineSimSessions();
    ASSERT_TRUE(reconciled.result().ok()) << c.how;
    EXPECT_EQ(reconciled.result().value(), (nlohmann::json{{"closedCount", 1}, {"closedPl", 5.0}})) << c.how;
    ASSERT_EQ(restarted.http.requests.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(restarted.http.requests[0].body)["results"],
              (nlohmann::json{{{"local_contract_id", id}, {"profit", 5.0}}}))
        << c.how;

    // The same entry, had it still been open, is judged at the last price.
    nlohmann::json open = store.readJson(kActiveSimSessionsKey, {});
    // Without the closed flag the entry counts as open and is judged at the last price: 995 gives
    // −5 − 0.07 = −5.07, and 980 gives −20.07, capped at −10.
    open["BOOM500"]["contracts"][0].erase("closed");
    Sim judged;
    ASSERT_TRUE(judged.store.writeJson(kActiveSimSessionsKey, open).ok());
    EXPECT_EQ(judged.engine.reconcileOfflineSimSessions().result().value()["closedPl"], c.wouldBe) << c.how;
  }
}

TEST(SimEngine, ASellIsStoredAsClosedAtItsProfit) {
  Sim s;
  s.prices.set("BOOM500", 1000);
  PlacementResult placed = s.place(buy(10, 100));
  // With no broker connected, 3 − 0.07 = 2.93 is stored as the closed profit.
  s.prices.set("BOOM500", 1003);
  ASSERT_TRUE(s.engine.sellContract(placed.contractId).done());
  nlohmann::json entry = s.stored()["BOOM500"]["contracts"][0];
  EXPECT_EQ(entry["closed"], true);
  EXPECT_EQ(entry["profit"], 2.93);
}

// One symbol traded for both simulated wallets (a "real" bot, then a "demo" batch):
// each stored contract is settled with the wallet it was placed for.
TEST(SimEngine, ReconciliationBooksEachContractToItsOwnWallet) {
  SessionStore store;
  std::string realId, demoId;
  {
    Sim s;
    s.prices.set("BOOM500", 1000);
    realId = s.place(Order{"BOOM500", "Buy", 10, 100, "USD", {}, {}, "real"}).contractId.get<std::string>();
    demoId = s.place(buy(5, 100)).contractId.get<std::string>();
    EXPECT_EQ(s.stored()["BOOM500"]["wallet"], "demo");  // the member's: the latest placement's
    ASSERT_TRUE(store.writeJson(kActiveSimSessionsKey, s.stored()).ok());
  }
  // Each wallet is settled in its own request. When the real one fails, only the demo contract is
  // counted, and the real contract stays stored with its wallet.
  struct Case {
    int failingStatusForReal;
    nlohmann::json expected;
    size_t left;  // contracts left stored
  } cases[] = {
      {200, {{"closedCount", 2}, {"closedPl", -0.1}}, 0},  // −0.07 and −0.03: the estimates
      {503, {{"closedCount", 1}, {"closedPl", -0.03}}, 1},
  };
  for (const Case& c : cases) {
    Sim restarted;
    ASSERT_TRUE(restarted.store.writeJson(kActiveSimSessionsKey, store.readJson(kActiveSimSessionsKey, {})).ok());
    std::map<std::string, std::vector<std::string>> booked;
    restarted.http.answer = [&](const HttpRequest& request) -> Result<HttpResponse> {
      auto body = nlohmann::json::parse(request.body);
      if (body["wallet"] == "real" && c.failingStatusForReal != 200) return HttpResponse{c.failingStatusForReal, "{}"};
      for (const auto& r : body["results"]) booked[body["wallet"]].push_back(r["local_contract_id"]);
      return HttpResponse{200, nlohmann::json{{"sim_account", simAccount()}}.dump()};
    };
    auto reconciled = restarted.engine.reconcileOfflineSimSessions();
    ASSERT_TRUE(reconciled.result().ok());
    EXPECT_EQ(reconciled.result().value(), c.expected);
    EXPECT_EQ(booked["demo"], std::vector<std::string>{demoId});
    EXPECT_EQ(booked["real"],
              c.failingStatusForReal == 200 ? std::vector<std::string>{realId} : std::vector<std::string>{});
    nlohmann::json left = restarted.stored();
    if (c.left == 0) {
      EXPECT_FALSE(left.contains("BOOM500"));
    } else {
      ASSERT_EQ(left["BOOM500"]["contracts"].size(), c.left);
      EXPECT_EQ(left["BOOM500"]["contracts"][0]["id"], realId);  // kept, with its wallet, for the next start
      EXPECT_EQ(left["BOOM500"]["contracts"][0]["wallet"], "real");
    }
  }
}

// Stored values are read with typed reads: a wrong-typed member is skipped or
// defaulted (and logged), and never stops the reconciliation of the rest.
TEST(SimEngine, WrongTypedStoredMembersDoNotStopReconciliation) {
  Sim s;
  nlohmann::json good = {{"id", "11"},         {"side", "Sell"},     {"stake", 5}, {"multiplier", 200},
                         {"entryPrice", 2000}, {"commission", 0.03}, {"tp", 0},    {"sl", 0}};
  // CRASH500 has a null wallet and BOOM500 a numeric one, and both are settled as demo. BOOM500's
  // string price is unusable, its numeric id 21 is sent as the string "21", and the unreadable
  // closed profit of 22 falls back to minus its commission. BOOM1000's string contracts and
  // CRASH1000's non-object member make no request.
  nlohmann::json stored = {
      {"CRASH500", {{"wallet", nullptr}, {"lastKnownPrice", 1990}, {"contracts", {good}}}},
      {"BOOM500",
       {{"wallet", 7},
        {"lastKnownPrice", "1001"},
        {"contracts",
         {{{"id", nullptr}, {"side", "Buy"}},                                           // no id: dropped
          "not an entry",                                                               // dropped
          {{"id", 21}, {"wallet", false}, {"stake", "ten"}, {"commission", 0.02}},      // defaults
          {{"id", "22"}, {"closed", true}, {"profit", "5"}, {"commission", 0.01}}}}}},  // profit unreadable
      {"BOOM1000", {{"wallet", "demo"}, {"contracts", "none"}}},
      {"CRASH1000", "not a member"},
  };
  ASSERT_TRUE(s.store.writeJson(kActiveSimSessionsKey, stored).ok());
  auto reconciled = s.engine.reconcileOfflineSimSessions();
  ASSERT_TRUE(reconciled.result().ok()) << reconciled.result().error().message;
  // 4.97 for the Sell; the others, with no usable price, lose their commission.
  EXPECT_EQ(reconciled.result().value(), (nlohmann::json{{"closedCount", 3}, {"closedPl", 4.94}}));
  ASSERT_EQ(s.http.requests.size(), 2u);
  std::map<std::string, nlohmann::json> sent;
  for (const auto& r : s.http.requests) {
    auto body = nlohmann::json::parse(r.body);
    sent[body["results"][0]["local_contract_id"]] = body;
  }
  EXPECT_EQ(sent["11"]["wallet"], "demo");
  EXPECT_EQ(sent["11"]["results"][0]["profit"], 4.97);
  EXPECT_EQ(sent["21"]["wallet"], "demo");
  EXPECT_EQ(sent["21"]["results"], (nlohmann::json{{{"local_contract_id", "21"}, {"profit", -0.02}},
                                                   {{"local_contract_id", "22"}, {"profit", -0.01}}}));
  EXPECT_EQ(s.stored(), nlohmann::json::object());  // everything settled or dropped
}

TEST(SimEngine, AnUpdateSkipsCallbacksRemovedEarlierInIt) {
  Sim s;
  s.prices.set("BOOM500", 1000);
  PlacementResult placed = s.place(buy(10, 100));
  int firstCalls = 0, secondCalls = 0;
  Unsubscribe second;
  // The first callback unsubscribes the second from inside an update.
  auto first = s.engine.subscribeContractUpdates(placed.contractId, [&](const nlohmann::json&) {
    ++firstCalls;
    second();
  });
  second = s.engine.subscribeContractUpdates(placed.contractId, [&](const nlohmann::json&) { ++secondCalls; })
               .result()
               .value();
  ASSERT_EQ(secondCalls, 1);  // its own first call
  s.prices.set("BOOM500", 1001);
  // The price update calls the first again, which removes the second before its turn, so the
  // second stays at one call.
  EXPECT_EQ(firstCalls, 2);
  EXPECT_EQ(secondCalls, 1);
  first.result().value()();
}

TEST(SimEngine, AnEngineGoneWithAContractOpenLeavesNoListener) {
  ScriptedPrices prices;
  prices.set("BOOM500", 1000);
  std::optional<Task<nlohmann::json>> waiting;
  {
    Peers p;
    SimEngine engine{p.clock, prices, p.ws, p.service, p.store};
    // CRASH500 has no price yet, so this preview waits.
    waiting = engine.previewProposal(Order{"CRASH500", "Sell", 10, 100, "USD", {}, {}, "demo"});
    auto placing = engine.placeMultiplierContract(buy(10, 100));
    ASSERT_TRUE(placing.done());
    EXPECT_EQ(prices.listening("BOOM500"), 1u);
  }
  // Destroying the engine removes its tick listener even with the contract still open.
  EXPECT_EQ(prices.listening("BOOM500"), 0u);
  // This tick reaches no engine.
  prices.set("BOOM500", 1001);
  // A price wait needs nothing of its engine: the first price still ends it, and it leaves.
  prices.set("CRASH500", 5000);
  ASSERT_TRUE(waiting->done());
  EXPECT_EQ(waiting->result().value()["spot"], 5000);
  EXPECT_EQ(prices.listening("CRASH500"), 0u);
}

}  // namespace
}  // namespace quillon
