// Task<T> is the core's one way to wait: an eager C++20 coroutine (or a task made
// by a TaskSource) that completes once with a Result<T>, a value or an Error, like
// a JavaScript promise. It starts at once; any number of awaiters may wait on it,
// including ones that arrive after it completed; dropping a Task does not stop the
// work, which runs on to its end.
//
// Awaiting yields the Result: `auto r = co_await task; if (!r) co_return r.error();`
// (QUILLON_CO_TRY does that in one line). Waiters are resumed, in the order they
// began waiting, only after the completing coroutine's frame is gone, so no waiter
// ever runs inside a half-finished frame. Everything runs on the main loop; nothing
// here locks.
//
// Write coroutines as functions that take their inputs by value: a coroutine lambda
// keeps its captures in the lambda object, which dies at the first suspension.
// Bind a task to a named local before awaiting it (`Task<T> t = f(x); co_await t;`):
// g++ 12 may destroy temporaries inside a co_await expression twice.
#pragma once

#include <coroutine>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/async/result.h"

namespace quillon {

namespace detail {

/**
 * Runs one completion callback. A completion often happens inside a socket or timer
 * callback of C code, where a throw would end the program, and the other callbacks and
 * waiters of the same task must still run: a throw is reported and goes no further.
 */
template <typename Callback, typename Value>
void runCompletionCallback(const Callback& callback, const Value& value) noexcept {
  try {
    callback(value);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "[Task] a completion callback failed: %s\n", failure.what());
  } catch (...) {
    std::fprintf(stderr, "[Task] a completion callback failed\n");
  }
}

template <typename T>
struct TaskState {
  std::optional<Result<T>> result;
  std::vector<std::coroutine_handle<>> waiters;
  std::vector<std::function<void(const Result<T>&)>> callbacks;

  /** Completes once; later completions are ignored. Returns whether this one won. */
  bool complete(Result<T> value) {
    if (result) return false;
    result.emplace(std::move(value));
    // Take the lists first: a waiter may add new callbacks or drop the last Task.
    auto resumeList = std::move(waiters);
    auto callbackList = std::move(callbacks);
    waiters.clear();
    callbacks.clear();
    for (auto& callback : callbackList) runCompletionCallback(callback, *result);
    for (auto handle : resumeList) handle.resume();
    return true;
  }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using State = detail::TaskState<T>;

  struct promise_type {
    std::shared_ptr<State> state = std::make_shared<State>();
    std::optional<Result<T>> pending;

    Task get_return_object() { return Task(state); }
    std::suspend_never initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      void await_suspend(std::coroutine_handle<promise_type> handle) noexcept {
        // The frame goes first; only then do waiters run.
        std::shared_ptr<State> keep = std::move(handle.promise().state);
        std::optional<Result<T>> value = std::move(handle.promise().pending);
        handle.destroy();
        if (value) keep->complete(std::move(*value));
      }
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }

    void return_value(Result<T> value) { pending.emplace(std::move(value)); }
    void unhandled_exception() noexcept {
      std::string what = "unexpected exception";
      try {
        throw;
      } catch (const std::exception& error) {
        what = error.what();
      } catch (...) {
      }
      pending.emplace(Error::make("InternalError", what));
    }
  };

  Task() = default;
  explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  bool done() const { return state_ && state_->result.has_value(); }
  /** The result of a completed task. */
  const Result<T>& result() const { return *state_->result; }

  /** Calls `callback` with the result, at once when the task has completed. */
  void then(std::function<void(const Result<T>&)> callback) const {
    if (state_->result) {
      detail::runCompletionCallback(callback, *state_->result);
    } else {
      state_->callbacks.push_back(std::move(callback));
    }
  }

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
    Result<T> await_resume() { return *state->result; }
  };
  Awaiter operator co_await() const { return Awaiter{state_}; }

 private:
  std::shared_ptr<State> state_;
};

/**
 * The completing side of a task that is not a coroutine: wraps callback-style
 * work (timers, socket answers, the host's replies). Copies share one task.
 */
template <typename T>
class TaskSource {
 public:
  TaskSource() : state_(std::make_shared<detail::TaskState<T>>()) {}
  Task<T> task() const { return Task<T>(state_); }
  /** Completes the task; false when it had already completed. */
  bool complete(Result<T> value) const { return state_->complete(std::move(value)); }
  bool done() const { return state_->result.has_value(); }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

/** A task that has already completed. */
template <typename T>
Task<T> readyTask(Result<T> value) {
  TaskSource<T> source;
  source.complete(std::move(value));
  return source.task();
}
template <typename T>
Task<T> readyTask(T value) {
  return readyTask(Result<T>(std::move(value)));
}

}  // namespace quillon

/** Inside a coroutine: awaits `task`, returns its error to the caller, or binds the value. */
#define QUILLON_CO_TRY(name, task)                          \
  auto name##Task_ = (task);                                \
  auto name##Result_ = co_await name##Task_;                \
  if (!name##Result_.ok()) co_return name##Result_.error(); \
  auto name = std::move(name##Result_).value()
