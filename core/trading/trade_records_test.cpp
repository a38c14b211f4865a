/*
 * Tests TradeRecords with a real key-value store, a virtual clock and a fake HTTP transport behind
 * a ServiceClient, and checks results through the public readers and the store itself. Each test
 * builds its own Records fixture, so the store, the listener log and the request log start empty.
 * Several tests write the store directly first, to set up a full, wrong-shaped or unreadable
 * record before calling the method under test.
 */
#include "core/trading/trade_records.h"

#include <gtest/gtest.h>

#include "core/testing/time_zone.h"
#include "core/util/fake_http_transport.h"

namespace quillon {
namespace {

// Members are built in declaration order, so the clock, store and transport exist before the
// service and the records that hold references to them.
struct Records {
  VirtualScheduler clock;
  SessionStore store;
  FakeHttpTransport http;
  ServiceClient service{clock, http, "https://service.test/api", nullptr};
  TradeRecords records{clock, store, &service};
  std::vector<std::string> events;
  // Logs every announcement in `events`, so a test can check which writes told the listeners and
  // how often.
  ScopedUnsubscribe listening{records.onChange([this](const std::string& e) { events.push_back(e); })};

  Records() {
    // Every request gets status 500, so every report to the service fails; the tests show that
    // this failure is ignored.
    http.answer = [](const HttpRequest&) -> Result<HttpResponse> { return HttpResponse{500, "{}"}; };
  }
  // Parses the body of the i-th request sent; `at` throws when fewer requests were made.
  nlohmann::json sentBody(size_t i) const { return nlohmann::json::parse(http.requests.at(i).body); }
};

TEST(TradeRecords, HistoryKeepsOneEntryPerIdNewestFirstAndAtMost500) {
  Records r;
  // Id 42, stake 10, entry price 2920.5, placed at time 1000.
  ClosedTrade trade{42, "Boom 500", "BOOM500", "Buy", 10, 2920.5, 1'000};
  // The profit arrives as the text "1.25" and is stored as the number 1.25; the spot 2921 becomes
  // exitPrice 2921.0.
  EXPECT_TRUE(r.records.recordClosedTrade(historyEntry(trade, {{"profit", "1.25"}, {"current_spot", 2921}}, 5'000)));
  // The same id 42 again is not added, and it makes no second announcement, as the check on
  // `events` shows.
  EXPECT_FALSE(r.records.recordClosedTrade(historyEntry(trade, {{"profit", 9}}, 6'000)));
  EXPECT_EQ(r.events, std::vector<std::string>{"quillon-trade-history"});
  EXPECT_EQ(r.records.tradeHistory(),
            nlohmann::json::parse(R"([{"id":42,"symbol":"Boom 500","symbolCode":"BOOM500","side":"Buy","stake":10.0,
              "entryPrice":2920.5,"exitPrice":2921.0,"pl":1.25,"openTime":1000,"closeTime":5000}])"));

  // Simulated ids are texts; a closing spot of 0 is no exit price; no open time means the close time.
  ClosedTrade sim{"123456001", "Crash 500", "CRASH500", "Sell", 5, std::nullopt, std::nullopt};
  // A spot of 0 and no entry price give null prices, and no open time makes openTime equal the
  // close time 7000.
  EXPECT_TRUE(r.records.recordClosedTrade(historyEntry(sim, {{"profit", -5}, {"current_spot", 0}}, 7'000)));
  nlohmann::json newest = r.records.tradeHistory()[0];
  EXPECT_EQ(newest["id"], "123456001");
  EXPECT_TRUE(newest["exitPrice"].is_null());
  EXPECT_TRUE(newest["entryPrice"].is_null());
  EXPECT_EQ(newest["openTime"], 7000);

  nlohmann::json full = nlohmann::json::array();
  // Ids 1000 down to 501, newest first, filling the list to the cap.
  for (int i = 0; i < 500; ++i) full.push_back({{"id", 1000 - i}});
  ASSERT_TRUE(r.store.writeJson(kTradeHistoryKey, full).ok());
  // Adding id 2000 makes 501 entries, and the cap removes the last one, id 501, so the oldest left
  // is 502.
  EXPECT_TRUE(r.records.recordClosedTrade({{"id", 2000}}));
  nlohmann::json history = r.records.tradeHistory();
  ASSERT_EQ(history.size(), 500u);
  EXPECT_EQ(history.front()["id"], 2000);
  EXPECT_EQ(history.back()["id"], 1000 - 498);  // the oldest went
}

TEST(TradeRecords, SessionsAreCappedAndTodayStartsAtLocalMidnight) {
  testing::inZone("Asia/Kolkata", [] {
    Records r;
    // 2026-12-15 10:00 in India; the local day began at 2026-12-14 18:30 UTC.
    const int64_t midnight = 1'765'737'000'000 + 365LL * 86'400'000;
    // Advances by the gap between now and 10:00 local time, so todaysSessions compares against the
    // midnight above.
    r.clock.advance(midnight + 10 * 3'600'000 - r.clock.now());
    nlohmann::json list = nlohmann::json::array();
    list.push_back({{"time", midnight}, {"symbol", "Boom 500"}, {"trades", 3}, {"result", 2.5}});
    list.push_back({{"time", midnight - 60'000}, {"symbol", "Crash 500"}, {"trades", 1}, {"result", -1}});
    // One session at midnight, one a minute before it, and 98 from the previous day: exactly 100
    // entries, the cap.
    for (int i = 0; i < 98; ++i) list.push_back({{"time", midnight - 86'400'000 - i}});
    ASSERT_TRUE(r.store.writeJson(kSessionsKey, list).ok());
    nlohmann::json today = r.records.todaysSessions();
    // The entry exactly at midnight counts as today; the one a minute earlier does not.
    ASSERT_EQ(today.size(), 1u);
    EXPECT_EQ(today[0]["time"], midnight);

    // Flags left false and no catalogue code add no members, so the entry holds only time, symbol,
    // trades and result.
    r.records.recordSession({"Boom 1000", 5, 12.5, std::nullopt, false, false, nullptr});
    nlohmann::json all = r.records.sessions();
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all[0],
              (nlohmann::json{{"time", r.clock.now()}, {"symbol", "Boom 1000"}, {"trades", 5}, {"result", 12.5}}));
    // Each recording pushed out the oldest entry, first the one ending in -97 and then -96, so -95
    // is now last.
    r.records.recordSession({"Boom 1000", 1, 1, std::nullopt, false, false, nullptr});
    all = r.records.sessions();
    ASSERT_EQ(all.size(), 100u);  // the 101st dropped the oldest
    EXPECT_EQ(all.back()["time"], midnight - 86'400'000 - 95);
    // The two sessions recorded now plus the one at midnight.
    EXPECT_EQ(r.records.todaysSessions().size(), 3u);
    EXPECT_EQ(r.events, (std::vector<std::string>{"quillon-sessions", "quillon-sessions"}));
  });
}

TEST(TradeRecords, SessionsAreReportedOnlyWithATokenAndWithoutEmptyMembers) {
  Records r;
  r.records.recordSession({"Boom 500", 2, 3.5, std::nullopt, false, false, nullptr});
  EXPECT_TRUE(r.http.requests.empty());  // no sign-in token: local only
  EXPECT_EQ(r.records.sessions().size(), 1u);

  // With a token, each later recording sends one request, so request i belongs to case i.
  r.service.useToken("jwt");
  // Each case pairs what recordSession returns (without `time`) with the body sent: the body
  // leaves out a null signalEventId and uses bot_sku and signal_event_id as its names.
  struct Case {
    SessionRecord session;
    nlohmann::json expectedEntry;
    nlohmann::json expectedBody;
  } cases[] = {
      {{"Boom 500", 2, 3.5, std::nullopt, false, false, nullptr},
       {{"symbol", "Boom 500"}, {"trades", 2}, {"result", 3.5}},
       {{"symbol", "Boom 500"}, {"trades", 2}, {"result", 3.5}}},
      {{"Crash 500", 1, -2, std::nullopt, true, true, nullptr},  // a bot without a catalogue code
       {{"symbol", "Crash 500"}, {"trades", 1}, {"result", -2.0}, {"simulated", true}, {"signalEventId", nullptr}},
       {{"symbol", "Crash 500"}, {"trades", 1}, {"result", -2.0}, {"simulated", true}}},
      {{"Boom 1000", 1, 4, std::string("spike-pro"), false, true, 77},
       {{"symbol", "Boom 1000"}, {"trades", 1}, {"result", 4.0}, {"botSku", "spike-pro"}, {"signalEventId", 77}},
       {{"symbol", "Boom 1000"}, {"trades", 1}, {"result", 4.0}, {"bot_sku", "spike-pro"}, {"signal_event_id", 77}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    nlohmann::json entry = r.records.recordSession(cases[i].session);  // the service fails: ignored
    entry.erase("time");
    EXPECT_EQ(entry, cases[i].expectedEntry) << i;
    EXPECT_EQ(r.sentBody(i), cases[i].expectedBody) << i;
    EXPECT_EQ(r.http.requests.at(i).url, "https://service.test/api/session/log");
  }
  // One session from before the token plus the three cases, each kept although its report failed.
  EXPECT_EQ(r.records.sessions().size(), 4u);
}

TEST(TradeRecords, LiveBatchesAndPreferencesByObjectMember) {
  Records r;
  // A code with no stored batch reads as no value, not as an empty object.
  EXPECT_FALSE(r.records.activeLiveBatch("BOOM500").has_value());
  nlohmann::json batch = {{"symbolLabel", "Boom 500"}, {"side", "Buy"}, {"contractIds", {1, 2}}};
  r.records.writeActiveLiveBatch("BOOM500", batch);
  // Batches are members of one object keyed by symbol code, so writing one leaves the others in
  // place.
  r.records.writeActiveLiveBatch("CRASH500", {{"side", "Sell"}});
  EXPECT_EQ(r.records.activeLiveBatch("BOOM500"), batch);
  r.records.deleteActiveLiveBatch("BOOM500");
  EXPECT_EQ(r.records.activeLiveBatches(), (nlohmann::json{{"CRASH500", {{"side", "Sell"}}}}));

  EXPECT_EQ(r.records.tradePrefs("BOOM500"), (nlohmann::json{{"lots", "0.10"},
                                                             {"count", "5"},
                                                             {"sessionTarget", ""},
                                                             {"sessionLossLimit", ""},
                                                             {"targetDirty", false},
                                                             {"limitDirty", false}}));
  // Writes only two fields; the read below still shows count "5" because absent fields get their
  // defaults.
  r.records.writeTradePrefs("BOOM500", {{"lots", "0.25"}, {"targetDirty", true}});
  nlohmann::json prefs = r.records.tradePrefs("BOOM500");
  EXPECT_EQ(prefs["lots"], "0.25");
  EXPECT_EQ(prefs["targetDirty"], true);
  EXPECT_EQ(prefs["count"], "5");

  ASSERT_TRUE(r.store.set(kTradePrefsKey, "{not json").ok());  // unreadable: empty, replaced by the next write
  EXPECT_EQ(r.records.tradePrefs("BOOM500")["lots"], "0.10");
  // The write starts from the empty object that the unreadable text read as, so only CRASH500 is
  // stored.
  r.records.writeTradePrefs("CRASH500", {{"lots", "1"}});
  EXPECT_EQ(r.store.readJson(kTradePrefsKey, nullptr), (nlohmann::json{{"CRASH500", {{"lots", "1"}}}}));
  // Writing batches and preferences tells no listener.
  EXPECT_TRUE(r.events.empty());
}

TEST(TradeRecords, AnAnnouncementSkipsListenersRemovedEarlierInItAndWrongTypedRecordsReadAsData) {
  Records r;
  std::vector<std::string> heard;
  Unsubscribe later;
  // This listener removes `later` while the announcement is under way.
  ScopedUnsubscribe first{r.records.onChange([&](const std::string&) {
    heard.push_back("first");
    later();
  })};
  // Registered after `first`, so it would be called second; the removal inside `first` keeps it
  // from running.
  later = r.records.onChange([&](const std::string&) { heard.push_back("later"); });
  EXPECT_TRUE(r.records.recordClosedTrade({{"id", 1}}));
  EXPECT_EQ(heard, std::vector<std::string>{"first"});

  // Entries of the wrong shape in a stored list neither match nor stop a reading.
  ASSERT_TRUE(r.store.writeJson(kTradeHistoryKey, {"x", {{"id", nullptr}}, 5}).ok());
  EXPECT_TRUE(r.records.recordClosedTrade({{"id", 2}}));
  // The three wrong-shaped entries stay, with the new entry in front of them: 4 in all.
  EXPECT_EQ(r.records.tradeHistory().size(), 4u);
  // A closing update that is not an object gives a pl of 0.
  EXPECT_EQ(historyEntry({3, "Boom 500", "BOOM500", "Buy", 1, {}, {}}, "not an update", 9)["pl"], 0);
  ASSERT_TRUE(r.store.writeJson(kSessionsKey, {"x", {{"time", "soon"}}, {{"time", r.clock.now()}}}).ok());
  // Only the entry whose time is the number now counts; "x" and the text time are skipped.
  EXPECT_EQ(r.records.todaysSessions().size(), 1u);
}

}  // namespace
}  // namespace quillon
