/*
 * Drives a PageOutbox with a virtual scheduler and records every batch it sends, checking frame
 * timing, message order, early flush, pushes made during a send, and destruction.
 */
#include "host/page_outbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

// Each test gets its own scheduler and record; the outbox's send callback appends to `sent`, so a
// test can read exactly what reached the page.
struct OutboxFixture {
  VirtualScheduler scheduler;
  std::vector<std::string> sent;
  PageOutbox outbox{scheduler, [this](const std::string& batch) { sent.push_back(batch); }};
};

TEST(PageOutbox, MessagesWithinOneFrameTravelTogetherInOrder) {
  OutboxFixture f;
  f.outbox.push(R"({"event":"a"})");
  // One millisecond short of the window: the second push must join the batch and must not restart
  // the timer that the first push started.
  f.scheduler.advance(PageOutbox::kWindowMs - 1);
  f.outbox.push(R"({"state":"b"})");
  EXPECT_TRUE(f.sent.empty());
  f.scheduler.advance(1);
  ASSERT_EQ(f.sent, std::vector<std::string>{R"([{"event":"a"},{"state":"b"}])"});

  // The next message opens a new frame of its own.
  f.outbox.push("3");
  // The timer started by "3" runs from its own push, so nothing is due until a full window has
  // passed again.
  f.scheduler.advance(PageOutbox::kWindowMs - 1);
  EXPECT_EQ(f.sent.size(), 1U);
  f.scheduler.advance(1);
  EXPECT_EQ(f.sent.back(), "[3]");
}

TEST(PageOutbox, FlushSendsAtOnceAndTheFrameTimerThenSendsNothing) {
  OutboxFixture f;
  f.outbox.flush();
  EXPECT_TRUE(f.sent.empty());  // nothing waiting, nothing sent

  f.outbox.push("1");
  f.outbox.push("2");
  f.outbox.flush();
  ASSERT_EQ(f.sent, std::vector<std::string>{"[1,2]"});
  // Two whole windows pass with no send and no pending timer, showing that flush cancelled the
  // frame timer and did not leave it to fire on an empty batch.
  f.scheduler.advance(PageOutbox::kWindowMs * 2);
  EXPECT_EQ(f.sent.size(), 1U);
  EXPECT_EQ(f.scheduler.pendingTimers(), 0U);
}

TEST(PageOutbox, AMessagePushedWhileABatchIsSentWaitsForTheNextFrame) {
  VirtualScheduler scheduler;
  std::vector<std::string> sent;
  PageOutbox* self = nullptr;
  PageOutbox outbox{scheduler, [&](const std::string& batch) {
                      sent.push_back(batch);
                      // Pushing from inside the send callback, once only, shows that the late
                      // message is not lost and does not reach the first batch; it arrives one
                      // window later as a batch of its own.
                      if (sent.size() == 1) self->push("late");
                    }};
  self = &outbox;
  outbox.push("first");
  scheduler.advance(PageOutbox::kWindowMs);
  ASSERT_EQ(sent, std::vector<std::string>{"[first]"});
  scheduler.advance(PageOutbox::kWindowMs);
  EXPECT_EQ(sent, (std::vector<std::string>{"[first]", "[late]"}));
}

TEST(PageOutbox, DestroyingTheOutboxDropsItsTimer) {
  VirtualScheduler scheduler;
  int sends = 0;
  {
    // The outbox goes out of scope with a timer still pending; the test holds that advancing past
    // the window afterwards never reaches the destroyed outbox's callback.
    PageOutbox outbox{scheduler, [&](const std::string&) { ++sends; }};
    outbox.push("1");
  }
  scheduler.advance(PageOutbox::kWindowMs);
  EXPECT_EQ(sends, 0);
}

}  // namespace
}  // namespace quillon
