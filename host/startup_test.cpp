#include "host/startup.h"

#include <gtest/gtest.h>

#include <atomic>

namespace quillon {
namespace {

// A gate the test opens: work blocked on it stands for a desktop tool that hangs.
struct Gate {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  void release() {
    std::lock_guard<std::mutex> hold(lock);
    open = true;
    opened.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(lock);
    opened.wait(hold, [this] { return open; });
  }
};

TEST(HelperThread, WorkThatEndsIsJoinedAndWorkThatHangsIsLeft) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  HelperThread quick([ran] { *ran = true; });
  EXPECT_TRUE(quick.finishWithin(std::chrono::minutes(1)));  // returns as soon as the work ends
  EXPECT_TRUE(*ran);

  auto gate = std::make_shared<Gate>();
  auto hanging = std::make_unique<HelperThread>([gate] { gate->wait(); });
  EXPECT_FALSE(hanging->finishWithin(std::chrono::milliseconds(5)));
  hanging.reset();  // the thread was left: destroying its handle neither waits nor ends the process
  gate->release();  // let the left thread end before the test binary does
}

}  // namespace
}  // namespace quillon
