/*
 * Tests DashboardFeed against a virtual clock, an in-memory session store and real TradeRecords,
 * with stub deps. The stubs record candle joins, opened addresses and video ids, and answer the
 * stats from a queue. Each test drives the feed through setShown and the change hooks, then reads
 * the published snapshot. The cases cover the candle source and re-following, fresh state on each
 * entry, video states and opening, today's sessions with their sum and balance, the invitation's
 * due-ness, and every invitation choice.
 */
#include "core/app/dashboard_feed.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "core/testing/time_zone.h"
#include "core/trading/trade_records.h"
#include "core/util/json_read.h"

namespace quillon {
namespace {

using testing::inZone;

// 2023-11-14 22:13:20 UTC.
constexpr int64_t kNow = 1'700'000'000'000;
// Start of kNow's UTC day: kNow less 22:13:20, that is 80,000,000 ms.
constexpr int64_t kMidnight = 1'699'920'000'000;

// One joinCandles call. `left` is set when the feed releases that subscription; it is shared so
// the returned Unsubscribe and the test see the same record.
struct CandleJoin {
  std::string code;
  bool sim = false;
  CandleListener listener;
  bool left = false;
};

struct DashboardFeedTest : ::testing::Test {
  VirtualScheduler clock{kNow};
  SessionStore store;
  TradeRecords records{clock, store, nullptr};
  std::string favourite;
  bool demo = false;
  std::optional<double> balance;
  std::deque<nlohmann::json> stats;  // null: a failure
  std::vector<std::shared_ptr<CandleJoin>> joins;
  std::vector<std::string> opened;
  std::vector<std::optional<std::string>> videoIds;
  std::unique_ptr<DashboardFeed> feed;

  void SetUp() override {
    // The braces follow DashboardDeps' field order, so that order must not change without this
    // list.
    feed = std::make_unique<DashboardFeed>(DashboardDeps{
        clock,
        store,
        {"youtu.be", "https://www.youtube.com/watch?v=", "https://i.ytimg.com/vi/"},
        [this]() -> Task<nlohmann::json> {
          // An empty queue also fails, so an entry with nothing queued shows no counts and no
          // video.
          if (stats.empty()) return readyTask<nlohmann::json>(Error::make("network_error", "unreachable"));
          nlohmann::json next = stats.front();
          stats.pop_front();
          if (next.is_null()) return readyTask<nlohmann::json>(Error::make("http_error", "failed"));
          return readyTask(next);
        },
        [this](const std::string& code, bool sim, CandleListener listener) -> Unsubscribe {
          auto join = std::make_shared<CandleJoin>(CandleJoin{code, sim, std::move(listener)});
          joins.push_back(join);
          // Leaving only marks the record; the listener stays callable, so the test can see that
          // it was left.
          return Unsubscribe([join] { join->left = true; });
        },
        [this] { return favourite; },
        [this] { return demo; },
        [this] { return records.todaysSessions(); },
        [this] { return balance; },
        [this](const std::optional<std::string>& id) { videoIds.push_back(id); },
        [this](const std::string& url) {
          opened.push_back(url);
          return readyTask(Unit{});
        },
        "https://t.me/quillon_test",
    });
  }

  nlohmann::json state() const { return feed->snapshot(); }
  // Feeds an `ohlc` update to the newest join, which is the one the feed currently follows.
  void candle(double close) { joins.back()->listener.onCandle({{"ohlc", {{"open_time", 1}, {"close", close}}}}); }
  // Writes under the records' key; the feed sees it only after sessionsChanged().
  void seedSessions(const nlohmann::json& sessions) { ASSERT_TRUE(store.set(kSessionsKey, dumpJson(sessions)).ok()); }
};

TEST_F(DashboardFeedTest, FollowsTheFavouritesCandlesFromTheRightSource) {
  demo = true;
  favourite = "BOOM1000";
  feed->setShown(true);
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0]->code, "BOOM1000");
  EXPECT_TRUE(joins[0]->sim);
  // The last close, 10240.0, is the first price, so it becomes the base and the change is zero.
  joins[0]->listener.onCandle({{"candles", {{{"epoch", 1}, {"close", 10234.5}}, {{"epoch", 61}, {"close", 10240.0}}}}});
  EXPECT_EQ(state()["favourite"]["priceText"], "10240.00");
  EXPECT_EQ(state()["favourite"]["changeText"], "+0.00 (+0.00%)");

  favourite = "XYZ";  // unknown: Boom 500, no star, a fresh base
  feed->serviceChanged();
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_TRUE(joins[0]->left);
  EXPECT_EQ(joins[1]->code, "BOOM500");
  EXPECT_FALSE(state()["favourite"]["starred"]);
  candle(5000.1234);
  EXPECT_EQ(state()["favourite"]["changeText"], "+0.00 (+0.00%)");

  feed->serviceChanged();  // the same favourite: keeps the stream and the base
  EXPECT_EQ(joins.size(), 2u);
  candle(4990.1234);
  // From the base 5000.1234 to 4990.1234 the change is -10.00, and -10/5000.1234 is -0.19999…%,
  // shown as -0.20%.
  EXPECT_EQ(state()["favourite"]["changeText"], "-10.00 (-0.20%)");
  EXPECT_FALSE(state()["favourite"]["up"]);

  feed->setShown(false);
  EXPECT_TRUE(joins[1]->left);
}

TEST_F(DashboardFeedTest, EachEntryStartsAfresh) {
  stats = {{{"active_users", 2}, {"total_users", 9}, {"dashboard_video_url", "https://youtu.be/abcd"}}};
  feed->setShown(true);
  candle(100);
  EXPECT_EQ(state()["counts"]["total"], 9);
  EXPECT_EQ(state()["video"]["state"], "ready");
  EXPECT_EQ(state()["video"]["thumbnailSrc"], "app://localhost/media/video-thumb/abcd");
  EXPECT_EQ(videoIds.back(), "abcd");

  feed->setShown(false);
  stats = {nullptr};
  // The queued null makes the stats request fail on this entry.
  feed->setShown(true);
  EXPECT_TRUE(state()["counts"].is_null());
  EXPECT_EQ(state()["video"]["state"], "none");
  EXPECT_EQ(videoIds.back(), std::nullopt);
  // Fresh base and no candle yet on this entry, so there is no price.
  EXPECT_TRUE(state()["favourite"]["priceText"].is_null());
}

TEST_F(DashboardFeedTest, VideoStatesAndOpening) {
  // The queue is empty, so stats fail; with no watch link, openVideo fails.
  feed->setShown(true);  // the first request fails: no video
  EXPECT_EQ(state()["video"]["state"], "none");
  auto failed = feed->openVideo();
  ASSERT_TRUE(failed.done());
  EXPECT_FALSE(failed.result().ok());

  struct Case {
    const char* link;
    const char* state;
    const char* opens;
  };
  // A short link with a query gives the id and the long watch address; a non-video https address
  // has no id yet opens; a javascript: link neither shows nor opens.
  const Case cases[] = {
      {"https://youtu.be/abcd?si=x", "ready", "https://www.youtube.com/watch?v=abcd"},
      {"https://quillon.example/tour", "none", "https://quillon.example/tour"},
      {"javascript:alert(1)", "none", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    feed->setShown(false);
    stats = {{{"active_users", 1}, {"total_users", 1}, {"dashboard_video_url", c.link}}};
    opened.clear();
    feed->setShown(true);
    EXPECT_EQ(state()["video"]["state"], c.state);
    auto opening = feed->openVideo();
    ASSERT_TRUE(opening.done());
    EXPECT_EQ(opening.result().ok(), c.opens != nullptr);
    EXPECT_EQ(opened, c.opens ? std::vector<std::string>{c.opens} : std::vector<std::string>{});
  }
}

TEST_F(DashboardFeedTest, TodaysSessionsCountSumAndBalance) {
  // UTC is fixed so localClockText's hours are predictable.
  inZone("UTC", [&] {
    feed->setShown(true);
    nlohmann::json today = state()["today"];
    EXPECT_EQ(today["pnlText"], "+$0.00");
    EXPECT_TRUE(today["pnlUp"]);
    EXPECT_EQ(today["count"], 0);
    EXPECT_EQ(today["balanceText"], "$0.00");  // unknown balance

    seedSessions({{{"time", kMidnight + 60'000}, {"symbol", "Boom 500"}, {"trades", 2}, {"result", -0.002}},
                  {{"time", kMidnight + 30'000}, {"symbol", "Crash 500"}, {"trades", 1}, {"result", -0.002}},
                  {{"time", kMidnight - 60'000}, {"symbol", "Boom 1000"}, {"trades", 4}, {"result", 50}}});
    balance = -3.5;
    feed->brokerChanged();
    // brokerChanged() refreshes the balance but not the list.
    EXPECT_EQ(state()["today"]["count"], 0);  // only a recorded session reads the list again
    EXPECT_EQ(state()["today"]["balanceText"], "-$3.50");

    feed->sessionsChanged();
    today = state()["today"];
    // The session at kMidnight - 60,000 belongs to the previous day.
    EXPECT_EQ(today["count"], 2);  // 23:59 yesterday is left out
    EXPECT_EQ(today["pnlText"], "-$0.00");
    EXPECT_FALSE(today["pnlUp"]);
    ASSERT_EQ(today["rows"].size(), 2u);
    // kMidnight + 60,000 ms is 00:01 UTC.
    EXPECT_EQ(today["rows"][0]["time"], "00:01");
    EXPECT_EQ(today["rows"][0]["symbol"], "Boom 500");
    EXPECT_EQ(today["rows"][0]["resultText"], "-$0.00");
    EXPECT_FALSE(today["rows"][0]["up"]);
  });
}

TEST(DashboardNudge, DueByStoredState) {
  struct Case {
    std::optional<std::string> stored;
    bool due;
  };
  // The boundary case matters: a stored time equal to now is due.
  const Case cases[] = {{std::nullopt, true},
                        {"never", false},
                        {std::to_string(kNow - 1), true},
                        {std::to_string(kNow), true},
                        {std::to_string(kNow + 1), false},
                        {"garbage", false},
                        {"12abc", false},
                        {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(nothing)"));
    EXPECT_EQ(DashboardFeed::nudgeDue(c.stored, kNow), c.due);
  }
}

TEST_F(DashboardFeedTest, EachInvitationChoiceStoresItsState) {
  struct Case {
    const char* choice;
    std::string stored;
    size_t opens;
  };
  const Case cases[] = {{"join", std::to_string(kNow + kTelegramNudgePauseMs), 1},
                        {"later", std::to_string(kNow + kTelegramNudgePauseMs), 0},
                        {"never", "never", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    // Removing the key and re-entering makes each case start from a due invitation.
    ASSERT_TRUE(store.remove(kTelegramNudgeKey).ok());
    opened.clear();
    feed->setShown(false);
    feed->setShown(true);
    EXPECT_TRUE(state()["nudgeDue"]);
    auto answer = feed->telegramNudge(c.choice);
    ASSERT_TRUE(answer.done());
    EXPECT_TRUE(answer.result().ok());
    EXPECT_EQ(store.get(kTelegramNudgeKey), c.stored);
    EXPECT_FALSE(state()["nudgeDue"]);
    EXPECT_EQ(opened.size(), c.opens);
  }
  // Rejected without touching the store.
  EXPECT_FALSE(feed->telegramNudge("maybe").result().ok());

  ASSERT_TRUE(store.set(kTelegramNudgeKey, std::to_string(kNow + kTelegramNudgePauseMs)).ok());
  // now reaches the stored time exactly, and nudgeDue treats equal as due.
  clock.advance(kTelegramNudgePauseMs);  // three days on: due again at the next entry
  feed->setShown(false);
  feed->setShown(true);
  EXPECT_TRUE(state()["nudgeDue"]);
}

}  // namespace
}  // namespace quillon
