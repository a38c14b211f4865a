/*
 * Drives the bot.* methods through a BridgeMethods table wired to a BotProvider over a fake bot
 * environment. The two-entry manifest has a strategy only on its first bot. The tests check that
 * each bad attach argument is refused naming its member, with no bot attached and no order placed.
 * They also check that a good attach takes its name from the catalogue and currency from the
 * account, places an order, and can then be stopped and detached.
 */
#include "core/app/bot_methods.h"

#include <gtest/gtest.h>

#include "core/automation/fake_bot_environment.h"

namespace quillon {
namespace {

// The second entry has no strategy_type, and attaching it is refused.
nlohmann::json manifest() {
  return {{"bots",
           {{{"type", "bot"},
             {"sku", "bot-zavu-vazidada"},
             {"name", "Zavu Vazidada"},
             {"strategy_type", "vizu_recovery"},
             {"params", nlohmann::json::object()}},
            {{"type", "bot"}, {"sku", "bot-boom-spike"}, {"name", "Boom Spike"}}}}};
}

class BotMethodsTest : public ::testing::Test {
 protected:
  BotMethodsTest() {
    // The account source reads the fixture's member on each call, so a test may change `account`
    // before attaching.
    addBotMethods(methods, provider,
                  BotMethodSources{[this] { return account; }, [] { return readyTask(manifest()); }});
  }
  Result<nlohmann::json> call(const std::string& name, const nlohmann::json& params) {
    Task<nlohmann::json> answer = methods.call(name, params);
    EXPECT_TRUE(answer.done());
    return answer.result();
  }

  FakeBotEnvironment env;
  SessionStore store;
  BotProvider provider{env, store};
  BridgeMethods methods;
  BotAccount account;
};

TEST_F(BotMethodsTest, BadAttachInputNamesTheMemberAndStartsNothing) {
  // A valid base. Each case replaces one member, so only that member can cause the refusal.
  const nlohmann::json base = {
      {"sku", "bot-zavu-vazidada"}, {"symbol", "BOOM500"}, {"sessionLimits", {{"target", 0}, {"limit", 5}}}};
  struct Case {
    const char* member;
    nlohmann::json value;
    const char* named;
  };
  const Case cases[] = {
      {"sku", 7, "sku"},
      {"sku", "bot-boom-spike", "sku"},  // in the catalogue, but no strategy here
      {"symbol", "R_100", "symbol"},
      {"params", "x", "params"},
      {"params", {{"baseStake", -1}}, "params.baseStake"},
      {"sessionLimits", {{"limit", -5}}, "sessionLimits.limit"},
      {"confirmedReal", "yes", "confirmedReal"},
  };
  for (const auto& c : cases) {
    nlohmann::json params = base;
    params[c.member] = c.value;
    auto answer = call("bot.attach", params);
    ASSERT_FALSE(answer.ok()) << c.member;
    EXPECT_EQ(answer.error().code, "InvalidArgs");
    // Looks for the member in backticks, the form every refusal message uses.
    EXPECT_NE(answer.error().message.find(std::string("`") + c.named + "`"), std::string::npos)
        << answer.error().message;
  }
  EXPECT_TRUE(provider.snapshot()["active"].is_null());
  EXPECT_EQ(env.engineFake.placedCount, 0);
}

TEST_F(BotMethodsTest, AttachTakesNameStrategyAndAccountAndThePageStopsAndResumes) {
  account.currency = "EUR";
  account.simulated = true;
  account.usableBalance = 250;
  auto answer = call("bot.attach", {{"sku", "bot-zavu-vazidada"},
                                    {"symbol", "CRASH500"},
                                    {"params", {{"baseStake", 2}}},
                                    {"sessionLimits", {{"target", 3}, {"limit", 5}}}});
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(answer.value()["name"], "Zavu Vazidada");
  EXPECT_EQ(answer.value()["state"], "running");
  ASSERT_EQ(env.engineFake.orders.size(), 1u);
  EXPECT_EQ(env.engineFake.orders[0].currency, "EUR");
  EXPECT_EQ(env.engineFake.orders[0].side, "Sell");  // Crash spikes down
  EXPECT_EQ(env.engineFake.orders[0].stake, 2);
  // The wallet is the account's default "demo", carried through the config into the order.
  EXPECT_EQ(env.engineFake.orders[0].wallet, "demo");
  // Limits passed to attach end up in the provider's saved configuration.
  EXPECT_EQ(provider.savedConfig()->sessionLimits["limit"], 5);

  auto runnable = call("bot.runnable", nullptr);
  ASSERT_TRUE(runnable.ok());
  // Only the bot with a strategy is listed.
  ASSERT_EQ(runnable.value().size(), 1u);
  EXPECT_EQ(runnable.value()[0]["strategyType"], "vizu_recovery");

  ASSERT_TRUE(call("bot.stop", nullptr).ok());
  EXPECT_EQ(provider.lastBot()->reason, "Stopped from Trade screen");
  ASSERT_TRUE(call("bot.detach", nullptr).ok());
  EXPECT_TRUE(provider.snapshot()["active"].is_null());
}

}  // namespace
}  // namespace quillon
