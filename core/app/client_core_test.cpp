#include "core/app/client_core.h"

#include <gtest/gtest.h>

#include "core/app/fake_host_services.h"

namespace quillon {
namespace {

struct CoreFixture {
  VirtualScheduler clock;
  FakeHostServices host;
  std::vector<std::pair<std::string, nlohmann::json>> states;
  std::unique_ptr<ClientCore> core;

  CoreFixture() {
    auto store = LocalStore::open(":memory:");
    core = std::make_unique<ClientCore>(
        clock, host, AppConfig::defaults(), std::move(store).value(),
        ClientCore::Outlets{[this](const std::string& name, const nlohmann::json& value) {
                              states.emplace_back(name, value);
                            },
                            [](const std::string&, const nlohmann::json&) {}});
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
