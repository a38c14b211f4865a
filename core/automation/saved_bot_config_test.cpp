/*
 * Checks the stored bot configuration against a session store. The tests cover values that must
 * read as nothing, a full write, read and remove round trip, and the lenient reading of members of
 * the wrong type. Each test builds its own store, so no state carries between them.
 */
#include "core/automation/saved_bot_config.h"

#include <gtest/gtest.h>

#include "core/automation/bot_params.h"
#include "core/util/json_read.h"

namespace quillon {
namespace {

TEST(SavedBotConfig, UnreadableValuesReadAsNone) {
  // Each stored text breaks a different rule: not JSON, an array, null, a bare string, a numeric
  // sku, no sku, and empty text. All of them must read as no configuration.
  for (const char* stored : {"{not json", "[]", "null", "\"bot-vedod-ezo\"", R"({"sku":7})", R"({"name":"x"})", ""}) {
    SessionStore store;
    ASSERT_TRUE(store.set(kSavedBotConfigKey, stored).ok());
    EXPECT_FALSE(readSavedBotConfig(store).has_value()) << stored;
  }
  SessionStore missing;
  EXPECT_FALSE(readSavedBotConfig(missing).has_value());
}

TEST(SavedBotConfig, RoundTripAndRemove) {
  SessionStore store;
  SavedBotConfig config;
  config.sku = "bot-deduv-uvire";
  config.name = "Deduv Uvire";
  config.strategyType = "drift_rider";
  config.params = defaultBotParams("drift_rider");
  config.symbol = {{"code", "BOOM500"}, {"label", "Boom 500"}, {"spikes", "up"}, {"avg", 500}};
  config.sessionLimits = {{"target", 5}, {"limit", 10}};
  config.simulated = true;
  config.wallet = {{"balance", 1000}, {"currency", "USD"}};
  config.confirmedReal = false;
  ASSERT_TRUE(writeSavedBotConfig(store, config).ok());

  auto read = readSavedBotConfig(store);
  ASSERT_TRUE(read.has_value());
  // Comparing the serialised forms checks every member, the JSON ones included, without needing
  // equality on the struct.
  EXPECT_EQ(savedBotConfigJson(*read), savedBotConfigJson(config));
  EXPECT_EQ(parseJson(*store.get(kSavedBotConfigKey))->size(), 9u);  // the whole record, every member

  ASSERT_TRUE(removeSavedBotConfig(store).ok());
  EXPECT_FALSE(readSavedBotConfig(store).has_value());
}

TEST(SavedBotConfig, MembersOfTheWrongTypeReadAsTheirEmptyForm) {
  // Only confirmedReal has its right type here. The record still parses because sku is text, while
  // name, params, symbol and simulated fall back to their empty forms.
  auto read = parseSavedBotConfig(nlohmann::json::parse(
      R"({"sku":"bot-x","name":3,"params":[1],"symbol":"BOOM500","simulated":"yes","confirmedReal":true})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->name, "");
  EXPECT_EQ(read->params, nlohmann::json::object());
  EXPECT_TRUE(read->symbol.is_null());
  EXPECT_FALSE(read->simulated);
  EXPECT_TRUE(read->confirmedReal);
}

}  // namespace
}  // namespace quillon
