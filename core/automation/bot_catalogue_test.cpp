/*
 * Tests the manifest reader and its two filters on small JSON manifests built with the `bot`
 * helper. They cover the order and drop rules, the manifest shapes that fail, the icon and colour
 * checks, the typing of signals_per_day, and which skus each filter keeps.
 */
#include "core/automation/bot_catalogue.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// Builds the smallest valid item. `update` overwrites matching keys, so `extra` can also replace
// the generated name or add any member.
nlohmann::json bot(const std::string& sku, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json entry = {{"type", "bot"}, {"sku", sku}, {"name", "Name of " + sku}};
  entry.update(extra);
  return entry;
}

std::vector<std::string> skusOf(const std::vector<CatalogueEntry>& entries) {
  std::vector<std::string> skus;
  for (const auto& entry : entries) skus.push_back(entry.sku);
  return skus;
}

TEST(BotCatalogue, ManifestKeepsBotsInServiceOrderAndDropsTheRest) {
  // Of these eight items only three survive. The indicator type, the numeric sku, the missing
  // name, the repeated trend-rider sku and the bare string are each dropped.
  const nlohmann::json manifest = {
      {"bots",
       {bot(botSku::kTrendRider),
        {{"type", "indicator"}, {"sku", "ind-rsi"}, {"name", "RSI"}},
        bot(botSku::kVedodEzo, {{"strategy_type", "spike_pro_auto"}, {"params", {{"lots", 1}}}}),
        {{"type", "bot"}, {"sku", 7}, {"name", "Numbered"}},
        {{"type", "bot"}, {"sku", "bot-nameless"}},
        bot(botSku::kTrendRider, {{"name", "Second Trend Rider"}}),
        "not an object",
        bot(botSku::kBoomSpike)}}};
  auto read = readBotsManifest(manifest);
  ASSERT_TRUE(read.ok());
  const auto& entries = read.value();
  // The expected list also checks that the survivors keep the manifest's order.
  EXPECT_EQ(skusOf(entries), (std::vector<std::string>{botSku::kTrendRider, botSku::kVedodEzo, botSku::kBoomSpike}));
  // The repeated sku's "Second Trend Rider" is discarded, so the first occurrence keeps its
  // generated name.
  EXPECT_EQ(entries[0].name, "Name of bot-trend-rider");  // the first of a repeated sku stands
  EXPECT_EQ(entries[1].strategyType, "spike_pro_auto");
  EXPECT_EQ(entries[1].params, (nlohmann::json{{"lots", 1}}));
  // Absent members take their defaults.
  EXPECT_EQ(entries[0].accentColor, "#f5a623");
  EXPECT_EQ(entries[0].icon, "ti-robot");
  EXPECT_EQ(entries[0].description, "");
  EXPECT_FALSE(entries[0].signalsPerDay.has_value());
  EXPECT_FALSE(entries[0].strategyType.has_value());
}

TEST(BotCatalogue, AManifestWithoutAListOfBotsFails) {
  // Each shape lacks an array under `bots`: an object, no member, a top-level array, null, and a
  // string that only looks like a list.
  for (const char* text : {R"({"bots":{"sku":"x"}})", R"({})", R"([])", "null", R"({"bots":"[]"})"}) {
    auto read = readBotsManifest(nlohmann::json::parse(text));
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error().code, "InvalidManifest");
  }
  // An empty list is still a valid manifest and yields no entries rather than an error.
  auto empty = readBotsManifest(nlohmann::json::parse(R"({"bots":[]})"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
}

// Each value is given to both sanitisers, so each case names the expected icon and the expected
// colour. A valid colour is never a valid icon, and the reverse.
TEST(BotCatalogue, IconAndAccentColourAreKeptOnlyInTheirPlainForms) {
  struct Case {
    nlohmann::json value;
    std::string icon;
    std::string accent;
  } cases[] = {
      {"ti-chart-line", "ti-chart-line", "#f5a623"},
      {"#22C55e", "ti-robot", "#22C55e"},
      {"ti-x\" onclick=\"alert(1)", "ti-robot", "#f5a623"},
      {"ti-Robot", "ti-robot", "#f5a623"},
      {"ti-", "ti-robot", "#f5a623"},
      {"fa-robot", "ti-robot", "#f5a623"},
      {"ti-robot bad-class", "ti-robot", "#f5a623"},
      {"#fff", "ti-robot", "#f5a623"},
      {"red", "ti-robot", "#f5a623"},
      {"#22c55e;background:url(x)", "ti-robot", "#f5a623"},
      {"#22c55g", "ti-robot", "#f5a623"},
      {42, "ti-robot", "#f5a623"},
      {nullptr, "ti-robot", "#f5a623"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safeIconClass(c.value), c.icon) << c.value;
    EXPECT_EQ(safeAccentColor(c.value), c.accent) << c.value;
  }
  // The same rules apply through the reader: an icon with a space and a colour that is not in
  // "#rrggbb" form both fall back to the defaults.
  auto read = readBotsManifest({{"bots", {bot("bot-x", {{"icon", "ti-x y"}, {"accent_color", "url(evil)"}})}}});
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value()[0].icon, "ti-robot");
  EXPECT_EQ(read.value()[0].accentColor, "#f5a623");
}

// Entry "a" carries an integer and is kept. The string in "b", the fraction in "c" and the
// negative in "d" each leave the field empty.
TEST(BotCatalogue, SignalsPerDayOnlyWhenAWholeNumber) {
  auto read = readBotsManifest({{"bots",
                                 {bot("a", {{"signals_per_day", 8}}), bot("b", {{"signals_per_day", "8"}}),
                                  bot("c", {{"signals_per_day", 2.5}}), bot("d", {{"signals_per_day", -1}})}}});
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value()[0].signalsPerDay, 8);
  for (size_t i = 1; i < 4; ++i) EXPECT_FALSE(read.value()[i].signalsPerDay.has_value()) << read.value()[i].sku;
}

TEST(BotCatalogue, SignalRobotsAndRunnableBots) {
  // The automated and the other skus are interleaved, so both filters are seen to keep the input
  // order.
  const std::vector<std::string> all = {botSku::kZavuVazidada, botSku::kVedodEzo,   botSku::kBoomSpike,
                                        botSku::kDeduvUvire,   botSku::kCrashSpike, botSku::kTrendRider,
                                        botSku::kVurizidArodo};
  nlohmann::json bots = nlohmann::json::array();
  for (const auto& sku : all) bots.push_back(bot(sku));
  // The three automated bots and Vedod Ezo get known strategy types; boom and crash spike get
  // none.
  bots[0]["strategy_type"] = "vizu_recovery";
  bots[1]["strategy_type"] = "spike_pro_auto";
  bots[3]["strategy_type"] = "drift_rider";
  // Because this type is unknown, the trend rider appears in signalRobots but not in runnableBots.
  bots[5]["strategy_type"] = "martingale";  // unknown to the client
  bots[6]["strategy_type"] = "session_guard";
  // `value()` is taken directly because the manifest is known to be valid.
  auto entries = readBotsManifest({{"bots", bots}}).value();

  EXPECT_EQ(skusOf(signalRobots(entries)), (std::vector<std::string>{botSku::kVedodEzo, botSku::kBoomSpike,
                                                                     botSku::kCrashSpike, botSku::kTrendRider}));
  EXPECT_EQ(skusOf(runnableBots(entries)), (std::vector<std::string>{botSku::kZavuVazidada, botSku::kVedodEzo,
                                                                     botSku::kDeduvUvire, botSku::kVurizidArodo}));
  // Only the three automated bots: no robot at all.
  std::vector<CatalogueEntry> automated = {entries[0], entries[3], entries[6]};
  EXPECT_TRUE(signalRobots(automated).empty());
}

}  // namespace
}  // namespace quillon
