/*
 * Exercises the Signals and bot-model bridge methods through a whole ClientCore, built over a fake
 * host, fake sockets and a fake service transport with a hand-driven virtual clock. Each call runs
 * the clock's due work so the answer and the published snapshots settle before the checks. The
 * tests then read the published "signals" state, the URLs handed to the host and the requests the
 * fake transport recorded.
 */
#include "core/app/signals_methods.h"

#include <gtest/gtest.h>

#include "core/app/client_core.h"
#include "core/app/fake_host_services.h"
#include "core/broker/fake_websocket.h"
#include "core/service/fake_service_transport.h"

namespace quillon {
namespace {

// The whole core over a fake host and a fake service, signed in.
struct Core {
  // Nothing scheduled runs until runDue or advance is called, so each test decides when polls and
  // flushes happen.
  VirtualScheduler clock;
  FakeHostServices host;
  FakeWebSocketFactory sockets;
  FakeServiceTransport http;
  std::vector<std::string> opened;
  std::unique_ptr<ClientCore> core;

  Core() {
    // Every secure-store read answers with a token, which the core finds at start.
    host.commands["secure_store_get"] = [](const nlohmann::json&) -> Result<nlohmann::json> {
      return nlohmann::json{{"value", "tok-1"}};
    };
    // Records each URL the core asks the host to open, so the subscribe test can see the link
    // leave through the host.
    host.commands["open_external_url"] = [this](const nlohmann::json& args) -> Result<nlohmann::json> {
      opened.push_back(textAt(args, "url").value_or(""));
      return nlohmann::json(nullptr);
    };
    const nlohmann::json user = {{"id", 7}, {"name", "Trader"}, {"email", "trader@q.test"}, {"role", "user"}};
    http.answerWith("/account/status", 200, {{"status", "active"}, {"user", user}});
    http.answerWith("/meta/version", 200, {{"config_version", 2}});
    http.answerWith("/presence/beat", 200, nullptr);
    // Two bots: the first has no icon and no signals_per_day. The open test expects the board to
    // list only the second, and a subscribe for the first to be refused.
    http.answerWith("/bots/manifest", 200,
                    {{"bots",
                      {{{"type", "bot"}, {"sku", "bot-zavu-vazidada"}, {"name", "Zavu Vazidada"}},
                       {{"type", "bot"},
                        {"sku", "bot-boom-spike"},
                        {"name", "Boom Spike"},
                        {"icon", "ti-trending-up"},
                        {"signals_per_day", 8}}}}});
    http.answerWith("/telegram/subscriptions", 200, {{"subscribed", nlohmann::json::array()}});
    http.answerWith("/telegram/subscribe", 200, {{"deep_link", "https://t.me/q_bot?start=boom-7"}});

    // The user is cached in the in-memory store before the core takes ownership of it.
    auto local = std::move(LocalStore::open(":memory:")).value();
    (void)local->set("quillon_user", user.dump());
    AppConfig config = AppConfig::defaults();
    config.serviceBaseUrl = FakeServiceTransport::kBase;
    core = std::make_unique<ClientCore>(clock, host, ClientCore::Transports{sockets, http}, config, std::move(local),
                                        ClientCore::Outlets{[](const std::string&, const nlohmann::json&) {},
                                                            [](const std::string&, const nlohmann::json&) {}});
    // Running due work after start lets the startup requests answer before any test begins.
    core->start();
    clock.runDue();
  }
  Result<nlohmann::json> call(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
    // The answer may wait on fake requests that only finish when the clock runs. The done check
    // reports a call that is still pending.
    auto answer = core->methods().call(method, params);
    clock.runDue();
    EXPECT_TRUE(answer.done()) << method;
    return answer.result();
  }
  nlohmann::json signals() const { return core->states().latest("signals"); }
};

TEST(SignalsBridge, OpenSubscribeAndCloseThroughTheCore) {
  Core c;
  // The snapshot already exists before the page opens the screen.
  EXPECT_EQ(c.signals()["status"], "notLoaded");
  ASSERT_TRUE(c.call("signals.open").ok());
  const nlohmann::json shown = c.signals();
  EXPECT_EQ(shown["status"], "loaded");
  ASSERT_EQ(shown["robots"].size(), 1u);
  EXPECT_EQ(shown["robots"][0]["icon"], "ti-trending-up");
  EXPECT_EQ(shown["robots"][0]["signalsPerDay"], 8);

  // The link leaves through the host's opener, as the page's links do.
  ASSERT_TRUE(c.call("signals.subscribe", {{"sku", "bot-boom-spike"}}).ok());
  EXPECT_EQ(c.opened, std::vector<std::string>{"https://t.me/q_bot?start=boom-7"});
  EXPECT_EQ(c.signals()["controls"]["bot-boom-spike"]["state"], "polling");
  // The subscribe request names the robot as bot_sku, not sku.
  EXPECT_EQ(FakeServiceTransport::bodyOf(c.http.sentTo("/telegram/subscribe").back()),
            (nlohmann::json{{"bot_sku", "bot-boom-spike"}}));

  // A numeric sku fails the text check. The unlisted first bot fails the board's check. Both
  // report InvalidArgs.
  auto wrong = c.call("signals.subscribe", {{"sku", 5}});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().code, "InvalidArgs");
  EXPECT_EQ(c.call("signals.subscribe", {{"sku", "bot-zavu-vazidada"}}).error().code, "InvalidArgs");

  ASSERT_TRUE(c.call("signals.close").ok());
  // After close, thirty seconds of clock time must send no further subscription polls.
  const size_t asked = c.http.sentTo("/telegram/subscriptions").size();
  c.clock.advance(30'000);
  EXPECT_EQ(c.http.sentTo("/telegram/subscriptions").size(), asked);
  // Closing also empties the robot list.
  EXPECT_EQ(c.signals()["robots"], nlohmann::json::array());
}

TEST(SignalsBridge, ARiseOfTheSessionsConfigurationVersionReloadsAnOpenBoard) {
  Core c;
  ASSERT_TRUE(c.call("signals.open").ok());
  ASSERT_EQ(c.http.sentTo("/bots/manifest").size(), 1u);
  // Raising the configuration version and letting one config poll pass makes an open board fetch
  // the manifest again.
  c.http.answerWith("/meta/version", 200, {{"config_version", 3}});
  c.clock.advance(ServiceSession::kConfigPollMs);
  EXPECT_EQ(c.http.sentTo("/bots/manifest").size(), 2u);

  ASSERT_TRUE(c.call("signals.close").ok());
  // Once the board is closed, a further rise fetches nothing.
  c.http.answerWith("/meta/version", 200, {{"config_version", 4}});
  c.clock.advance(ServiceSession::kConfigPollMs);
  EXPECT_EQ(c.http.sentTo("/bots/manifest").size(), 2u);
}

TEST(SignalsBridge, BotModelsCarryWhatAFormNeeds) {
  Core c;
  auto models = c.call("bots.models");
  ASSERT_TRUE(models.ok());
  // The first of the four models is vizu_recovery.
  ASSERT_EQ(models.value().size(), 4u);
  const nlohmann::json& vizu = models.value()[0];
  EXPECT_EQ(vizu["type"], "vizu_recovery");
  // A param with no minimum carries an explicit null.
  EXPECT_EQ(vizu["params"][0], (nlohmann::json{{"name", "direction"},
                                               {"label", "Trade direction (\"auto\" trades with the spike)"},
                                               {"kind", "enum"},
                                               {"minimum", nullptr},
                                               {"choices", {"auto", "up", "down"}},
                                               {"default", "auto"}}));
  EXPECT_EQ(vizu["params"][6]["name"], "stakeMultiplier");
  EXPECT_EQ(vizu["params"][6]["minimum"], 1.01);
  // A default may be an array, as in the last model's first param.
  EXPECT_EQ(models.value()[3]["params"][0]["default"],
            (nlohmann::json{"BOOM500", "BOOM1000", "CRASH500", "CRASH1000"}));
}

}  // namespace
}  // namespace quillon
