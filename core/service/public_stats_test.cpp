/*
 * Tests PublicStats against a scripted fetch on a virtual clock. Each answer is ready at once, so
 * each request is answered inside start() or advance(). The tests check the refresh interval and
 * that counts survive a failed refresh. They also check that the link comes only from the first
 * answer, and that an answer from an earlier run is ignored.
 */
#include "core/service/public_stats.h"

#include <gtest/gtest.h>

#include <deque>

namespace quillon {
namespace {

// Answers each request with the next scripted result (a body, or null for a failure).
struct ScriptedStats {
  std::deque<nlohmann::json> answers;
  int asked = 0;
  Task<nlohmann::json> operator()() {
    ++asked;
    // Running out of script also fails, with a different error code.
    if (answers.empty()) return readyTask<nlohmann::json>(Error::make("network_error", "unreachable"));
    nlohmann::json next = answers.front();
    answers.pop_front();
    if (next.is_null()) return readyTask<nlohmann::json>(Error::make("http_error", "failed"));
    return readyTask(next);
  }
};

nlohmann::json stats(int active, int total, const char* link = "https://youtu.be/abcd") {
  return {{"active_users", active}, {"total_users", total}, {"dashboard_video_url", link}};
}

TEST(PublicStats, AsksAtStartAndEveryMinuteAndKeepsCountsOnFailure) {
  VirtualScheduler clock;
  // Three answers: a body, a failure (null), then a body with another link.
  ScriptedStats script{{stats(3, 10), nullptr, stats(5, 12, "https://other.example/")}};
  PublicStats counts(clock, [&] { return script(); });
  counts.start();
  ASSERT_TRUE(counts.counts());
  EXPECT_EQ(counts.counts()->active, 3);
  EXPECT_EQ(counts.videoLink(), "https://youtu.be/abcd");

  // The second request fails, so the counts from the first stay.
  clock.advance(60'000);  // fails: the last counts stay
  EXPECT_EQ(script.asked, 2);
  EXPECT_EQ(counts.counts()->total, 10);

  clock.advance(60'000);
  EXPECT_EQ(script.asked, 3);
  EXPECT_EQ(counts.counts()->active, 5);
  EXPECT_EQ(counts.videoLink(), "https://youtu.be/abcd");  // only the first answer gives the link

  counts.stop();
  // After stop() no timer runs, so the count of requests stays at three.
  clock.advance(180'000);
  EXPECT_EQ(script.asked, 3);
}

TEST(PublicStats, AFailedFirstRequestLeavesNoLinkAndNoCounts) {
  VirtualScheduler clock;
  // The first request fails, so the run is answered with neither link nor counts. A later success
  // brings counts but still no link.
  ScriptedStats script{{nullptr, stats(1, 2)}};
  PublicStats counts(clock, [&] { return script(); });
  counts.start();
  EXPECT_EQ(counts.linkState(), PublicStats::Link::kAnswered);
  EXPECT_EQ(counts.videoLink(), "");
  EXPECT_FALSE(counts.counts());
  clock.advance(60'000);
  EXPECT_TRUE(counts.counts());
  EXPECT_EQ(counts.videoLink(), "");
}

TEST(PublicStats, AnAnswerFromBeforeARestartCountsForNothing) {
  VirtualScheduler clock;
  TaskSource<nlohmann::json> late;
  int asked = 0;
  PublicStats counts(clock, [&]() -> Task<nlohmann::json> {
    // The first request stays open until completed by hand. Every later one answers at once with
    // an empty link.
    if (++asked == 1) return late.task();
    return readyTask(stats(7, 8, ""));
  });
  counts.start();
  counts.stop();
  counts.start();
  // This answer carries the first run's number. Two stop() calls have moved the run on since then,
  // so both counts and link stay as the second run set them.
  late.complete(stats(1, 1, "https://youtu.be/old"));
  EXPECT_EQ(counts.counts()->active, 7);
  EXPECT_EQ(counts.videoLink(), "");
}

}  // namespace
}  // namespace quillon
