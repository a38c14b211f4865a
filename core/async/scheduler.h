// Scheduler is where all of the core's time comes from: the current time, one-shot
// and repeating timers, and sleeping. Production runs it on the GLib main loop
// (GLibScheduler); tests run a VirtualScheduler and advance its clock, so minutes
// of timers pass in microseconds. Both run callbacks on the main loop only.
//
// A Timer is the handle of one timer: cancel() stops it, and destroying a Timer
// cancels it too, so a timer never outlives the object that owns its handle.
// detach() lets a timer run on without a handle (as sleep does).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/async/task.h"

namespace quillon {

namespace detail {
struct TimerEntry {
  std::function<void()> callback;
  bool cancelled = false;
  std::function<void()> onCancel;  // lets the scheduler drop its own record
};
}  // namespace detail

class Timer {
 public:
  Timer() = default;
  explicit Timer(std::shared_ptr<detail::TimerEntry> entry) : entry_(std::move(entry)) {}
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      cancel();
      entry_ = std::move(other.entry_);
    }
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  void cancel();
  /** Lets the timer run without this handle. */
  void detach() { entry_.reset(); }
  bool active() const { return entry_ && !entry_->cancelled; }

 private:
  std::shared_ptr<detail::TimerEntry> entry_;
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;

  /** Milliseconds since the Unix epoch. */
  virtual int64_t now() const = 0;
  /** Calls `callback` once, `delayMs` from now (0: on the next turn of the loop). */
  virtual Timer after(int64_t delayMs, std::function<void()> callback) = 0;
  /** Calls `callback` every `intervalMs`, the first time one interval from now. */
  virtual Timer every(int64_t intervalMs, std::function<void()> callback) = 0;

  /** Completes after `delayMs`. */
  Task<Unit> sleep(int64_t delayMs);
};

/** The scheduler of the running program, on the default GLib main context. */
class GLibScheduler final : public Scheduler {
 public:
  int64_t now() const override;
  Timer after(int64_t delayMs, std::function<void()> callback) override;
  Timer every(int64_t intervalMs, std::function<void()> callback) override;
};

/**
 * A clock that moves only when told. advance(ms) runs every timer that falls due
 * within the step, in time order (ties in the order they were set), including
 * timers that the running ones set, and leaves the clock at the end of the step.
 */
class VirtualScheduler final : public Scheduler {
 public:
  explicit VirtualScheduler(int64_t startMs = 1'700'000'000'000) : now_(startMs) {}
  ~VirtualScheduler() override;

  int64_t now() const override { return now_; }
  Timer after(int64_t delayMs, std::function<void()> callback) override;
  Timer every(int64_t intervalMs, std::function<void()> callback) override;

  void advance(int64_t ms);
  /** Runs what is due now without moving the clock. */
  void runDue() { advance(0); }
  size_t pendingTimers() const { return queue_.size(); }

 private:
  struct Key {
    int64_t due;
    uint64_t sequence;
    bool operator<(const Key& other) const { return due != other.due ? due < other.due : sequence < other.sequence; }
  };
  struct Slot {
    std::shared_ptr<detail::TimerEntry> entry;
    int64_t interval;  // 0 for one-shot timers
  };
  Timer schedule(int64_t delayMs, int64_t interval, std::function<void()> callback);

  int64_t now_;
  uint64_t sequence_ = 0;
  std::map<Key, Slot> queue_;
};

}  // namespace quillon
