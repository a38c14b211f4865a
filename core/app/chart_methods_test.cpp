/*
 * Tests the chart methods against a ChartStore backed by a store that counts its writes, so
 * "writes nothing" can be checked. The settings and drawings tests check round trips, the merging
 * of partial changes, and the keying of drawings by symbol and period. A table of bad inputs
 * checks that each one fails "InvalidArgs" with no write. A final test binds a chart through the
 * market methods, using a synthetic market, a fake websocket and a role getter, to check which
 * source the "account" choice resolves to.
 */
#include "core/app/chart_methods.h"

#include <gtest/gtest.h>

#include "core/app/market_methods.h"
#include "core/broker/fake_websocket.h"

namespace quillon {
namespace {

// A store that counts writes, so that "writes nothing" is observable.
class CountingStore final : public KeyValueStore {
 public:
  std::optional<std::string> get(const std::string& key) const override { return inner_.get(key); }
  Status set(const std::string& key, const std::string& value) override {
    ++writes;
    return inner_.set(key, value);
  }
  Status remove(const std::string& key) override {
    ++writes;
    return inner_.remove(key);
  }
  int writes = 0;

 private:
  SessionStore inner_;
};

struct Methods {
  CountingStore kv;
  ChartStore store{kv};
  BridgeMethods methods;
  Methods() { addChartMethods(methods, store); }
  // The chart methods answer at once, so the answer must already be done.
  Result<nlohmann::json> call(const std::string& name, const nlohmann::json& params) {
    auto answer = methods.call(name, params);
    EXPECT_TRUE(answer.done());
    return answer.result();
  }
};

// A smallest valid drawing: a text id, a text name and an array of points.
const nlohmann::json kLine = {
    {"id", "d1"},
    {"name", "segment"},
    {"points", nlohmann::json::array({{{"timestamp", 60000}, {"dataIndex", 3}, {"value", 2920.5}}})}};

TEST(ChartMethods, SettingsRoundTripAndAChangeKeepsTheOtherMembers) {
  Methods m;
  EXPECT_EQ(
      m.call("chart.settings", {}).value(),
      nlohmann::json(
          {{"indicators", nlohmann::json::array()}, {"autoDraw", false}, {"drawColor", "#4B8DFF"}, {"lineSize", 1}}));
  // The repeated "RSI" is dropped and the colour comes back in canonical case.
  auto changed = m.call("chart.setSettings", {{"indicators", {"RSI", "MA", "RSI"}}, {"drawColor", "#ff7cd1"}});
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed.value()["indicators"], nlohmann::json({"RSI", "MA"}));
  EXPECT_EQ(changed.value()["drawColor"], "#FF7CD1");
  // A later change of other members keeps the indicators and colour from before.
  ASSERT_TRUE(m.call("chart.setSettings", {{"autoDraw", true}, {"lineSize", 3}}).ok());
  EXPECT_EQ(
      m.call("chart.settings", {}).value(),
      nlohmann::json({{"indicators", {"RSI", "MA"}}, {"autoDraw", true}, {"drawColor", "#FF7CD1"}, {"lineSize", 3}}));
  // An empty array clears the indicators instead of being ignored.
  ASSERT_TRUE(m.call("chart.setSettings", {{"indicators", nlohmann::json::array()}}).ok());
  EXPECT_EQ(m.call("chart.settings", {}).value()["indicators"], nlohmann::json::array());
}

TEST(ChartMethods, DrawingsAreStoredUnderTheirSymbolAndPeriod) {
  Methods m;
  ASSERT_TRUE(m.call("chart.setDrawings",
                     {{"symbol", "BOOM500"}, {"period", "1m"}, {"drawings", nlohmann::json::array({kLine})}})
                  .ok());
  EXPECT_EQ(m.call("chart.drawings", {{"symbol", "BOOM500"}, {"period", "1m"}}).value(),
            nlohmann::json::array({kLine}));
  // The same symbol under another period has its own, empty list.
  EXPECT_EQ(m.call("chart.drawings", {{"symbol", "BOOM500"}, {"period", "5m"}}).value(), nlohmann::json::array());
  ASSERT_TRUE(
      m.call("chart.setDrawings", {{"symbol", "BOOM500"}, {"period", "1m"}, {"drawings", nlohmann::json::array()}})
          .ok());
  EXPECT_EQ(m.call("chart.drawings", {{"symbol", "BOOM500"}, {"period", "1m"}}).value(), nlohmann::json::array());
}

TEST(ChartMethods, EveryBadInputFailsAndWritesNothing) {
  const nlohmann::json place = {{"symbol", "BOOM500"}, {"period", "1m"}};
  // Builds params with a valid place, so only the drawings member is wrong.
  auto drawingsWith = [&](nlohmann::json drawings) {
    nlohmann::json params = place;
    params["drawings"] = std::move(drawings);
    return params;
  };
  struct Case {
    const char* method;
    nlohmann::json params;
  };
  const Case cases[] = {
      {"chart.setSettings", {{"indicators", "MA"}}},
      {"chart.setSettings", {{"indicators", {"MA", "VOL"}}}},
      {"chart.setSettings", {{"indicators", {"MA", 5}}}},
      {"chart.setSettings", {{"autoDraw", "1"}}},
      {"chart.setSettings", {{"drawColor", "#123456"}}},
      {"chart.setSettings", {{"drawColor", 0x4B8DFF}}},
      {"chart.setSettings", {{"lineSize", 0}}},
      {"chart.setSettings", {{"lineSize", 5}}},
      {"chart.setSettings", {{"lineSize", 2.5}}},
      {"chart.setSettings", {{"lineSize", "2"}}},
      // One bad member spoils the whole change: the good one is not written either.
      {"chart.setSettings", {{"autoDraw", true}, {"lineSize", 9}}},
      {"chart.drawings", {{"symbol", "BOOM501"}, {"period", "1m"}}},
      {"chart.drawings", {{"symbol", "BOOM500"}, {"period", "2m"}}},
      {"chart.drawings", {{"symbol", "BOOM500"}}},
      {"chart.setDrawings", {{"symbol", "EURUSD"}, {"period", "1m"}, {"drawings", nlohmann::json::array()}}},
      {"chart.setDrawings", {{"symbol", "BOOM500"}, {"period", "1d"}, {"drawings", nlohmann::json::array()}}},
      {"chart.setDrawings", place},
      {"chart.setDrawings", drawingsWith({{"id", "x"}})},  // an object, not a list
      {"chart.setDrawings", drawingsWith(nlohmann::json::array({kLine, 5}))},
      {"chart.setDrawings",
       drawingsWith(nlohmann::json::array({kLine, {{"name", "segment"}, {"points", nlohmann::json::array()}}}))},
      {"chart.setDrawings",
       drawingsWith(nlohmann::json::array({{{"id", 7}, {"name", "segment"}, {"points", nlohmann::json::array()}}}))},
      {"chart.setDrawings",
       drawingsWith(nlohmann::json::array({{{"id", "x"}, {"name", nullptr}, {"points", nlohmann::json::array()}}}))},
      {"chart.setDrawings",
       drawingsWith(nlohmann::json::array({{{"id", "x"}, {"name", "segment"}, {"points", "none"}}}))},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case, so writes counts that case alone.
    Methods m;
    auto answer = m.call(c.method, c.params);
    ASSERT_FALSE(answer.ok()) << c.method << " " << c.params;
    EXPECT_EQ(answer.error().code, "InvalidArgs") << c.method << " " << c.params;
    EXPECT_EQ(m.kv.writes, 0) << c.method << " " << c.params;
  }
}

struct Market {
  VirtualScheduler clock{1'000'000};
  SeededRandom random{7};
  SyntheticMarket sim{clock, random};
  FakeWebSocketFactory sockets;
  DerivWS ws{clock, sockets, {"wss://legacy", "wss://public"}};
  PriceFeed feed{clock, ws};
  StreamRegistry streams;
  BridgeMethods methods;
  std::vector<nlohmann::json> charts;
  std::optional<std::string> role;

  Market() {
    addMarketMethods(methods, MarketSources{sim, feed, [this] { return role; }}, streams,
                     [this](const std::string& event, const nlohmann::json& payload) {
                       if (event == "market://chart") charts.push_back(payload);
                     });
  }
  Result<nlohmann::json> bind(const std::string& subscription) {
    return methods
        .call("market.bindChart",
              {{"symbol", "BOOM500"}, {"granularity", 60}, {"source", "account"}, {"subscription", subscription}})
        .result();
  }
};

TEST(ChartBinding, TheAccountSourceIsTheSimulatorForADemoUserAndTheBrokerOtherwise) {
  Market m;
  // The public socket is connected and accepted, so a broker chart can send its history request.
  m.ws.connectPublic();
  FakeSocket& socket = m.sockets.last();
  socket.accept();

  m.role = "demo";
  // With the "demo" role, "account" resolves to the simulator.
  auto demo = m.bind("demo-chart");
  ASSERT_TRUE(demo.ok());
  EXPECT_EQ(demo.value(), nlohmann::json({{"source", "sim"}}));
  // The simulator sends its history of 200 candles at once as one "replace" payload, and nothing
  // is asked of the broker.
  ASSERT_EQ(m.charts.size(), 1u);  // the simulator's history at once
  EXPECT_EQ(m.charts[0]["kind"], "replace");
  EXPECT_EQ(m.charts[0]["candles"].size(), 200u);
  EXPECT_TRUE(socket.sentWith("ticks_history").empty());

  // Both the "user" role and no role resolve "account" to the broker.
  for (std::optional<std::string> role : {std::optional<std::string>("user"), std::optional<std::string>()}) {
    m.role = role;
    const std::string id = "chart-" + role.value_or("none");
    auto other = m.bind(id);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other.value(), nlohmann::json({{"source", "broker"}}));
  }
  // One ticks_history request for both charts shows that they share a stream.
  EXPECT_EQ(socket.sentWith("ticks_history").size(), 1u);  // the two broker charts share one candle stream
  // "account" is the chart binding's alone.
  EXPECT_EQ(
      m.methods.call("market.subscribeTicks", {{"symbol", "BOOM500"}, {"source", "account"}, {"subscription", "t"}})
          .result()
          .error()
          .code,
      "InvalidArgs");
}

}  // namespace
}  // namespace quillon
