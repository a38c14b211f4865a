/*
 * Tests PositionsView over real ManualSessions with a virtual clock, a fake engine, a fake broker
 * and a fake HTTP service, reading what it publishes from the StateHub. The Positions fixture
 * routes each source to one of its own members, so a test can change the account, the quote or the
 * sessions and then call refresh or the captured quote listener. state() runs the clock by zero
 * first, so the deferred publish happens before the latest state is read. The tests cover the
 * published figures, when historyVersion moves, and how the two methods check their arguments.
 */
#include "core/app/positions_methods.h"

#include <gtest/gtest.h>

#include "core/trading/fake_execution_engine.h"
#include "core/trading/fake_session_broker.h"
#include "core/util/fake_http_transport.h"

namespace quillon {
namespace {

// The positions view over real manual sessions on a fake engine, broker and service.
struct Positions {
  VirtualScheduler clock{1'700'000'000'000};
  FakeHttpTransport http;
  ServiceClient service{clock, http, "https://service.test/api", nullptr};
  SessionStore store;
  TradeRecords records{clock, store, &service};
  StateHub states{clock, [](const std::string&, const nlohmann::json&) {}};
  FakeSessionBroker broker;
  ScriptedRandom random;
  FakeExecutionEngine engine;
  nlohmann::json serviceList = nlohmann::json::array();
  std::unique_ptr<ManualSessions> sessions;
  PositionsAccount account{1000.0, "USD", false};
  std::optional<SelectedQuote> quote;
  std::vector<std::string> navs, selected;
  std::function<void()> quoteChanged;
  BridgeMethods methods;
  std::unique_ptr<PositionsView> view;

  Positions() {
    broker.balances["VRTC1"] = 1000;
    // Only a GET to the session log answers with serviceList; every other request gets an empty
    // object, so the tests control the service list completely.
    http.answer = [this](const HttpRequest& request) -> Result<HttpResponse> {
      if (request.url.find("/session/log") != std::string::npos && request.method == "GET") {
        return HttpResponse{200, nlohmann::json{{"sessions", serviceList}}.dump()};
      }
      return HttpResponse{200, "{}"};
    };
    service.useToken("service-token");
    view = std::make_unique<PositionsView>(
        PositionsSources{clock, records, states, [this] { return sessions.get(); }, [this] { return account; },
                         [this](const std::string& page) { navs.push_back(page); }, [this] { return quote; },
                         [this](const std::string& code) {
                           // Only these two codes are known, so viewChart with any other code
                           // records no selection.
                           if (code != "BOOM500" && code != "CRASH500") return false;
                           selected.push_back(code);
                           return true;
                         },
                         [this](std::function<void()> listener) {
                           // The fixture keeps a single listener; the Unsubscribe it returns
                           // clears that listener when the view drops its watch.
                           quoteChanged = std::move(listener);
                           return Unsubscribe([this] { quoteChanged = nullptr; });
                         }});
    view->addMethods(methods);
  }
  void startSessions() {
    sessions = std::make_unique<ManualSessions>(ManualSessionsDeps{clock, engine, nullptr, records, service, broker,
                                                                   random, [](const std::string&) {},
                                                                   [](const std::string&, const std::string&) {}});
    sessions->start();
    // Without this refresh the view would keep no watch on the new sessions.
    view->refresh();
  }
  void placeBatch(int count) {
    BatchOrder order;
    order.side = "Buy";
    order.symbolCode = "BOOM500";
    order.symbolLabel = "Boom 500";
    order.currency = "USD";
    order.stake = 5.80;
    order.multiplier = 100;
    order.count = count;
    order.limit = 1000;
    Task<int> placed = sessions->startBatch(order);
    // advance(0) runs the work the batch queued at the current time; after that the placement task
    // must be done.
    clock.advance(0);
    ASSERT_TRUE(placed.done());
  }
  nlohmann::json state() {
    // Publishes are deferred to a zero-delay timer, so the clock has to run before reading.
    clock.advance(0);
    return states.latest("positions");
  }
  Result<nlohmann::json> call(const std::string& name, const nlohmann::json& params) {
    Task<nlohmann::json> answer = methods.call(name, params);
    EXPECT_TRUE(answer.done());
    return answer.result();
  }
};

TEST(PositionsView, FollowsTheTradeListTheAccountAndTheSelectedPrice) {
  Positions p;
  EXPECT_EQ(p.state()["trades"].size(), 0u);
  EXPECT_EQ(p.state()["equity"], 1000.0);

  p.startSessions();
  p.placeBatch(2);
  p.engine.push(1001, -1.0, false);
  p.engine.push(1002, 0.5, false);
  nlohmann::json s = p.state();
  ASSERT_EQ(s["liveCount"], 2);
  // 999.5 is the balance of 1000 plus the two pushed amounts, -1.0 and 0.5. The margin of 11.6 is
  // two trades at a stake of 5.80 each.
  EXPECT_EQ(s["equity"], 999.5);
  EXPECT_EQ(s["margin"], 11.6);
  EXPECT_EQ(s["trades"][1]["pl"], 0.5);
  // No quote has been selected yet, so the current price is null.
  EXPECT_TRUE(s["trades"][0]["currentPrice"].is_null());

  // The selected price arrives; then the connection drops and the balance is lost.
  p.quote = SelectedQuote{"BOOM500", 1002.25};
  // Calling the captured listener is what schedules the republish with the new price.
  p.quoteChanged();
  EXPECT_EQ(p.state()["trades"][0]["currentPrice"], 1002.25);
  p.account = {std::nullopt, "USD", true};
  // Account changes have no watch of their own; refresh is what republishes them.
  p.view->refresh();
  s = p.state();
  EXPECT_EQ(s["offline"], true);
  EXPECT_TRUE(s["equity"].is_null());

  // The sessions stop (sign-out): nothing is listed any more.
  p.sessions.reset();
  // refresh drops the watches on the old sessions and, because the pointer changed, moves
  // historyVersion.
  p.view->refresh();
  EXPECT_EQ(p.state()["liveCount"], 0);
}

TEST(PositionsView, HistoryVersionMovesWithTheRecordsAndTheServiceListOnly) {
  Positions p;
  p.serviceList = {{{"time", 5}, {"symbol", "Crash 500"}, {"trades", 2}, {"result", 3}}};
  p.startSessions();
  const int64_t started = p.state()["historyVersion"];
  p.placeBatch(3);
  p.engine.push(1001, 1.0, false);
  EXPECT_EQ(p.state()["historyVersion"], started);  // prices and placements are not history

  p.engine.push(1001, 1.0, true);  // a history entry
  const int64_t afterClose = p.state()["historyVersion"];
  EXPECT_GT(afterClose, started);
  p.sessions->closeAllSessions();
  p.engine.push(1002, 0.0, true);
  p.engine.push(1003, 0.0, true);
  p.clock.advance(kSessionRecordDelayMs + kServiceListDelayMs);  // the session, then the service's list
  // The version must move at least twice more: once for the local session record and once for the
  // new service list.
  EXPECT_GE(p.state()["historyVersion"].get<int64_t>(), afterClose + 2);

  auto all = p.call("positions.history", {{"period", "all"}});
  ASSERT_TRUE(all.ok());
  // The local session is newer than the service's newest, so it leads; 3 trades + 2.
  ASSERT_EQ(all.value()["sessions"].size(), 2u);
  EXPECT_EQ(all.value()["sessions"][0]["trades"], 3);
  EXPECT_EQ(all.value()["summary"]["filled"], 5);
  // The summary balance is the account's 1000 as passed to historyView.
  EXPECT_EQ(all.value()["summary"]["balance"], 1000.0);
  EXPECT_EQ(all.value()["deals"].size(), 6u);
}

TEST(PositionsView, MethodsRefuseBadArgumentsAndViewChartSwitchesToTrade) {
  Positions p;
  for (const nlohmann::json& params :
       {nlohmann::json::object(), nlohmann::json{{"period", "year"}}, nlohmann::json{{"period", 7}}}) {
    auto answer = p.call("positions.history", params);
    ASSERT_FALSE(answer.ok()) << params;
    EXPECT_EQ(answer.error().code, "InvalidArgs") << params;
  }
  EXPECT_EQ(p.call("positions.viewChart", {{"symbolCode", 5}}).error().code, "InvalidArgs");
  // A non-text code fails before navigation, so no page change is recorded.
  EXPECT_TRUE(p.navs.empty());

  ASSERT_TRUE(p.call("positions.viewChart", {{"symbolCode", "CRASH500"}}).ok());
  ASSERT_TRUE(p.call("positions.viewChart", {{"symbolCode", "MOON1"}}).ok());
  EXPECT_EQ(p.selected, std::vector<std::string>{"CRASH500"});
  // The unknown code is not selected but still switches to the trade page, which gives two
  // navigations.
  EXPECT_EQ(p.navs, (std::vector<std::string>{"trade", "trade"}));
}

}  // namespace
}  // namespace quillon
