// Ways of combining tasks that the core needs again and again: a race against a
// timer (the bounded waits), all-settled over a list (parallel work that must all
// finish), and retry with a fixed delay.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/async/scheduler.h"
#include "core/async/task.h"

namespace quillon {

/**
 * Completes with `task`'s result, or with `timeoutError` when `timeoutMs` pass first.
 * The task itself runs on either way; its late result is dropped.
 */
template <typename T>
Task<T> withTimeout(Scheduler& scheduler, Task<T> task, int64_t timeoutMs, Error timeoutError) {
  TaskSource<T> source;
  auto timer =
      std::make_shared<Timer>(scheduler.after(timeoutMs, [source, timeoutError] { source.complete(timeoutError); }));
  task.then([source, timer](const Result<T>& result) {
    timer->cancel();
    source.complete(result);
  });
  return source.task();
}

/**
 * Completes with `transform` applied to the task's value, or with the task's error.
 * `transform` takes the value and answers a Result of the new type. A transform
 * that throws (a peer's answer of an unexpected shape read carelessly) completes
 * with an "InternalError", as a coroutine's exception does, instead of unwinding
 * into whoever completed `task` (often a socket or timer callback of C code).
 */
template <typename T, typename Transform>
auto mapResult(Task<T> task, Transform transform)
    -> Task<typename std::invoke_result_t<Transform, const T&>::value_type> {
  using Out = typename std::invoke_result_t<Transform, const T&>::value_type;
  TaskSource<Out> source;
  task.then([source, transform](const Result<T>& result) {
    if (!result.ok()) {
      source.complete(result.error());
      return;
    }
    std::optional<Result<Out>> mapped;
    try {
      mapped.emplace(transform(result.value()));
    } catch (const std::exception& failure) {
      mapped.emplace(Error::make("InternalError", failure.what()));
    } catch (...) {
      mapped.emplace(Error::make("InternalError", "unexpected exception"));
    }
    // Completed outside the try: a throw from a later callback is not this transform's.
    source.complete(std::move(*mapped));
  });
  return source.task();
}

/** Completes when every task has, with their results in the order given. */
template <typename T>
Task<std::vector<Result<T>>> allSettled(std::vector<Task<T>> tasks) {
  TaskSource<std::vector<Result<T>>> source;
  struct Gather {
    std::vector<std::optional<Result<T>>> results;
    size_t remaining;
  };
  auto gather = std::make_shared<Gather>(Gather{std::vector<std::optional<Result<T>>>(tasks.size()), tasks.size()});
  auto finish = [source, gather] {
    std::vector<Result<T>> out;
    out.reserve(gather->results.size());
    for (auto& result : gather->results) out.push_back(std::move(*result));
    source.complete(std::move(out));
  };
  if (tasks.empty()) finish();
  for (size_t i = 0; i < tasks.size(); ++i) {
    tasks[i].then([gather, i, finish](const Result<T>& result) {
      gather->results[i].emplace(result);
      if (--gather->remaining == 0) finish();
    });
  }
  return source.task();
}

/**
 * Runs `attempt` up to `attempts` times, waiting `delayMs` between failures.
 * Completes with the first success, or with the last failure.
 */
template <typename T>
Task<T> withRetry(Scheduler& scheduler, std::function<Task<T>()> attempt, int attempts = 3, int64_t delayMs = 2000) {
  std::optional<Error> last;
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) {
      Task<Unit> pause = scheduler.sleep(delayMs);
      auto slept = co_await pause;
      (void)slept;
    }
    Task<T> running = attempt();
    auto result = co_await running;
    if (result.ok()) co_return result;
    last = result.error();
  }
  co_return last.value_or(Error::make("RetryFailed", "no attempt was made"));
}

}  // namespace quillon
