/*
 * Tests the history view functions against hand-built JSON records. The session and closed helpers
 * build minimal session and trade-history entries, and timesOf reads the time column back so that
 * order can be compared. Table-driven cases cover the merge and the skipping of malformed entries,
 * period cuts around local midnight inside a fixed zone set by testing::inZone, deal order at
 * equal times, and telling an empty history from a period with nothing in it.
 */
#include "core/trading/history_view.h"

#include <gtest/gtest.h>

#include "core/testing/time_zone.h"

namespace quillon {
namespace {

// Passing a null trades leaves the member out entirely, which is how the tests exercise the
// missing-count default.
nlohmann::json session(int64_t time, const std::string& symbol, nlohmann::json trades, nlohmann::json result) {
  nlohmann::json entry = {{"time", time}, {"symbol", symbol}, {"result", std::move(result)}};
  if (!trades.is_null()) entry["trades"] = std::move(trades);
  return entry;
}

// Every closed trade shares one symbol, stake and entry price and has a null exitPrice, so only
// id, side, times and pl differ between trades.
nlohmann::json closed(int id, const std::string& side, int64_t openTime, int64_t closeTime, double pl) {
  return {{"id", id},
          {"symbol", "Boom 500"},
          {"symbolCode", "BOOM500"},
          {"side", side},
          {"stake", 5.8},
          {"entryPrice", 1000.5},
          {"exitPrice", nullptr},
          {"pl", pl},
          {"openTime", openTime},
          {"closeTime", closeTime}};
}

// get<int64_t> reads numeric times only; every merged entry holds one, so the helper is used only
// on merged or built lists.
std::vector<int64_t> timesOf(const nlohmann::json& list) {
  std::vector<int64_t> out;
  for (const nlohmann::json& entry : list) out.push_back(entry["time"].get<int64_t>());
  return out;
}

// Local entries newer than the service's newest come first, older or equal ones give way to the
// service's copy, and non-array inputs give an empty list.
TEST(MergedSessions, LocalSessionsNewerThanTheServicesNewestComeFirstAndNeverTwice) {
  const nlohmann::json local = {session(900, "A", 1, 1), session(500, "B", 1, 1), session(400, "C", 1, 1)};
  const nlohmann::json service = {session(500, "B", 1, 1), session(400, "C", 1, 1), session(100, "D", 1, 1)};
  struct Case {
    const char* name;
    nlohmann::json local, service;
    std::vector<int64_t> times;
  } cases[] = {
      {"no service list", local, nlohmann::json::array(), {900, 500, 400}},
      {"no local list", nlohmann::json::array(), service, {500, 400, 100}},
      {"both", local, service, {900, 500, 400, 100}},
      {"nothing local is newer", {session(500, "B", 1, 1)}, service, {500, 400, 100}},
      {"unreadable records", "garbage", nullptr, {}},
  };
  // A failing case is named by the streamed c.name.
  for (const Case& c : cases) EXPECT_EQ(timesOf(mergedSessions(c.local, c.service)), c.times) << c.name;
}

// Exercises service entries with no time, a text time, a text result, no count, zero count and a
// non-object entry.
TEST(MergedSessions, ServiceEntriesWithoutANumericTimeAreLeftOutAndOddFieldsReadSafely) {
  const nlohmann::json service = {
      {{"symbol", "no time"}, {"trades", 2}, {"result", 1}},
      session(0, "text time", 1, 1),
      session(700, "text result", 3, "12.5"),
      session(600, "no count", nullptr, -2),
      session(500, "zero count", 0, 4),
      "not an object",
  };
  // Entry 1's time 0 is replaced by the text "650", so it is dropped like the timeless entry 0 and
  // the final non-object.
  nlohmann::json badTime = service;
  badTime[1]["time"] = "650";
  // The newest readable service time is 700, so local 800 is kept and local 650 is dropped, giving
  // 800, 700, 600, 500.
  nlohmann::json merged =
      mergedSessions(nlohmann::json::array({session(800, "local", 1, 1), session(650, "old", 1, 1)}), badTime);
  EXPECT_EQ(timesOf(merged), (std::vector<int64_t>{800, 700, 600, 500}));
  // The text result "12.5" is not taken as a number and becomes 0, while the count of 3 survives.
  EXPECT_EQ(merged[1]["result"], 0.0);
  EXPECT_EQ(merged[1]["trades"], 3);
  // A missing count and a zero count both become 1.
  EXPECT_EQ(merged[2]["trades"], 1);
  EXPECT_EQ(merged[3]["trades"], 1);
}

struct Day {
  // 2026-12-15 15:00 in India; the local day began at 2026-12-14 18:30 UTC.
  int64_t midnight = 1'765'737'000'000 + 365LL * kDayMs;
  // now is 15 hours after local midnight, the same day.
  int64_t now = midnight + 15 * 3'600'000;
  // Trade 2 opens exactly at midnight and closes a minute later; trade 1 closes 1 ms before
  // midnight, so only trade 2's pair of deals falls in today.
  nlohmann::json history = {closed(2, "Sell", midnight, midnight + 60'000, 1.5),
                            closed(1, "Buy", midnight - 120'000, midnight - 1, -2)};
  // The second local session sits 1 ms before midnight with no count; the service session is 20
  // days old, older than both local ones, so the merge keeps both and only month and all include
  // the service one.
  nlohmann::json local = {session(midnight + 120'000, "Boom 500", 3, 1.5),
                          session(midnight - 1, "Boom 500", nullptr, -2)};
  nlohmann::json service = {session(midnight - 20 * kDayMs, "Crash 500", 2, 0)};
};

TEST(HistoryView, PeriodsCutAtLocalMidnightAndWhole7And30Days) {
  // Every period except today is zone-independent, but the fixture's midnight only holds inside
  // this zone.
  testing::inZone("Asia/Kolkata", [] {
    Day d;
    struct Case {
      const char* period;
      int64_t start;
      size_t sessions, deals;
    } cases[] = {
        {"today", d.midnight, 1, 2},           // 00:00:00.000 today is in, 23:59:59.999 yesterday out
        {"week", d.now - 7 * kDayMs, 2, 4},    // yesterday's session and deal pair join
        {"month", d.now - 30 * kDayMs, 3, 4},  // the older service session follows the local ones
        {"all", 0, 3, 4},
    };
    for (const Case& c : cases) {
      // Dereferencing historyPeriodFrom assumes every case name is a valid period.
      nlohmann::json view = historyView(*historyPeriodFrom(c.period), d.now, {d.history, d.local, d.service, 1000.0});
      EXPECT_EQ(view["start"], c.start) << c.period;
      EXPECT_EQ(view["sessions"].size(), c.sessions) << c.period;
      EXPECT_EQ(view["deals"].size(), c.deals) << c.period;
      EXPECT_EQ(view["historyEmpty"], false);
    }
    // A missing balance is reported as 0.0 in the summary below.
    nlohmann::json month = historyView(HistoryPeriod::kMonth, d.now, {d.history, d.local, d.service, std::nullopt});
    // The service session comes third, after both local ones.
    EXPECT_EQ(month["sessions"][2]["symbol"], "Crash 500");
    // 3 + 1 (missing count) + 2 trades; results 1.5, -2, 0.
    EXPECT_EQ(month["summary"], nlohmann::json::parse(R"({"filled":6,"canceled":0,"total":6,"net":-0.5,
      "balance":0.0,"profit":1.5,"loss":-2.0})"));
  });
}

// Expected order: trade 8's out at 300, then trade 7's in and out at 200 in insertion order, then
// trade 8's in at 100.
TEST(HistoryView, DealsRunNewestFirstWithInBeforeOutAtEqualTimes) {
  // Trade 7 opens and closes in the same millisecond; trade 8 opened before and closed after it.
  const nlohmann::json history = {closed(8, "Buy", 100, 300, 2), closed(7, "Sell", 200, 200, -1)};
  // A null service list reads as empty, so the summary has no sessions.
  nlohmann::json view = historyView(HistoryPeriod::kAll, 1000, {history, nlohmann::json::array(), nullptr, 50.0});
  std::vector<std::string> order;
  for (const nlohmann::json& deal : view["deals"]) {
    order.push_back(deal["id"].dump() + deal["entry"].get<std::string>() + deal["side"].get<std::string>());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"8outsell", "7insell", "7outbuy", "8inbuy"}));
  // Index 1 is trade 7's in deal, taking the entry price from the record and a null pl.
  EXPECT_EQ(view["deals"][1]["price"], 1000.5);
  EXPECT_TRUE(view["deals"][1]["pl"].is_null());
  // Index 2 is trade 7's out deal, whose exit price is null in the record.
  EXPECT_TRUE(view["deals"][2]["price"].is_null());  // no exit price known
  EXPECT_EQ(view["deals"][2]["pl"], -1.0);
  // No sessions: nothing filled, no profit and no loss to show.
  EXPECT_EQ(view["summary"]["filled"], 0);
  EXPECT_TRUE(view["summary"]["profit"].is_null());
  EXPECT_TRUE(view["summary"]["loss"].is_null());
  EXPECT_EQ(view["summary"]["balance"], 50.0);
}

// Two days on, the today window holds no deals but the history is not empty, so historyEmpty stays
// false; only an empty trade history sets it.
TEST(HistoryView, TellsAnEmptyHistoryFromOneWithNothingInThePeriod) {
  testing::inZone("Asia/Kolkata", [] {
    Day d;
    nlohmann::json none = nlohmann::json::array();
    nlohmann::json later = historyView(HistoryPeriod::kToday, d.now + 2 * kDayMs, {d.history, none, none, 0.0});
    EXPECT_TRUE(later["deals"].empty());
    EXPECT_EQ(later["historyEmpty"], false);
    EXPECT_EQ(historyView(HistoryPeriod::kToday, d.now, {none, none, none, 0.0})["historyEmpty"], true);
  });
}

// Names are case-sensitive, and the empty string names no period.
TEST(HistoryView, PeriodNames) {
  EXPECT_EQ(historyPeriodFrom("week"), HistoryPeriod::kWeek);
  EXPECT_FALSE(historyPeriodFrom("Week"));
  EXPECT_FALSE(historyPeriodFrom(""));
}

}  // namespace
}  // namespace quillon
