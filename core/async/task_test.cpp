/*
 * Tests of tasks, timers, combinators and Unsubscribe, driven by a VirtualScheduler so each timer
 * fires at a known virtual millisecond and each test checks state between advance() calls. The
 * helper coroutines stand for work that finishes after a fixed delay, at once, or by awaiting
 * another task.
 */
#include "core/async/task.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/async/combinators.h"
#include "core/async/scheduler.h"
#include "core/async/unsubscribe.h"

namespace quillon {
namespace {

// Completes with a + b 100 virtual ms after the call, when the sleep's timer fires.
Task<int> addLater(Scheduler& scheduler, int a, int b) {
  Task<Unit> pause = scheduler.sleep(100);
  auto slept = co_await pause;
  (void)slept;
  co_return a + b;
}

// Fails with `code` 50 virtual ms after the call.
Task<int> failLater(Scheduler& scheduler, std::string code) {
  Task<Unit> pause = scheduler.sleep(50);
  auto slept = co_await pause;
  (void)slept;
  co_return Error::make(std::move(code), "it failed");
}

// Doubles the value, or hands inner's error on unchanged through QUILLON_CO_TRY.
Task<int> doubled(Task<int> inner) {
  QUILLON_CO_TRY(value, inner);
  co_return value * 2;
}

// Has nothing to await, so it completes before returning.
Task<int> immediate(int value) { co_return value; }

TEST(Task, CompletesWithAValueOrAnErrorAndPropagatesErrors) {
  VirtualScheduler clock;
  Task<int> sum = addLater(clock, 2, 3);
  Task<int> viaSum = doubled(sum);
  Task<int> viaFailure = doubled(failLater(clock, "Nope"));
  EXPECT_FALSE(sum.done());
  // At 99 the 100 ms sleep is not due; the step to 100 fires it, which completes sum and then
  // viaSum inside the same call, while failLater already failed at 50.
  clock.advance(99);
  EXPECT_FALSE(sum.done());
  clock.advance(1);
  ASSERT_TRUE(sum.done() && viaSum.done() && viaFailure.done());
  EXPECT_EQ(sum.result().value(), 5);
  EXPECT_EQ(viaSum.result().value(), 10);
  ASSERT_FALSE(viaFailure.result().ok());
  EXPECT_EQ(viaFailure.result().error().code, "Nope");
}

TEST(Task, EagerAndReadyWhenNothingIsAwaited) {
  Task<int> task = immediate(7);
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result().value(), 7);
  // doubled finds the task ready, never suspends, and finishes with 14 before returning.
  Task<int> chained = doubled(task);
  ASSERT_TRUE(chained.done());
  EXPECT_EQ(chained.result().value(), 14);
}

// Logs "name=value"; value() asserts ok, so this suits only tasks that succeed.
Task<int> recordWhenDone(Task<int> task, std::vector<std::string>* log, std::string name) {
  auto result = co_await task;
  log->push_back(name + "=" + std::to_string(result.value()));
  co_return result;
}

TEST(Task, ManyAwaitersInOrderAndALateAwaiterAllSeeTheResult) {
  VirtualScheduler clock;
  TaskSource<int> source;
  std::vector<std::string> log;
  auto first = recordWhenDone(source.task(), &log, "first");
  auto second = recordWhenDone(source.task(), &log, "second");
  source.task().then([&](const Result<int>& r) { log.push_back("then=" + std::to_string(r.value())); });
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(source.complete(4));
  EXPECT_FALSE(source.complete(5));
  auto late = recordWhenDone(source.task(), &log, "late");
  // Callbacks run before resumed waiters, so then=4 comes first; the late awaiter finds a ready
  // task and logs at once; 5 never appears because the second complete lost.
  EXPECT_EQ(log, (std::vector<std::string>{"then=4", "first=4", "second=4", "late=4"}));
  EXPECT_TRUE(late.done());
}

TEST(Task, AThrowingCompletionCallbackStopsNeitherTheOthersNorTheWaiters) {
  TaskSource<int> source;
  std::vector<std::string> log;
  auto waiter = recordWhenDone(source.task(), &log, "waiter");
  source.task().then([](const Result<int>&) { throw std::runtime_error("callback bug"); });
  source.task().then([&](const Result<int>& r) { log.push_back("then=" + std::to_string(r.value())); });
  EXPECT_TRUE(source.complete(3));
  // A callback added after completion runs at once, and may throw just as harmlessly.
  source.task().then([](const Result<int>&) { throw 7; });
  // The throwing callback ran before the logging one, yet the logging callback and the waiter
  // still ran, because runCompletionCallback catches the throw.
  EXPECT_EQ(log, (std::vector<std::string>{"then=3", "waiter=3"}));
}

TEST(Task, ADroppedTaskRunsOnToItsEnd) {
  VirtualScheduler clock;
  std::vector<std::string> log;
  {
    // When this block ends, only the timer callback's copy of source remains, and it keeps the
    // task state, with the suspended coroutine's handle, alive until the timer fires.
    TaskSource<int> source;
    auto dropped = recordWhenDone(source.task(), &log, "dropped");
    // detach keeps the temporary Timer's destructor from cancelling the timer.
    clock.after(10, [source] { source.complete(1); }).detach();
  }
  clock.advance(10);
  EXPECT_EQ(log, std::vector<std::string>{"dropped=1"});
}

TEST(Scheduler, VirtualClockRunsTimersInTimeOrderIncludingOnesSetWhileRunning) {
  VirtualScheduler clock(0);
  std::vector<std::string> log;
  Timer a = clock.after(30, [&] { log.push_back("a@" + std::to_string(clock.now())); });
  Timer b = clock.after(10, [&] {
    log.push_back("b@" + std::to_string(clock.now()));
    clock.after(5, [&] { log.push_back("nested@" + std::to_string(clock.now())); }).detach();
  });
  Timer tie = clock.after(30, [&] { log.push_back("tie@" + std::to_string(clock.now())); });
  Timer cancelled = clock.after(20, [&] { log.push_back("cancelled"); });
  cancelled.cancel();
  int ticks = 0;
  // Fires at 12, 24 and 36 within the 40 ms step; the next would be 48.
  Timer repeating = clock.every(12, [&] { ++ticks; });
  clock.advance(40);
  // b at 10 sets nested for 15, still inside the step; a and tie both fall at 30 and run in the
  // order set; the cancelled timer never runs.
  EXPECT_EQ(log, (std::vector<std::string>{"b@10", "nested@15", "a@30", "tie@30"}));
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(clock.now(), 40);
  repeating.cancel();
  clock.advance(100);
  EXPECT_EQ(ticks, 3);
  // The one-shot timers left the queue when they fired, and cancel() erased the repeating one, so
  // nothing remains.
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Scheduler, DestroyingTheHandleCancelsAndARepeatingTimerMayCancelItself) {
  VirtualScheduler clock(0);
  int fired = 0;
  {
    // Destroyed at the end of the block before it is due, so it never counts.
    Timer gone = clock.after(5, [&] { ++fired; });
  }
  Timer self;
  // Assigning into an empty Timer cancels nothing. The callback fires at 10 and 20 and cancels
  // itself on the second, which works because advance() re-queued the slot before the call.
  self = clock.every(10, [&] {
    if (++fired == 2) self.cancel();
  });
  clock.advance(100);
  EXPECT_EQ(fired, 2);
}

TEST(Combinators, TimeoutWinsOnlyWhenTheTaskIsLate) {
  VirtualScheduler clock;
  // Both addLater calls finish at 100; only slow's 50 ms timeout comes before that.
  auto quick = withTimeout(clock, addLater(clock, 1, 1), 5000, Error::make("Timeout", "too slow"));
  auto slow = withTimeout(clock, addLater(clock, 1, 1), 50, Error::make("Timeout", "too slow"));
  clock.advance(50);
  ASSERT_TRUE(slow.done());
  EXPECT_EQ(slow.result().error().code, "Timeout");
  EXPECT_FALSE(quick.done());
  clock.advance(50);
  ASSERT_TRUE(quick.done());
  EXPECT_EQ(quick.result().value(), 2);
  // quick's completion cancelled its 5000 ms timer, which removed it from the queue.
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Combinators, AllSettledKeepsOrderAndFailures) {
  VirtualScheduler clock;
  std::vector<Task<int>> tasks;
  tasks.push_back(addLater(clock, 1, 2));
  tasks.push_back(failLater(clock, "SellFailed"));
  tasks.push_back(immediate(9));
  auto all = allSettled(std::move(tasks));
  // At 60 the failure (due at 50) and immediate(9) are in, but addLater (due at 100) is not.
  clock.advance(60);
  EXPECT_FALSE(all.done());
  clock.advance(40);
  ASSERT_TRUE(all.done());
  const auto& results = all.result().value();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].value(), 3);
  EXPECT_EQ(results[1].error().code, "SellFailed");
  EXPECT_EQ(results[2].value(), 9);
  // An empty list completes at once with an empty vector.
  EXPECT_TRUE(allSettled(std::vector<Task<int>>{}).done());
}

TEST(Combinators, MapResultTransformsValuesPassesErrorsAndTurnsAThrowIntoAnInternalError) {
  // get<int> on a string throws a json exception, which mapResult turns into InternalError.
  auto readCount = [](const nlohmann::json& answer) -> Result<int> { return answer.at("count").get<int>(); };
  TaskSource<nlohmann::json> peer;
  auto mapped = mapResult(peer.task(), readCount);
  // The throw happens inside complete(), as it would inside a socket callback: it must not escape.
  EXPECT_NO_THROW(peer.complete(nlohmann::json{{"count", "three"}}));
  ASSERT_TRUE(mapped.done());
  EXPECT_EQ(mapped.result().error().code, "InternalError");

  // With a ready task the transform runs inside mapResult, so the result is there at once; an
  // error skips the transform.
  EXPECT_EQ(mapResult(readyTask(nlohmann::json{{"count", 3}}), readCount).result().value(), 3);
  auto failed = mapResult(readyTask<nlohmann::json>(Error::make("Timeout", "late")), readCount);
  EXPECT_EQ(failed.result().error().code, "Timeout");
}

TEST(Combinators, RetryWaitsBetweenFailuresAndFailsWithTheLastError) {
  VirtualScheduler clock(0);
  std::vector<int64_t> attemptsAt;
  int calls = 0;
  // A plain lambda that returns a ready task, not a coroutine, so its reference captures are used
  // only during each call.
  auto attempt = [&]() -> Task<int> {
    attemptsAt.push_back(clock.now());
    return readyTask<int>(Error::make("Attempt" + std::to_string(++calls), "failed"));
  };
  // The explicit <int> is needed because T cannot be deduced from a lambda converting to
  // std::function. The defaults of 3 attempts 2000 ms apart give tries at 0, 2000 and 4000.
  auto retried = withRetry<int>(clock, attempt);
  clock.advance(3999);
  EXPECT_FALSE(retried.done());
  clock.advance(1);
  ASSERT_TRUE(retried.done());
  EXPECT_EQ(retried.result().error().code, "Attempt3");
  EXPECT_EQ(attemptsAt, (std::vector<int64_t>{0, 2000, 4000}));

  int tries = 0;
  auto succeedsSecond = withRetry<int>(clock, [&]() -> Task<int> {
    return ++tries == 2 ? readyTask<int>(42) : readyTask<int>(Error::make("Flaky", "x"));
  });
  // The clock is at 4000: the first try fails at once, the second runs at 6000 and succeeds, so
  // there is no third.
  clock.advance(2000);
  ASSERT_TRUE(succeedsSecond.done());
  EXPECT_EQ(succeedsSecond.result().value(), 42);
  EXPECT_EQ(tries, 2);
}

TEST(Unsubscribe, RunsOnceAcrossCopiesAndScopedOnesUndoAtTheEnd) {
  int undone = 0;
  Unsubscribe stop([&] { ++undone; });
  // The copy shares the same undo, so after the first call neither handle runs it again.
  Unsubscribe copy = stop;
  stop();
  stop();
  copy();
  EXPECT_EQ(undone, 1);
  EXPECT_FALSE(copy.active());
  {
    // The scoped owner runs the undo when the block ends.
    ScopedUnsubscribe scoped(Unsubscribe([&] { ++undone; }));
  }
  EXPECT_EQ(undone, 2);
}

}  // namespace
}  // namespace quillon
