/*
 * Checks ChartStore against an in-memory SessionStore. A table sets one key per case, or none, and
 * compares the settings read with the expected ones. Other tests check that save writes only the
 * members it is given, in their stored forms, that drawing lists are kept apart per symbol and
 * period, that records without the outline are not handed out, and that a stored drawings value
 * that is not an object gets replaced.
 */
#include "core/market/chart_store.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

using Indicators = std::vector<std::string>;

// One stored value (or none) and what the settings read from it.
struct Stored {
  const char* key;
  std::optional<std::string> value;
  ChartSettings expected;
};

// No indicators, auto-draw off, the first menu colour and width 1.
ChartSettings defaults() { return ChartSettings{{}, false, "#4B8DFF", 1}; }
// The defaults with one member changed, so each case states only how it differs.
ChartSettings with(std::function<void(ChartSettings&)> change) {
  ChartSettings out = defaults();
  change(out);
  return out;
}

TEST(ChartStore, EachKeyMissingUnparsableOrValidReadsByItsRule) {
  // For every key: missing, malformed, valid, and where it applies, a case-variant or a duplicate.
  const Stored cases[] = {
      {chartKeys::kIndicators, std::nullopt, defaults()},
      {chartKeys::kIndicators, "MA,RSI", defaults()},
      {chartKeys::kIndicators, R"({"0":"MA"})", defaults()},
      {chartKeys::kIndicators, R"(["RSI","MA"])", with([](auto& s) {
         s.indicators = {"RSI", "MA"};
       })},
      // Unknown ids are dropped and a repeated one is kept once, where it first stood.
      {chartKeys::kIndicators, R"(["VOL","MACD",7,"MA","MACD"])", with([](auto& s) {
         s.indicators = {"MACD", "MA"};
       })},
      {chartKeys::kAutoDraw, std::nullopt, defaults()},
      {chartKeys::kAutoDraw, "true", defaults()},
      {chartKeys::kAutoDraw, "0", defaults()},
      {chartKeys::kAutoDraw, "1", with([](auto& s) { s.autoDraw = true; })},
      {chartKeys::kDrawColor, std::nullopt, defaults()},
      {chartKeys::kDrawColor, "#123456", defaults()},
      {chartKeys::kDrawColor, "red", defaults()},
      {chartKeys::kDrawColor, "#F6465D", with([](auto& s) { s.drawColor = "#F6465D"; })},
      {chartKeys::kDrawColor, "#b87cff", with([](auto& s) { s.drawColor = "#B87CFF"; })},
      {chartKeys::kLineSize, std::nullopt, defaults()},
      {chartKeys::kLineSize, "0", defaults()},
      {chartKeys::kLineSize, "abc", defaults()},
      {chartKeys::kLineSize, "5", defaults()},
      {chartKeys::kLineSize, "2.5", defaults()},
      {chartKeys::kLineSize, "-3", defaults()},
      {chartKeys::kLineSize, "3", with([](auto& s) { s.lineSize = 3; })},
  };
  // A fresh store for each case, so that no value carries over into the next.
  for (const Stored& c : cases) {
    SessionStore kv;
    if (c.value) {
      ASSERT_TRUE(kv.set(c.key, *c.value).ok());
    }
    // On failure, names the key and the stored text, or "(missing)".
    EXPECT_EQ(ChartStore(kv).settings(), c.expected) << c.key << " = " << c.value.value_or("(missing)");
  }
}

TEST(ChartStore, SavesWriteOnlyThePresentMembersInTheirStoredForms) {
  SessionStore kv;
  ChartStore store(kv);
  // The members are, in order, indicators, autoDraw, drawColor and lineSize; the absent colour
  // leaves its key unwritten.
  ASSERT_TRUE(store.save({Indicators{"MACD", "MA"}, true, std::nullopt, 4}).ok());
  EXPECT_EQ(kv.get(chartKeys::kIndicators), R"(["MACD","MA"])");
  EXPECT_EQ(kv.get(chartKeys::kAutoDraw), "1");
  EXPECT_EQ(kv.get(chartKeys::kLineSize), "4");
  EXPECT_FALSE(kv.get(chartKeys::kDrawColor).has_value());
  // The second save sets only autoDraw and the colour, so the indicators and the width from the
  // first save remain.
  ASSERT_TRUE(store.save({std::nullopt, false, "#3DD6D0", std::nullopt}).ok());
  EXPECT_EQ(store.settings(), (ChartSettings{{"MACD", "MA"}, false, "#3DD6D0", 4}));
}

TEST(ChartStore, DrawingsAreKeptPerSymbolAndPeriod) {
  // Each record has just the outline: a text id, a text name and an array of points.
  const nlohmann::json line = {
      {"id", "a"}, {"name", "segment"}, {"points", nlohmann::json::array({{{"timestamp", 60000}, {"value", 1}}})}};
  const nlohmann::json ray = {{"id", "b"}, {"name", "rayLine"}, {"points", nlohmann::json::array()}};
  SessionStore kv;
  ChartStore store(kv);
  EXPECT_EQ(store.drawings("BOOM500", "1m"), nlohmann::json::array());
  ASSERT_TRUE(store.setDrawings("BOOM500", "5m", nlohmann::json::array({ray})).ok());
  ASSERT_TRUE(store.setDrawings("BOOM500", "1m", nlohmann::json::array({line})).ok());
  // Overwrites the 1m list; a braced list of two objects makes a JSON array.
  ASSERT_TRUE(store.setDrawings("BOOM500", "1m", {line, ray}).ok());
  EXPECT_EQ(store.drawings("BOOM500", "1m"), nlohmann::json({line, ray}));
  EXPECT_EQ(store.drawings("BOOM500", "5m"), nlohmann::json::array({ray}));  // saving 1m kept 5m
  EXPECT_EQ(store.drawings("CRASH500", "1m"), nlohmann::json::array());

  // Records without the outline of a drawing are not handed out.
  ASSERT_TRUE(kv.set(chartKeys::kDrawings, R"({"BOOM500:1m":[{"id":"a"},5,{"id":"c","name":"segment","points":[]}],
                                              "BOOM500:5m":"x"})")
                  .ok());
  // Only record c has all three members; {"id":"a"} and 5 are left out.
  EXPECT_EQ(store.drawings("BOOM500", "1m"),
            nlohmann::json::array({{{"id", "c"}, {"name", "segment"}, {"points", nlohmann::json::array()}}}));
  // The stored value "x" is not an array, so the list reads as empty.
  EXPECT_EQ(store.drawings("BOOM500", "5m"), nlohmann::json::array());
}

TEST(ChartStore, AnUnparsableDrawingsValueIsRewrittenWithOnlyTheSavedMember) {
  const nlohmann::json ray = {{"id", "b"}, {"name", "rayLine"}, {"points", nlohmann::json::array()}};
  // Unparsable text, an array and a string: none of them is an object.
  for (const char* stored : {"{not json", "[1,2]", "\"BOOM500:5m\""}) {
    SessionStore kv;
    ASSERT_TRUE(kv.set(chartKeys::kDrawings, stored).ok());
    ChartStore store(kv);
    EXPECT_EQ(store.drawings("BOOM500", "5m"), nlohmann::json::array()) << stored;
    ASSERT_TRUE(store.setDrawings("BOOM500", "1m", nlohmann::json::array({ray})).ok());
    // The stored object holds only the list just saved.
    EXPECT_EQ(nlohmann::json::parse(*kv.get(chartKeys::kDrawings)),
              nlohmann::json({{"BOOM500:1m", nlohmann::json::array({ray})}}))
        << stored;
  }
}

}  // namespace
}  // namespace quillon
