/*
 * Tests drive ClientCore only through its bridge methods, its public accessors and the fixture's
 * fakes (virtual clock, host, sockets, HTTP), and check what reaches the page through the two
 * outlets. States go through StateHub, which sends nothing until the VirtualScheduler runs due
 * work, so most tests call runDue or advance before reading them. Events reach the events outlet
 * as soon as they are emitted. One test checks that every registered method refuses arguments of
 * the wrong shape with "InvalidArgs" and that its case list covers every registered name.
 */
#include "core/app/client_core.h"

#include <gtest/gtest.h>

#include <set>

#include "core/app/fake_host_services.h"
#include "core/broker/fake_websocket.h"
#include "core/util/fake_http_transport.h"

namespace quillon {
namespace {

// The core is declared last, so it is destroyed before the clock, host and transports it was built
// with.
struct CoreFixture {
  VirtualScheduler clock;
  FakeHostServices host;
  FakeWebSocketFactory sockets;
  FakeHttpTransport http;
  std::vector<std::pair<std::string, nlohmann::json>> states;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::unique_ptr<ClientCore> core;

  CoreFixture() {
    // value() assumes the in-memory store opened; the store then moves into the core.
    auto store = LocalStore::open(":memory:");
    core = std::make_unique<ClientCore>(
        clock, host, ClientCore::Transports{sockets, http}, AppConfig::defaults(), std::move(store).value(),
        ClientCore::Outlets{
            [this](const std::string& name, const nlohmann::json& value) { states.emplace_back(name, value); },
            [this](const std::string& event, const nlohmann::json& payload) { events.emplace_back(event, payload); }});
  }
};

// Three publishes in one turn become two messages: "trade" is sent once, with its newest value 2,
// and only when the scheduler runs.
TEST(StateHub, CoalescesToOneMessagePerNamePerTurnWithTheNewestValue) {
  VirtualScheduler clock;
  std::vector<std::pair<std::string, nlohmann::json>> sent;
  StateHub hub(clock, [&](const std::string& name, const nlohmann::json& value) { sent.emplace_back(name, value); });
  hub.publish("trade", 1);
  hub.publish("bot", "a");
  hub.publish("trade", 2);
  EXPECT_TRUE(sent.empty());
  clock.runDue();
  // The expected order puts "bot" before "trade", although "trade" was published first.
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, nlohmann::json>>{{"bot", "a"}, {"trade", 2}}));
  hub.publish("trade", 3);
  clock.runDue();
  EXPECT_EQ(sent.back(), (std::pair<std::string, nlohmann::json>{"trade", 3}));
  // latest returns the newest value per name and null for a name never published.
  EXPECT_EQ(hub.latest("trade"), 3);
  EXPECT_EQ(hub.latest("nothing"), nullptr);
}

TEST(ClientCore, AnswersTheBridgeMethodsAndKeepsBrokerCallbacksFromThePage) {
  CoreFixture f;
  // runDue flushes the states that start publishes, so at least one has reached the outlet.
  f.core->start();
  f.clock.runDue();
  ASSERT_FALSE(f.states.empty());

  auto about = f.core->methods().call("core.about", {});
  ASSERT_TRUE(about.done() && about.result().ok());
  EXPECT_EQ(about.result().value()["version"], "0.3.0");
  EXPECT_EQ(about.result().value()["platform"], "linux");

  auto snapshot = f.core->methods().call("state.get", {{"name", "app"}});
  EXPECT_EQ(snapshot.result().value()["platform"], "linux");
  auto unknown = f.core->methods().call("nope.nothing", {});
  // An unregistered name gives an "UnknownMethod" error result rather than throwing.
  EXPECT_EQ(unknown.result().error().code, "UnknownMethod");

  // A sign-in callback link carrying a code goes through the host listener that start registered.
  f.host.deliver("deep-link://new-url", {"quillon://deriv-callback?code=secret9&state=s9"});
  f.clock.runDue();
  // The sign-in answer never reaches the page.
  for (const auto& [name, value] : f.states) EXPECT_EQ(value.dump().find("secret9"), std::string::npos) << name;
}

TEST(ClientCore, RecordsAndTradeSoundsReachThePage) {
  CoreFixture f;
  // start is never called here, yet records and trade sounds still reach the events outlet at
  // once, in call order and without a scheduler turn.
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
  // A missing symbol is refused with "InvalidArgs".
  EXPECT_EQ(f.core->methods().call("records.tradePrefs", {}).result().error().code, "InvalidArgs");
  // A missing prefs member is refused too, even with a valid symbol.
  EXPECT_EQ(f.core->methods().call("records.setTradePrefs", {{"symbol", "BOOM500"}}).result().error().code,
            "InvalidArgs");
}

TEST(ClientCore, StopsWatchingWhenDestroyed) {
  CoreFixture f;
  f.core->start();
  // start registers exactly two host listeners, and destroying the core removes both.
  EXPECT_EQ(f.host.listeners.size(), 2u);  // deep links and page reloads
  f.core.reset();
  EXPECT_TRUE(f.host.listeners.empty());
  // Delivering after destruction must not reach the destroyed core, since its listeners are gone.
  f.host.deliver("deep-link://new-url", {"quillon://deriv-callback?code=late"});
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// The core is built by hand so that only events are captured; states go to a no-op outlet.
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
  // Subscribing answers at once with the latest price under the page's own id, with seq 0.
  ASSERT_EQ(events.size(), 1u);  // the latest price at once
  EXPECT_EQ(events[0].first, "market://tick");
  EXPECT_EQ(events[0].second["subscription"], "t1");
  EXPECT_EQ(events[0].second["seq"], 0);
  auto again =
      core->methods().call("market.subscribeTicks", {{"symbol", "BOOM500"}, {"source", "sim"}, {"subscription", "t1"}});
  // A subscription id already in use is refused.
  EXPECT_FALSE(again.result().ok());
  // Without symbol and source the call is refused.
  EXPECT_FALSE(core->methods().call("market.subscribeTicks", {{"subscription", "t2"}}).result().ok());

  auto candles =
      core->methods().call("market.subscribeCandles",
                           {{"symbol", "CRASH500"}, {"granularity", 300}, {"source", "sim"}, {"subscription", "c1"}});
  ASSERT_TRUE(candles.result().ok());
  // The last event is a loading notice, and the event before it carries a message with a "candles"
  // member.
  EXPECT_EQ(events.back().first, "market://loading");
  EXPECT_EQ(events[events.size() - 2].second["message"].contains("candles"), true);

  // After one virtual second the candles arrive with the requested granularity of 300.
  clock.advance(1000);
  EXPECT_EQ(events.back().first, "market://candles");
  EXPECT_EQ(events.back().second["message"]["ohlc"]["granularity"], 300);
  const size_t before = events.size();
  // Leaving both ids stops both streams: three more virtual seconds add no events.
  EXPECT_TRUE(core->methods().call("market.leave", {{"subscription", "t1"}}).result().ok());
  EXPECT_TRUE(core->methods().call("market.leave", {{"subscription", "c1"}}).result().ok());
  clock.advance(3000);
  EXPECT_EQ(events.size(), before);
  EXPECT_TRUE(core->methods()
                  .call("market.latestPrice", {{"symbol", "BOOM500"}, {"source", "sim"}})
                  .result()
                  .value()
                  .is_number());
  // Without source "sim", latestPrice for the same symbol is null.
  EXPECT_TRUE(core->methods().call("market.latestPrice", {{"symbol", "BOOM500"}}).result().value().is_null());
  // Destroying the core here also covers any subscriptions still open.
  core.reset();  // leaves whatever is still open, then stops the market
}

// The fixture's core is replaced so this test can capture its own events.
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
  // Only the broker session opens a stream; here the public one stands in for it.
  EXPECT_TRUE(f.sockets.sockets.empty());
  f.core->broker().connectPublic();
  FakeSocket& socket = f.sockets.last();
  EXPECT_EQ(socket.url, AppConfig::defaults().derivPublicWsUrl);
  socket.accept();
  auto bound = f.core->methods().call("market.bindChart",
                                      {{"symbol", "BOOM500"}, {"granularity", 60}, {"subscription", "chart-1"}});
  ASSERT_TRUE(bound.result().ok());
  // The reply carries one candle and the stream id c1; the push that follows uses string numbers
  // for the same id.
  socket.reply("ticks_history", {{"candles", {{{"epoch", 60}, {"open", 1}, {"high", 2}, {"low", 0.5}, {"close", 1.5}}}},
                                 {"subscription", {{"id", "c1"}}}});
  socket.push({{"ohlc", {{"open_time", "120"}, {"open", "1.5"}, {"high", "2"}, {"low", "1"}, {"close", "1.75"}}},
               {"subscription", {{"id", "c1"}}}});
  std::vector<std::string> kinds;
  for (const auto& [event, payload] : events) {
    if (event == "market://chart") kinds.push_back(payload["kind"]);
  }
  // The history reply becomes a "replace" chart event and the pushed candle an "update" event, in
  // that order.
  EXPECT_EQ(kinds, (std::vector<std::string>{"replace", "update"}));
  EXPECT_TRUE(f.core->methods().call("market.leave", {{"subscription", "chart-1"}}).result().ok());
  // Leaving the chart sends exactly one "forget" for its stream.
  EXPECT_EQ(socket.sentWith("forget").size(), 1u);
  EXPECT_FALSE(f.core->methods()
                   .call("market.subscribeTicks", {{"symbol", "X"}, {"source", "moon"}, {"subscription", "z"}})
                   .result()
                   .ok());
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// Calls the page could make with arguments of the wrong shape. Each must answer
// "InvalidArgs" (never throw, never half-run), and every method is listed: one
// added without cases here fails the coverage check below.
TEST(ClientCore, EveryMethodAnswersWrongTypedAndNonObjectParamsWithAnError) {
  // A public connection is opened and accepted first, so methods that need a broker socket get
  // past that point to their argument checks.
  CoreFixture f;
  f.core->start();
  f.core->broker().connectPublic();
  f.sockets.last().accept();
  const BridgeMethods& methods = f.core->methods();

  // Null is not in this list; it is treated as empty params, as the core.about call at the end
  // shows.
  const nlohmann::json notObjects[] = {"text", 5, -1.5, true, nlohmann::json::array({1, "a"})};
  for (const std::string& name : methods.names()) {
    for (const nlohmann::json& params : notObjects) {
      auto answer = methods.call(name, params);
      // Every answer must already be done: a refusal must not wait on any scheduled work.
      ASSERT_TRUE(answer.done()) << name;
      ASSERT_FALSE(answer.result().ok()) << name << " " << params;
      EXPECT_EQ(answer.result().error().code, "InvalidArgs") << name << " " << params;
    }
  }

  struct Case {
    const char* method;
    nlohmann::json params;
  };
  // Each case gives one member a wrong type or value, such as granularity 61 or 1e300, the source
  // "moon", or a non-boolean flag.
  const Case wrong[] = {
      {"state.get", nlohmann::json::object()},
      {"state.get", {{"name", 5}}},
      {"records.tradePrefs", {{"symbol", 1}}},
      {"records.setTradePrefs", {{"symbol", "BOOM500"}, {"prefs", "lots=1"}}},
      {"records.setTradePrefs", {{"symbol", nullptr}, {"prefs", nlohmann::json::object()}}},
      {"market.subscribeTicks", {{"symbol", "BOOM500"}, {"source", 1}, {"subscription", "s"}}},
      {"market.subscribeTicks", {{"symbol", "BOOM500"}, {"source", "moon"}, {"subscription", "s"}}},
      {"market.subscribeTicks", {{"symbol", "BOOM500"}, {"subscription", 7}}},
      {"market.subscribeCandles", {{"symbol", "BOOM500"}, {"granularity", "60"}, {"subscription", "s"}}},
      {"market.subscribeCandles", {{"symbol", "BOOM500"}, {"granularity", 61}, {"subscription", "s"}}},
      {"market.subscribeCandles", {{"symbol", "BOOM500"}, {"granularity", 1e300}, {"subscription", "s"}}},
      {"market.subscribeCandles", {{"symbol", "BOOM500"}, {"source", 1}, {"subscription", "s"}}},
      {"market.bindChart", {{"symbol", "BOOM500"}, {"granularity", "60"}, {"subscription", "s"}}},
      {"market.bindChart", {{"symbol", {"BOOM500"}}, {"subscription", "s"}}},
      {"market.bindChart", {{"symbol", "BOOM500"}, {"source", "moon"}, {"subscription", "s"}}},
      {"market.latestPrice", {{"symbol", "BOOM500"}, {"source", false}}},
      {"chart.setSettings", {{"lineSize", "2"}}},
      {"chart.drawings", {{"symbol", "BOOM500"}, {"period", 1}}},
      {"chart.setDrawings", {{"symbol", "BOOM500"}, {"period", "1m"}, {"drawings", {5}}}},
      {"market.latestPrice", {{"symbol", 500}}},
      {"market.leave", {{"subscription", 3}}},
      {"app.openExternal", {{"url", 5}}},
      {"app.log", {{"message", "x"}, {"level", 3}}},
      {"serviceSession.login", {{"email", 1}, {"password", "pw"}}},
      {"serviceSession.register", {{"email", "a@b.c"}, {"firstName", true}, {"lastName", "B"}, {"password", "pw"}}},
      {"serviceSession.dismissBroadcast", {{"id", nullptr}}},
      {"serviceSession.setFavoriteSymbol", {{"symbol", 5}}},
      {"app.reportPage", {{"visible", 1}, {"focused", true}}},
      {"broker.setTheme", {{"theme", "blue"}}},
      {"broker.setAdvancedMode", {{"on", "1"}}},
      {"broker.setNav", {{"page", 3}}},
      {"broker.setPendingSymbol", {{"symbol", 500}}},
      {"broker.setAnyLiveSession", {{"active", nullptr}}},
      {"broker.switchAccount", {{"loginid", 1}}},
      {"broker.refreshBalance", nlohmann::json::object()},
      {"broker.setBalanceValue", {{"loginid", "CR1"}, {"balance", "12"}}},
      {"broker.toast", {{"msg", "hi"}, {"kind", "loud"}}},
      {"broker.toast", {{"msg", "hi"}, {"id", 1.5}}},
      {"broker.toast", {{"msg", "hi"}, {"persistent", "yes"}}},
      {"broker.dismissToast", {{"id", true}}},
      {"broker.completeLogin", {{"text", 5}}},
      {"frame.painted", {{"screen", 1}}},
      {"signals.subscribe", {{"sku", 5}}},
      {"signin.login", {{"email", 1}, {"password", "pw"}}},
      {"signin.login", {{"email", "a@b.c"}, {"password", "pw"}, {"remember", "yes"}}},
      {"signin.forgetEmail", {{"email", 5}}},
      {"account.forgotPassword", {{"email", nullptr}}},
      {"account.verifyResetCode", {{"email", "a@b.c"}, {"code", 123456}}},
      {"account.resetPassword", {{"password", 5}}},
      {"documents.get", {{"key", 5}}},
      {"documents.accept", {{"version", true}}},
      {"admin.viewAsUser", {{"email", 5}}},
      {"trade.closeTrade", {{"id", true}}},
      {"trade.closeTrade", {{"id", 1.5}}},
      {"trade.answerMidBatch", {{"close", "yes"}}},
      {"positions.history", {{"period", "year"}}},
      {"positions.history", {{"period", nullptr}}},
      {"positions.viewChart", {{"symbolCode", 500}}},
      {"trade.selectSymbol", {{"code", 5}}},
      {"trade.setField", {{"field", 5}, {"value", "1"}}},
      {"trade.setField", {{"field", "lots"}}},
      {"trade.setField", {{"field", "lots"}, {"value", 1}}},
      {"trade.quickLot", {{"lots", "0.10"}}},
      {"trade.setBreakdownOpen", {{"open", "1"}}},
      {"trade.place", {{"side", 1}}},
      {"support.setMuted", {{"muted", "1"}}},
      {"support.createConversation", {{"title", 5}}},
      {"support.renameConversation", {{"id", true}, {"title", "T"}}},
      {"support.send", {{"conversationId", 1}, {"body", "Hi"}, {"replyTo", 1.5}}},
      {"support.markRead", {{"conversationId", nullptr}}},
      {"reviews.submit", {{"rating", 4}, {"body", "Good"}, {"photo", {{"name", "a.png"}, {"data", 5}}}}},
      {"dashboard.telegramNudge", {{"choice", 3}}},
      {"bot.attach", {{"sku", "bot-zavu-vazidada"}, {"symbol", "BOOM500"}, {"sessionLimits", {{"limit", "x"}}}}},
  };
  // These names start the coverage set; the loop below adds every name used in the cases.
  std::set<std::string> covered = {
      // These read no member (or, for echoState, any value): wrong-typed members cannot be wrong.
      "core.about",
      "diagnostics.echoState",
      "records.tradeHistory",
      "records.sessions",
      "records.todaysSessions",
      "market.catalogue",
      "chart.settings",
      "app.openTelegram",
      "serviceSession.logout",
      "serviceSession.stopImpersonating",
      "broker.restoreSession",
      "broker.logout",
      "broker.disconnectDeriv",
      "broker.beginLogin",
      "broker.cancelLogin",
      "frame.retryTerms",
      "signals.open",
      "signals.close",
      "signals.retry",
      "bots.models",
      "signin.rememberedEmails",
      "account.cancelReset",
      "account.detectCountry",
      "trade.closeAll",
      "trade.switchUnit",
      "trade.confirm",
      "trade.cancelConfirm",
      "support.refreshConversations",
      "support.contacts",
      "reviews.open",
      "reviews.close",
      "updates.download",
      "updates.dismiss",
      "dashboard.openVideo",
      "bot.runnable",
      "bot.stop",
      "bot.resume",
      "bot.detach"};
  for (const Case& c : wrong) {
    covered.insert(c.method);
    auto answer = methods.call(c.method, c.params);
    ASSERT_TRUE(answer.done()) << c.method;
    ASSERT_FALSE(answer.result().ok()) << c.method << " " << c.params;
    EXPECT_EQ(answer.result().error().code, "InvalidArgs") << c.method << " " << c.params;
  }
  const auto names = methods.names();
  // A method registered without a case or a place in this set makes the two sets differ and fails
  // the test.
  EXPECT_EQ(covered, std::set<std::string>(names.begin(), names.end()));

  // A refused call left nothing behind: its subscription id is still free.
  EXPECT_TRUE(methods.call("market.subscribeCandles", {{"symbol", "BOOM500"}, {"subscription", "s"}}).result().ok());
  // Null params count as no arguments for a method that reads none.
  EXPECT_EQ(methods.call("core.about", nullptr).result().value()["version"], "0.3.0");
}

// params.at throws on the missing member; the call must turn that exception into an
// "InternalError" result.
TEST(BridgeMethods, AMethodThatThrowsAnswersAnInternalError) {
  BridgeMethods methods;
  methods.add("x.throws", [](const nlohmann::json& params) -> Task<nlohmann::json> {
    return readyTask(nlohmann::json(params.at("missing").get<int>()));
  });
  auto answer = methods.call("x.throws", nlohmann::json::object());
  ASSERT_TRUE(answer.done());
  EXPECT_EQ(answer.result().error().code, "InternalError");
}

// The tick stream must have emitted events before the reload, or the check below would prove
// nothing.
TEST(ClientCore, APageReloadLeavesEveryStreamTheOldPageHadOpen) {
  CoreFixture f;
  f.core->start();
  const nlohmann::json ticks = {{"symbol", "BOOM500"}, {"source", "sim"}, {"subscription", "ticks-1"}};
  ASSERT_TRUE(f.core->methods().call("market.subscribeTicks", ticks).result().ok());
  f.clock.advance(2000);
  ASSERT_FALSE(f.events.empty());

  // The reload event drops every subscription the old page opened.
  f.host.deliver("window://page-reloaded", nullptr);
  const size_t before = f.events.size();
  f.clock.advance(3000);
  // Three virtual seconds add no events after the reload.
  EXPECT_EQ(f.events.size(), before);  // the old page's stream is gone
  // The new page numbers its streams from the start again.
  EXPECT_TRUE(f.core->methods().call("market.subscribeTicks", ticks).result().ok());
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// No broker login is connected in this test, so only the local session state changes.
TEST(ClientCore, TheBrokerSessionIsAStateAndItsMethodsChangeIt) {
  CoreFixture f;
  f.core->start();
  const BridgeMethods& methods = f.core->methods();
  auto id = methods.call("broker.toast", {{"msg", "Saved"}, {"kind", "good"}});
  ASSERT_TRUE(id.result().ok());
  // Reusing the first toast's id replaces that toast, so the list keeps one entry; the second call
  // named no kind, so it becomes "info".
  EXPECT_TRUE(methods.call("broker.toast", {{"msg", "Again"}, {"id", id.result().value()}}).result().ok());
  ASSERT_TRUE(methods.call("broker.setTheme", {{"theme", "light"}}).result().ok());
  ASSERT_TRUE(methods.call("broker.setPendingSymbol", {{"symbol", "CRASH500"}}).result().ok());
  // A balance update without a balance value is accepted and ignored.
  ASSERT_TRUE(methods.call("broker.setBalanceValue", {{"loginid", "CR1"}}).result().ok());  // no value: ignored
  // Nothing is connected, so no login is in the list: nothing changes.
  ASSERT_TRUE(methods.call("broker.switchAccount", {{"loginid", "CR1"}}).result().ok());
  f.clock.runDue();
  const nlohmann::json state = f.core->states().latest("brokerSession");
  EXPECT_EQ(state["theme"], "light");
  // The Trade screen takes the pending symbol at once.
  EXPECT_TRUE(state["pendingSymbol"].is_null());
  EXPECT_EQ(f.core->tradeScreen().desk().selectedSymbol(), "CRASH500");
  EXPECT_TRUE(state["balances"].empty());
  EXPECT_TRUE(state["activeLogin"].is_null());
  ASSERT_EQ(state["toasts"].size(), 1u);
  EXPECT_EQ(state["toasts"][0],
            (nlohmann::json{{"id", id.result().value()}, {"msg", "Again"}, {"kind", "info"}, {"sound", false}}));
  // The chosen theme is also stored under "quillon_theme".
  EXPECT_EQ(f.core->localStore().get("quillon_theme"), "light");
  EXPECT_TRUE(f.sockets.sockets.empty());  // only a connected login opens a stream
  auto bad = methods.call("broker.setNav", nlohmann::json::object());
  ASSERT_FALSE(bad.result().ok());
  // The error message names the missing member "page".
  EXPECT_NE(bad.result().error().message.find("page"), std::string::npos);
}

TEST(ClientCore, ManualSessionsRunWhileTheMainFrameShowsASignedInUserWithALogin) {
  CoreFixture f;
  // Requests are routed by URL substring; any other path gets a reply with a null trigger.
  f.http.answer = [](const HttpRequest& request) -> Result<HttpResponse> {
    auto is = [&request](const char* path) { return request.url.find(path) != std::string::npos; };
    if (is("/auth/login")) {
      return HttpResponse{200, R"({"token":"tok","user":{"id":7,"name":"Dee","email":"d@q.l","role":"demo"}})"};
    }
    if (is("/account/status")) {
      return HttpResponse{200, R"({"status":"active","broadcasts":[],"sim_account":{"real_loginid":"SIMR1",)"
                               R"("real_balance":1000,"demo_loginid":"SIMD1","demo_balance":10000,"currency":"USD"}})"};
    }
    if (is("/session/log")) return HttpResponse{200, R"({"sessions":[{"symbol":"Boom 500","trades":2,"result":1}]})"};
    if (is("/documents")) return HttpResponse{200, R"({"key":"terms","version":3,"accepted":true})"};
    if (is("/bots/manifest")) {
      return HttpResponse{200, R"({"bots":[{"type":"bot","sku":"bot-vurizid-arodo","name":"Vurizid Arodo",)"
                               R"("strategy_type":"session_guard","params":{}}]})"};
    }
    return HttpResponse{200, R"({"trigger":null})"};
  };
  f.core->start();
  const BridgeMethods& methods = f.core->methods();
  // Before sign-in no manual sessions run, so closeAll answers "NotRunning".
  EXPECT_EQ(methods.call("trade.closeAll", nullptr).result().error().code, "NotRunning");
  ASSERT_TRUE(f.core->serviceSession().login("d@q.l", "pw").result().ok());
  f.clock.runDue();
  // Signing in as a "demo" user starts the simulated engine, and the session log is loaded from
  // "/session/log".
  EXPECT_EQ(f.core->states().latest("trade")["engine"], "simulated");  // a "demo" user's simulated login
  EXPECT_EQ(f.core->states().latest("sessionLog")[0]["trades"], 2);
  ASSERT_NE(f.core->tradeScreen().sessions(), nullptr);
  // With sessions running, the errors change: there is no batch question to answer, and id "1"
  // matches no open trade.
  EXPECT_EQ(methods.call("trade.answerMidBatch", {{"close", true}}).result().error().code, "NoQuestion");
  EXPECT_EQ(methods.call("trade.closeTrade", {{"id", "1"}}).result().error().code, "UnknownTrade");
  // The order form joins the state and takes the page's choices.
  EXPECT_EQ(f.core->states().latest("trade")["symbol"]["code"], "BOOM500");
  // An unknown symbol code is refused, and the desk keeps its current selection.
  EXPECT_EQ(methods.call("trade.selectSymbol", {{"code", "NOPE"}}).result().error().code, "UnknownSymbol");
  ASSERT_TRUE(methods.call("trade.selectSymbol", {{"code", "CRASH500"}}).result().ok());
  ASSERT_TRUE(methods.call("trade.setField", {{"field", "count"}, {"value", "3"}}).result().ok());
  f.clock.runDue();
  EXPECT_EQ(f.core->tradeScreen().desk().selectedSymbol(), "CRASH500");
  // The form field set through trade.setField shows up in the published state after the scheduler
  // turn.
  EXPECT_EQ(f.core->states().latest("trade")["form"]["count"], "3");
  EXPECT_TRUE(f.core->states().latest("trade")["demo"]);
  // Nothing was placed, so there is nothing to confirm.
  EXPECT_EQ(methods.call("trade.confirm", nullptr).result().error().code, "NothingToConfirm");
  auto attached = methods.call("bot.attach", {{"sku", "bot-vurizid-arodo"}, {"symbol", "BOOM500"}});
  f.clock.runDue();
  // The attach result is checked only after runDue, since attaching waits on scheduled work.
  ASSERT_TRUE(attached.done() && attached.result().ok()) << attached.result().error().message;
  ASSERT_NE(f.core->bots().runner(), nullptr);

  // Signing out stops the bot runner and the sessions and clears the engine, so placing an order
  // is refused again.
  ASSERT_TRUE(f.core->serviceSession().logout().done());
  f.clock.runDue();
  EXPECT_EQ(f.core->bots().runner(), nullptr);  // a bot never trades on for a user who left
  EXPECT_EQ(f.core->tradeScreen().sessions(), nullptr);
  EXPECT_TRUE(f.core->states().latest("trade")["engine"].is_null());
  EXPECT_EQ(methods.call("trade.place", {{"side", "Buy"}}).result().error().code, "NotRunning");
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

TEST(ClientCore, PublishesTheFrameAndLogsTheFirstPaintOfEachPageLoad) {
  CoreFixture f;
  f.core->start();
  f.clock.runDue();
  // No stored sign-in: the sign-in screen.
  EXPECT_EQ(f.core->states().latest("frame"),
            (nlohmann::json{{"screen", "signIn"}, {"main", nullptr}, {"termsError", nullptr}}));
  EXPECT_EQ(f.core->frameGate().screen(), "signIn");

  const BridgeMethods& methods = f.core->methods();
  // Stderr is captured to check the first-paint log lines.
  testing::internal::CaptureStderr();
  f.clock.advance(250);
  EXPECT_TRUE(methods.call("frame.painted", {{"screen", "signIn"}}).result().ok());
  // The second paint in the same page load is not logged.
  EXPECT_TRUE(methods.call("frame.painted", {{"screen", "main"}}).result().ok());  // not the first: not logged
  f.clock.advance(100);
  // After the reload the next paint is logged again; its 350 ms is 250 plus 100, counted from
  // start, not from the reload.
  f.host.deliver("window://page-reloaded", nullptr);
  EXPECT_TRUE(methods.call("frame.painted", {{"screen", "blank"}}).result().ok());
  // The page names a screen; it cannot put a line of its own into the log.
  EXPECT_EQ(methods.call("frame.painted", {{"screen", "main\n[Quillon] forged"}}).result().error().code, "InvalidArgs");
  EXPECT_EQ(methods.call("frame.painted", {}).result().error().code, "InvalidArgs");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[Frame] first paint: signIn after 250 ms\n[Frame] first paint: blank after 350 ms\n");

  // With no terms failure, retrying succeeds and does nothing.
  EXPECT_TRUE(methods.call("frame.retryTerms", {}).result().ok());  // nothing failed: nothing to do
}

}  // namespace
}  // namespace quillon
