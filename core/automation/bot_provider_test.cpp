/*
 * Checks the bot provider against a fake environment and session store: a saved configuration
 * pre-fills without starting anything, attaching replaces the old bot while that bot still
 * records, stop keeps the bot until detach, a session-guard block holds until stop, and closing
 * waits for the record. Advancing the fake clock fires the runner's timers, such as the 1500 ms
 * record delay.
 */
#include "core/automation/bot_provider.h"

#include <gtest/gtest.h>

#include "core/automation/fake_bot_environment.h"

namespace quillon {
namespace {

// The limit defaults to 5 because the runner refuses to start any bot other than session_guard
// without a positive loss limit. The name follows the sku, so snapshots can be checked by name.
BotConfig botOf(const std::string& sku, const std::string& type, double limit = 5) {
  BotConfig config;
  config.sku = sku;
  config.name = sku == "bot-vurizid-arodo" ? "Vurizid Arodo" : "Zavu Vazidada";
  config.strategyType = type;
  config.symbol = {{"code", "BOOM500"}, {"label", "Boom 500"}, {"spikes", "up"}, {"avg", 500}};
  config.limit = limit;
  return config;
}

class BotProviderTest : public ::testing::Test {
 protected:
  FakeBotEnvironment env;
  SessionStore store;
};

TEST_F(BotProviderTest, ASavedConfigurationPreFillsButNeverStartsABot) {
  SavedBotConfig saved;
  saved.sku = "bot-zavu-vazidada";
  saved.strategyType = "vizu_recovery";
  ASSERT_TRUE(writeSavedBotConfig(store, saved).ok());
  BotProvider provider(env, store);
  EXPECT_EQ(provider.snapshot()["savedConfig"]["sku"], "bot-zavu-vazidada");
  EXPECT_TRUE(provider.snapshot()["active"].is_null());
  // A minute of fake time passes with no placement, which shows the saved configuration started
  // nothing.
  env.clock.advance(60'000);
  EXPECT_EQ(env.engineFake.placedCount, 0);
}

TEST_F(BotProviderTest, AttachReplacesTheBotAndTheReplacedOneStillRecords) {
  BotProvider provider(env, store);
  provider.attachBot(botOf("bot-zavu-vazidada", "vizu_recovery"));
  EXPECT_TRUE(readSavedBotConfig(store).has_value());
  provider.attachBot(botOf("bot-deduv-uvire", "drift_rider"));
  // Replacing sells the first bot's open contract, which the fake engine numbers 1001.
  EXPECT_EQ(env.engineFake.sold, std::vector<std::string>{"1001"});
  EXPECT_EQ(provider.lastBot()->reason, "Replaced by a new bot");
  EXPECT_EQ(provider.snapshot()["active"]["sku"], "bot-deduv-uvire");
  EXPECT_EQ(provider.savedConfig()->sku, "bot-deduv-uvire");
  // The sold update plus the record delay must record one session under the replaced bot's sku,
  // not the new one's.
  env.engineFake.push(1001, -0.4, true);
  env.clock.advance(1500);
  ASSERT_EQ(env.recorded.size(), 1u);
  EXPECT_EQ(env.recorded[0].botSku, "bot-zavu-vazidada");
}

TEST_F(BotProviderTest, StopKeepsTheStoppedBotAndDetachDropsIt) {
  BotProvider provider(env, store);
  provider.attachBot(botOf("bot-zavu-vazidada", "vizu_recovery"));
  env.engineFake.push(1001, 0.3, false);
  provider.stopBot("Stopped from Trade screen");
  EXPECT_FALSE(readSavedBotConfig(store).has_value());
  EXPECT_EQ(provider.snapshot()["active"]["state"], "stopped");
  // An update after the stop still reaches the kept bot, so lastBot's pl follows it.
  env.engineFake.push(1001, 0.45, true);
  const nlohmann::json last = provider.snapshot()["lastBot"];
  EXPECT_EQ(last["name"], "Zavu Vazidada");
  EXPECT_EQ(last["reason"], "Stopped from Trade screen");
  EXPECT_EQ(last["pl"], 0.45);
  provider.detachBot();
  EXPECT_TRUE(provider.snapshot()["active"].is_null());
  EXPECT_EQ(provider.snapshot()["lastBot"]["reason"], "Stopped from Trade screen");
}

TEST_F(BotProviderTest, TheMonitorsBlockHoldsUntilItStops) {
  for (int i = 0; i < 2; ++i) env.sessions.push_back({{"result", 1}});
  BotProvider provider(env, store);
  int changes = 0;
  ScopedUnsubscribe watch(provider.onChange([&] { ++changes; }));
  // Limit 0 passes start only because this is session_guard; the two sessions pushed above reach
  // maxSessions 2.
  BotConfig config = botOf("bot-vurizid-arodo", "session_guard", 0);
  config.params = {{"maxSessions", 2}};
  provider.attachBot(config);
  EXPECT_TRUE(provider.current().blocked);
  EXPECT_EQ(provider.current().reason, "Max sessions reached (2/2)");
  EXPECT_GT(changes, 0);
  provider.stopBot();
  EXPECT_FALSE(provider.current().blocked);
}

TEST_F(BotProviderTest, ClosingStopsWithAppClosedAndWaitsForTheRecord) {
  BotProvider provider(env, store);
  provider.attachBot(botOf("bot-zavu-vazidada", "vizu_recovery"));
  // Closing reports App closed at once but completes only after the record delay.
  Task<Unit> closing = provider.closeForApp();
  EXPECT_EQ(provider.lastBot()->reason, "App closed");
  EXPECT_FALSE(closing.done());
  env.clock.advance(1500);
  EXPECT_TRUE(closing.done());
  EXPECT_EQ(env.recorded.size(), 1u);
  // The saved configuration stays for the next launch's dialog.
  EXPECT_TRUE(readSavedBotConfig(store).has_value());
}

}  // namespace
}  // namespace quillon
