#include "core/app/client_core.h"

#include <gtest/gtest.h>

#include "core/app/fake_host_services.h"
#include "core/broker/fake_websocket.h"
#include "core/service/fake_http_transport.h"

namespace quillon {
namespace {

struct CoreFixture {
  VirtualScheduler clock;
  FakeHostServices host;
  FakeWebSocketFactory sockets;
  FakeHttpTransport http;
  std::vector<std::pair<std::string, nlohmann::json>> states;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::unique_ptr<ClientCore> core;

  CoreFixture() {
    auto store = LocalStore::open(":memory:");
    core = std::make_unique<ClientCore>(
        clock, host, ClientCore::Transports{sockets, http}, AppConfig::defaults(), std::move(store).value(),
        ClientCore::Outlets{
            [this](const std::string& name, const nlohmann::json& value) { states.emplace_back(name, value); },
            [this](const std::string& event, const nlohmann::json& payload) { events.emplace_back(event, payload); }});
  }
};

TEST(StateHub, CoalescesToOneMessagePerNamePerTurnWithTheNewestValue) {
  VirtualScheduler clock;
  std::vector<std::pair<std::string, nlohmann::json>> sent;
  StateHub hub(clock, [&](const std::string& name, const nlohmann::json& value) { sent.emplace_back(name, value); });
  hub.publish("trade", 1);
  hub.publish("bot", "a");
  hub.publish("trade", 2);
  EXPECT_TRUE(sent.empty());
  clock.runDue();
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, nlohmann::json>>{{"bot", "a"}, {"trade", 2}}));
  hub.publish("trade", 3);
  clock.runDue();
  EXPECT_EQ(sent.back(), (std::pair<std::string, nlohmann::json>{"trade", 3}));
  EXPECT_EQ(hub.latest("trade"), 3);
  EXPECT_EQ(hub.latest("nothing"), nullptr);
}

TEST(ClientCore, AnswersTheBridgeMethodsAndPublishesTheBrokerCallback) {
  CoreFixture f;
  f.host.deepLink = {"quillon://deriv-callback?code=1&state=2"};
  f.core->start();
  f.clock.runDue();
  ASSERT_FALSE(f.states.empty());
  EXPECT_EQ(f.states.back().first, "app");
  EXPECT_EQ(f.states.back().second["brokerCallback"], "quillon://deriv-callback?code=1&state=2");

  auto about = f.core->methods().call("core.about", {});
  ASSERT_TRUE(about.done() && about.result().ok());
  EXPECT_EQ(about.result().value()["version"], "0.3.0");
  EXPECT_EQ(about.result().value()["platform"], "linux");

  auto snapshot = f.core->methods().call("state.get", {{"name", "app"}});
  EXPECT_EQ(snapshot.result().value()["platform"], "linux");
  auto unknown = f.core->methods().call("nope.nothing", {});
  EXPECT_EQ(unknown.result().error().code, "UnknownMethod");

  f.host.deliver("deep-link://new-url", {"quillon://deriv-callback?code=9"});
  f.clock.runDue();
  EXPECT_EQ(f.states.back().second["brokerCallback"], "quillon://deriv-callback?code=9");
}

TEST(ClientCore, RecordsAndTradeSoundsReachThePage) {
  CoreFixture f;
  f.core->records().recordClosedTrade({{"id", 7}, {"pl", 1.5}});
  f.core->records().recordSession({"Boom 500", 1, 1.5, std::nullopt, false, false, nullptr});
  f.core->playTradeSound("open");
  using Event = std::pair<std::string, nlohmann::json>;
  EXPECT_EQ(f.events, (std::vector<Event>{{"quillon-trade-history", nullptr},
                                          {"quillon-sessions", nullptr},
                                          {"trade://sound", {{"sound", "open"}}}}));
  EXPECT_EQ(f.core->methods().call("records.tradeHistory", {}).result().value()[0]["id"], 7);
  EXPECT_EQ(f.core->methods().call("records.todaysSessions", {}).result().value().size(), 1u);

  auto saved = f.core->methods().call("records.setTradePrefs", {{"symbol", "BOOM500"}, {"prefs", {{"lots", "0.5"}}}});
  ASSERT_TRUE(saved.result().ok());
  EXPECT_EQ(f.core->methods().call("records.tradePrefs", {{"symbol", "BOOM500"}}).result().value()["lots"], "0.5");
  EXPECT_EQ(f.core->methods().call("records.tradePrefs", {}).result().error().code, "InvalidArgs");
  EXPECT_EQ(f.core->methods().call("records.setTradePrefs", {{"symbol", "BOOM500"}}).result().error().code,
            "InvalidArgs");
}

TEST(ClientCore, StopsWatchingWhenDestroyed) {
  CoreFixture f;
  f.core->start();
  EXPECT_EQ(f.host.listeners.size(), 1u);
  f.core.reset();
  EXPECT_TRUE(f.host.listeners.empty());
  f.host.deliver("deep-link://new-url", {"quillon://deriv-callback?code=late"});
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

TEST(ClientCore, SimulatedStreamsReachThePageUnderTheirIdsUntilLeft) {
  VirtualScheduler clock;
  FakeHostServices host;
  FakeWebSocketFactory sockets;
  FakeHttpTransport http;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  auto core = std::make_unique<ClientCore>(
      clock, host, ClientCore::Transports{sockets, http}, AppConfig::defaults(),
      std::move(LocalStore::open(":memory:")).value(),
      ClientCore::Outlets{
          [](const std::string&, const nlohmann::json&) {},
          [&](const std::string& event, const nlohmann::json& payload) { events.emplace_back(event, payload); }});
  auto catalogue = core->methods().call("market.catalogue", {}).result().value();
  EXPECT_EQ(catalogue["symbols"].size(), 6u);
  EXPECT_EQ(catalogue["defaultSymbol"], "BOOM500");

  auto subscribed =
      core->methods().call("market.subscribeTicks", {{"symbol", "BOOM500"}, {"source", "sim"}, {"subscription", "t1"}});
  ASSERT_TRUE(subscribed.result().ok());
  ASSERT_EQ(events.size(), 1u);  // the latest price at once
  EXPECT_EQ(events[0].first, "market://tick");
  EXPECT_EQ(events[0].second["subscription"], "t1");
  EXPECT_EQ(events[0].second["seq"], 0);
  auto again =
      core->methods().call("market.subscribeTicks", {{"symbol", "BOOM500"}, {"source", "sim"}, {"subscription", "t1"}});
  EXPECT_FALSE(again.result().ok());
  EXPECT_FALSE(core->methods().call("market.subscribeTicks", {{"subscription", "t2"}}).result().ok());

  auto candles =
      core->methods().call("market.subscribeCandles",
                           {{"symbol", "CRASH500"}, {"granularity", 300}, {"source", "sim"}, {"subscription", "c1"}});
  ASSERT_TRUE(candles.result().ok());
  EXPECT_EQ(events.back().first, "market://loading");
  EXPECT_EQ(events[events.size() - 2].second["message"].contains("candles"), true);

  clock.advance(1000);
  EXPECT_EQ(events.back().first, "market://candles");
  EXPECT_EQ(events.back().second["message"]["ohlc"]["granularity"], 300);
  const size_t before = events.size();
  EXPECT_TRUE(core->methods().call("market.leave", {{"subscription", "t1"}}).result().ok());
  EXPECT_TRUE(core->methods().call("market.leave", {{"subscription", "c1"}}).result().ok());
  clock.advance(3000);
  EXPECT_EQ(events.size(), before);
  EXPECT_TRUE(core->methods()
                  .call("market.latestPrice", {{"symbol", "BOOM500"}, {"source", "sim"}})
                  .result()
                  .value()
                  .is_number());
  EXPECT_TRUE(core->methods().call("market.latestPrice", {{"symbol", "BOOM500"}}).result().value().is_null());
  core.reset();  // leaves whatever is still open, then stops the market
}

TEST(ClientCore, BrokerStreamsAndChartBindingsReachThePage) {
  CoreFixture f;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  f.core = std::make_unique<ClientCore>(
      f.clock, f.host, ClientCore::Transports{f.sockets, f.http}, AppConfig::defaults(),
      std::move(LocalStore::open(":memory:")).value(),
      ClientCore::Outlets{
          [](const std::string&, const nlohmann::json&) {},
          [&](const std::string& event, const nlohmann::json& payload) { events.emplace_back(event, payload); }});
  f.core->start();
  FakeSocket& socket = f.sockets.last();
  EXPECT_EQ(socket.url, AppConfig::defaults().derivPublicWsUrl);
  socket.accept();
  auto bound = f.core->methods().call("market.bindChart",
                                      {{"symbol", "BOOM500"}, {"granularity", 60}, {"subscription", "chart-1"}});
  ASSERT_TRUE(bound.result().ok());
  socket.reply("ticks_history", {{"candles", {{{"epoch", 60}, {"open", 1}, {"high", 2}, {"low", 0.5}, {"close", 1.5}}}},
                                 {"subscription", {{"id", "c1"}}}});
  socket.push({{"ohlc", {{"open_time", "120"}, {"open", "1.5"}, {"high", "2"}, {"low", "1"}, {"close", "1.75"}}},
               {"subscription", {{"id", "c1"}}}});
  std::vector<std::string> kinds;
  for (const auto& [event, payload] : events) {
    if (event == "market://chart") kinds.push_back(payload["kind"]);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"replace", "update"}));
  EXPECT_TRUE(f.core->methods().call("market.leave", {{"subscription", "chart-1"}}).result().ok());
  EXPECT_EQ(socket.sentWith("forget").size(), 1u);
  EXPECT_FALSE(f.core->methods()
                   .call("market.subscribeTicks", {{"symbol", "X"}, {"source", "moon"}, {"subscription", "z"}})
                   .result()
                   .ok());
}

}  // namespace
}  // namespace quillon
