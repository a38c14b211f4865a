/*
 * Drives PriceFeed through the broker client over fake sockets on a virtual clock. It checks that
 * tick and candle feeds are shared, replayed to late joiners, torn down at the last leave even
 * before establishment, retried after refusal and restarted on reconnection. It also checks
 * ChartSeries' history, update and cap rules.
 */
#include "core/market/price_feed.h"

#include <gtest/gtest.h>

#include "core/broker/fake_websocket.h"

namespace quillon {
namespace {

struct Feed {
  VirtualScheduler clock{1'000'000};
  FakeWebSocketFactory sockets;
  DerivWS ws{clock, sockets, {"wss://legacy", "wss://public"}};
  PriceFeed feed{clock, ws};

  // Connecting and accepting the socket makes the client report "connected".
  FakeSocket& open() {
    ws.connectPublic();
    sockets.last().accept();
    return sockets.last();
  }
};

// Builds a tick message with its epoch in seconds.
nlohmann::json tick(const std::string& id, double quote, int64_t epoch) {
  return {{"tick", {{"quote", quote}, {"epoch", epoch}}}, {"subscription", {{"id", id}}}};
}

TEST(PriceFeed, OneTickStreamPerSymbolWithTheLatestPriceForLateJoiners) {
  Feed f;
  FakeSocket& socket = f.open();
  std::vector<std::tuple<double, int64_t, int64_t>> first, second;
  Unsubscribe a =
      f.feed.subscribeTicks("BOOM500", [&](double p, int64_t at, int64_t seq) { first.emplace_back(p, at, seq); });
  // No price exists before the first tick.
  EXPECT_FALSE(f.feed.getLatestPrice("BOOM500").has_value());
  socket.reply("ticks", tick("t1", 2920.5, 1700000000));
  EXPECT_EQ(first.size(), 1u);
  // An epoch of 1700000000 s arrives as 1700000000000 ms, with sequence 1.
  EXPECT_EQ(first[0], std::make_tuple(2920.5, int64_t{1700000000000}, int64_t{1}));
  Unsubscribe b =
      f.feed.subscribeTicks("BOOM500", [&](double p, int64_t at, int64_t seq) { second.emplace_back(p, at, seq); });
  // The second joiner shares the stream: still one ticks request.
  EXPECT_EQ(socket.sentWith("ticks").size(), 1u);
  ASSERT_EQ(second.size(), 1u);                                                       // the latest price at once
  socket.push({{"tick", {{"quote", "2921.25"}}}, {"subscription", {{"id", "t1"}}}});  // text quote, no epoch
  EXPECT_EQ(std::get<0>(second.back()), 2921.25);
  // With no epoch, the time is the virtual clock's now.
  EXPECT_EQ(std::get<1>(second.back()), f.clock.now());
  EXPECT_EQ(f.feed.getLatestPrice("BOOM500"), 2921.25);
  EXPECT_FALSE(f.feed.getLatestPrice("CRASH500").has_value());
  EXPECT_FALSE(f.feed.hasTicksFeed("CRASH500"));
  // A leave by a non-last listener sends no forget.
  a();
  EXPECT_TRUE(socket.sentWith("forget").empty());
  b();
  EXPECT_EQ(socket.sentWith("forget").size(), 1u);
  EXPECT_FALSE(f.feed.hasTicksFeed("BOOM500"));
}

TEST(PriceFeed, LeavingBeforeTheStreamIsEstablishedTearsItDownWhenItArrives) {
  Feed f;
  FakeSocket& socket = f.open();
  Unsubscribe gone = f.feed.subscribeTicks("BOOM500", [](double, int64_t, int64_t) {});
  gone();
  // Still registered while subscribing; the teardown waits for the answer.
  EXPECT_TRUE(f.feed.hasTicksFeed("BOOM500"));
  // The answer arrives and the stream is forgotten at once.
  socket.reply("ticks", tick("t1", 1, 1));
  ASSERT_EQ(socket.sentWith("forget").size(), 1u);
  EXPECT_FALSE(f.feed.hasTicksFeed("BOOM500"));

  // Leave and rejoin before establishment: one feed, kept.
  Unsubscribe left = f.feed.subscribeTicks("CRASH500", [](double, int64_t, int64_t) {});
  left();
  int heard = 0;
  // The rejoin clears the pending teardown; the reply's tick is its one notification.
  Unsubscribe rejoined = f.feed.subscribeTicks("CRASH500", [&](double, int64_t, int64_t) { ++heard; });
  socket.reply("ticks", tick("t2", 1, 1));
  // One ticks request per symbol in this test.
  EXPECT_EQ(socket.sentWith("ticks").size(), 2u);
  EXPECT_EQ(socket.sentWith("forget").size(), 1u);
  EXPECT_EQ(heard, 1);
  EXPECT_TRUE(f.feed.hasTicksFeed("CRASH500"));
}

TEST(PriceFeed, AFailedTickStreamIsDroppedAndTheNextJoinStartsAgain) {
  Feed f;
  FakeSocket& socket = f.open();
  Unsubscribe a = f.feed.subscribeTicks("NOPE", [](double, int64_t, int64_t) {});
  // An error answer drops the feed entirely.
  socket.reply("ticks", {{"error", {{"code", "InvalidSymbol"}, {"message", "bad"}}}});
  EXPECT_FALSE(f.feed.hasTicksFeed("NOPE"));
  Unsubscribe b = f.feed.subscribeTicks("NOPE", [](double, int64_t, int64_t) {});
  // A new join starts from scratch with a second request.
  EXPECT_EQ(socket.sentWith("ticks").size(), 2u);
}

TEST(PriceFeed, ATickStreamLostToDropsWhileReestablishingKeepsFlowing) {
  Feed f;
  f.open();
  std::vector<double> prices;
  Unsubscribe a = f.feed.subscribeTicks("BOOM500", [&](double p, int64_t, int64_t) { prices.push_back(p); });
  f.sockets.last().reply("ticks", tick("t1", 1, 1));
  for (int i = 0; i < 3; ++i) {  // each re-establishment is lost before its answer
    f.sockets.last().drop();
    f.clock.advance(15'000);
    f.sockets.last().accept();
    // Each reconnection carries exactly one ticks request, from the client's own re-establishment;
    // the feed adds none because no error reached it.
    EXPECT_EQ(f.sockets.last().sentWith("ticks").size(), 1u);
  }
  f.sockets.last().reply("ticks", tick("t2", 2, 2));
  f.sockets.last().push(tick("t2", 3, 3));
  // Every price reaches the original listener across the reconnections.
  EXPECT_EQ(prices, (std::vector<double>{1, 2, 3}));
  EXPECT_TRUE(f.feed.hasTicksFeed("BOOM500"));
}

TEST(PriceFeed, ARefusedTickReestablishmentLogsAndStartsAfreshAtTheNextConnected) {
  Feed f;
  f.open();
  std::vector<double> prices;
  Unsubscribe a = f.feed.subscribeTicks("BOOM500", [&](double p, int64_t, int64_t) { prices.push_back(p); });
  f.sockets.last().reply("ticks", tick("t1", 1, 1));
  f.sockets.last().drop();
  f.clock.advance(1000);
  f.sockets.last().accept();
  // The refusal reaches ticksEnded.
  f.sockets.last().reply("ticks", {{"error", {{"code", "MarketIsClosed"}, {"message", "closed"}}}});
  EXPECT_TRUE(f.feed.hasTicksFeed("BOOM500"));  // its listeners stay
  EXPECT_EQ(f.sockets.last().sentWith("ticks").size(), 1u);

  // The next reconnection is the "connected" that restarts the feed.
  f.sockets.last().drop();
  f.clock.advance(1000);
  FakeSocket& next = f.sockets.last();
  next.accept();
  ASSERT_EQ(next.sentWith("ticks").size(), 1u);  // once: by the feed, nothing owed in the client
  next.reply("ticks", tick("t3", 5, 5));
  // Prices from before and after the refusal reach the same listener.
  EXPECT_EQ(prices, (std::vector<double>{1, 5}));
  a();
  // The last leave forgets the restarted stream and unregisters the feed.
  EXPECT_EQ(next.sentWith("forget").size(), 1u);
  EXPECT_FALSE(f.feed.hasTicksFeed("BOOM500"));
}

TEST(PriceFeed, TickTimesOutOfRangeFallBackToTheLocalClock) {
  Feed f;
  FakeSocket& socket = f.open();
  std::vector<int64_t> times;
  Unsubscribe a = f.feed.subscribeTicks("BOOM500", [&](double, int64_t at, int64_t) { times.push_back(at); });
  // An epoch of 1 s becomes 1000 ms.
  socket.reply("ticks", tick("t1", 1, 1));
  // An epoch of 1e300 is out of range and falls back to the clock.
  socket.push({{"tick", {{"quote", 2}, {"epoch", 1e300}}}, {"subscription", {{"id", "t1"}}}});
  socket.push({{"tick", {{"quote", 3}, {"epoch", nullptr}}}, {"subscription", {{"id", "t1"}}}});
  socket.push({{"tick", {{"quote", nullptr}}}, {"subscription", {{"id", "t1"}}}});  // no price: ignored
  // A tick that is not an object is ignored.
  socket.push({{"tick", 7}, {"subscription", {{"id", "t1"}}}});
  EXPECT_EQ(times, (std::vector<int64_t>{1000, f.clock.now(), f.clock.now()}));
}

// Records what a candle listener hears, as words.
struct CandleLog {
  std::vector<std::string> log;
  CandleListener listener() {
    return {[this](const nlohmann::json& m) { log.push_back(m.contains("candles") ? "history" : "ohlc"); },
            [this](bool loading) { log.push_back(loading ? "loading" : "loaded"); }};
  }
};

TEST(PriceFeed, CandleFeedsWaitForConnectedAndReplayHistoryThenTheLatestUpdate) {
  Feed f;
  CandleLog early;
  Unsubscribe a = f.feed.subscribeCandles("BOOM500", 60, early.listener());
  // Subscribed before any connection: loading only, and no request yet.
  EXPECT_EQ(early.log, std::vector<std::string>{"loading"});
  FakeSocket& socket = f.open();
  auto requests = socket.sentWith("ticks_history");
  ASSERT_EQ(requests.size(), 1u);
  // The exact wire text, including the subscribe and req_id fields added by the client.
  EXPECT_EQ(
      socket.rawSent[0],
      R"({"ticks_history":"BOOM500","style":"candles","granularity":60,"count":200,"end":"latest","adjust_start_time":1,"subscribe":1,"req_id":1})");
  socket.reply("ticks_history", {{"candles", nlohmann::json::array()}, {"subscription", {{"id", "c1"}}}});
  socket.push({{"ohlc", {{"open_time", "60"}, {"close", "1"}}}, {"subscription", {{"id", "c1"}}}});
  socket.push({{"ohlc", {{"open_time", "60"}, {"close", "2"}}}, {"subscription", {{"id", "c1"}}}});
  // Several messages give only one "loaded", because tell suppresses repeats.
  EXPECT_EQ(early.log, (std::vector<std::string>{"loading", "history", "loaded", "ohlc", "ohlc"}));
  CandleLog late;
  Unsubscribe b = f.feed.subscribeCandles("BOOM500", 60, late.listener());
  // The late joiner hears the history and only the latest of the two updates.
  EXPECT_EQ(late.log, (std::vector<std::string>{"history", "loaded", "ohlc"}));
  // The late joiner shares the stream: no new request.
  EXPECT_EQ(socket.sentWith("ticks_history").size(), 1u);

  // A reconnection: loading, a fresh request for 200 candles, and nothing re-established twice.
  socket.drop();
  f.clock.advance(1000);
  FakeSocket& fresh = f.sockets.last();
  early.log.clear();
  fresh.accept();
  ASSERT_EQ(fresh.sentWith("ticks_history").size(), 1u);
  EXPECT_EQ(fresh.sentWith("ticks_history")[0]["count"], 200);
  // The restart reports loading once.
  EXPECT_EQ(early.log, std::vector<std::string>{"loading"});
  fresh.reply("ticks_history", {{"candles", {{{"epoch", 0}}}}, {"subscription", {{"id", "c2"}}}});
  EXPECT_EQ(early.log, (std::vector<std::string>{"loading", "history", "loaded"}));

  a();
  b();
  ASSERT_EQ(fresh.sentWith("forget").size(), 2u);  // the old id (unknown here, harmless) and the live one
  // The live subscription's id is the last one forgotten.
  EXPECT_EQ(fresh.sentWith("forget").back()["forget"], "c2");
  EXPECT_FALSE(f.feed.hasCandlesFeed("BOOM500:60"));
}

TEST(ChartSeries, HistoryReplacesAndUpdatesReplaceOrAppendByTime) {
  ChartSeries chart;
  // Text and numeric fields are both read.
  auto replaced = chart.apply({{"candles",
                                {{{"epoch", 60}, {"open", "1"}, {"high", "2"}, {"low", "0.5"}, {"close", "1.5"}},
                                 {{"epoch", 120}, {"open", 1.5}, {"high", 3}, {"low", 1}, {"close", 2.5}}}}});
  EXPECT_EQ(replaced.kind, ChartSeries::Change::Kind::kReplace);
  EXPECT_EQ(replaced.lastClose, 2.5);
  ASSERT_EQ(chart.points().size(), 2u);
  // An epoch of 60 s becomes 60000 ms.
  EXPECT_EQ(chart.points()[0].timestamp, 60'000);

  auto same =
      chart.apply({{"ohlc", {{"open_time", "120"}, {"open", "1.5"}, {"high", "4"}, {"low", "1"}, {"close", "3.5"}}}});
  EXPECT_EQ(same.kind, ChartSeries::Change::Kind::kUpdate);
  EXPECT_EQ(chart.points().size(), 2u);
  EXPECT_EQ(chart.points().back().close, 3.5);
  // A newer time appends a third candle.
  auto newer =
      chart.apply({{"ohlc", {{"open_time", "180"}, {"open", "3.5"}, {"high", "4"}, {"low", "3"}, {"close", "3.75"}}}});
  EXPECT_EQ(newer.lastClose, 3.75);
  EXPECT_EQ(chart.points().size(), 3u);
  auto older =
      chart.apply({{"ohlc", {{"open_time", "60"}, {"open", "9"}, {"high", "9"}, {"low", "9"}, {"close", "9"}}}});
  // An older update is ignored and reports no lastClose.
  EXPECT_EQ(older.kind, ChartSeries::Change::Kind::kNone);
  EXPECT_FALSE(older.lastClose.has_value());
  EXPECT_EQ(chart.points()[0].close, 1.5);
  EXPECT_EQ(chart.toJson(newer)["kind"], "update");

  // Times that are missing or out of range never become a candle.
  EXPECT_EQ(chart.apply({{"ohlc", {{"open", 1}, {"close", 1}}}}).kind, ChartSeries::Change::Kind::kNone);
  EXPECT_EQ(chart.apply({{"ohlc", {{"open_time", 1e300}, {"close", 1}}}}).kind, ChartSeries::Change::Kind::kNone);
  // Only the item with a usable epoch survives, and it replaces all earlier points.
  chart.apply({{"candles", {{{"close", 1}}, {{"epoch", "x"}}, {{"epoch", 240}, {"close", 2}}, 5}}});
  ASSERT_EQ(chart.points().size(), 1u);
  EXPECT_EQ(chart.points()[0].timestamp, 240'000);
}

TEST(ChartSeries, BeyondTheCapDropsTheOldestAndReportsAReplaceThenKeepsUpdating) {
  auto ohlc = [](int minute, double close) {
    return nlohmann::json{
        {"ohlc", {{"open_time", minute * 60}, {"open", close}, {"high", close}, {"low", close}, {"close", close}}}};
  };
  // Cap 5, drop 2.
  ChartSeries chart(5, 2);
  nlohmann::json history = nlohmann::json::array();
  for (int minute = 1; minute <= 7; ++minute) {
    history.push_back({{"epoch", minute * 60}, {"open", 1}, {"high", 1}, {"low", 1}, {"close", minute}});
  }
  // A history longer than the cap keeps its newest candles.
  chart.apply({{"candles", history}});
  ASSERT_EQ(chart.points().size(), 5u);
  // Seven candles leave minutes 3 to 7.
  EXPECT_EQ(chart.points().front().timestamp, 3 * 60'000);

  EXPECT_EQ(chart.apply(ohlc(7, 7.5)).kind, ChartSeries::Change::Kind::kUpdate);  // same time: replaced in place
  auto beyond = chart.apply(ohlc(8, 8));
  // A sixth point exceeds the cap, so two are dropped and 4 remain (minutes 5 to 8).
  EXPECT_EQ(beyond.kind, ChartSeries::Change::Kind::kReplace);
  EXPECT_EQ(beyond.lastClose, 8);
  std::vector<int64_t> times;
  for (const auto& point : chart.points()) times.push_back(point.timestamp / 60'000);
  EXPECT_EQ(times, (std::vector<int64_t>{5, 6, 7, 8}));
  // The in-place update to minute 7 survives the drop.
  EXPECT_EQ(chart.points()[2].close, 7.5);
  nlohmann::json sent = chart.toJson(beyond);
  EXPECT_EQ(sent["kind"], "replace");
  EXPECT_EQ(sent["candles"].size(), 4u);

  // Updates go on after the replace: in place, then appended.
  EXPECT_EQ(chart.apply(ohlc(8, 8.5)).kind, ChartSeries::Change::Kind::kUpdate);
  // Five points are within the cap, so appending is still an update.
  EXPECT_EQ(chart.apply(ohlc(9, 9)).kind, ChartSeries::Change::Kind::kUpdate);
  EXPECT_EQ(chart.points().size(), 5u);
  EXPECT_EQ(chart.points().back().close, 9);
  // A sixth point again drops two, leaving minutes 7 to 10.
  EXPECT_EQ(chart.apply(ohlc(10, 10)).kind, ChartSeries::Change::Kind::kReplace);
  EXPECT_EQ(chart.points().front().timestamp, 7 * 60'000);
}

}  // namespace
}  // namespace quillon
