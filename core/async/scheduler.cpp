/*
 * Timers of both schedulers rest on one TimerEntry, shared by the Timer handle and the scheduler's
 * own record: a GLib timeout source in production, or a slot in VirtualScheduler's ordered queue.
 * A timer ends by firing once, which marks the entry cancelled, or by cancel(), which clears the
 * callback and runs onCancel to drop the scheduler's record. Each scheduler clears onCancel when
 * its record goes away on its own, so a later cancel() never reaches a record that is gone.
 */
#include "core/async/scheduler.h"

#include <glib.h>

namespace quillon {

void Timer::cancel() {
  if (!entry_) return;
  // Moving the entry out empties this handle first, so a second cancel() or the destructor returns
  // at once.
  auto entry = std::move(entry_);
  if (entry->cancelled) return;
  entry->cancelled = true;
  entry->callback = nullptr;  // frees what the callback captured now, not later
  if (entry->onCancel) {
    auto onCancel = std::move(entry->onCancel);
    onCancel();
  }
}

Task<Unit> Scheduler::sleep(int64_t delayMs) {
  TaskSource<Unit> source;
  Timer timer = after(delayMs, [source] { source.complete(Unit{}); });
  timer.detach();
  return source.task();
}

namespace {

struct GLibTimer {
  std::shared_ptr<detail::TimerEntry> entry;
  bool repeat;
};

gboolean fireGLibTimer(gpointer data) {
  auto* timer = static_cast<GLibTimer*>(data);
  // Keep the entry alive while its callback runs: the callback may cancel it.
  std::shared_ptr<detail::TimerEntry> entry = timer->entry;
  if (entry->cancelled) return G_SOURCE_REMOVE;
  if (!timer->repeat) {
    // GLib drops the source itself on G_SOURCE_REMOVE, so a later cancel() finds the entry
    // cancelled and never calls g_source_remove for it.
    entry->onCancel = nullptr;
    entry->cancelled = true;  // a fired one-shot timer is over
    auto callback = std::move(entry->callback);
    entry->callback = nullptr;
    callback();
    return G_SOURCE_REMOVE;
  }
  // Copied, not referenced: a callback that cancels its own timer clears entry->callback while
  // this copy is still running.
  auto callback = entry->callback;
  callback();
  return entry->cancelled ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

Timer scheduleGLib(int64_t delayMs, bool repeat, std::function<void()> callback) {
  auto entry = std::make_shared<detail::TimerEntry>();
  entry->callback = std::move(callback);
  // GLibTimer is freed by the destroy notify when GLib removes the source, whether by
  // G_SOURCE_REMOVE or by g_source_remove.
  auto* timer = new GLibTimer{entry, repeat};
  guint interval = static_cast<guint>(delayMs < 0 ? 0 : delayMs);
  guint id = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, &fireGLibTimer, timer,
                                [](gpointer data) { delete static_cast<GLibTimer*>(data); });
  entry->onCancel = [id] { g_source_remove(id); };
  return Timer(entry);
}

}  // namespace

// g_get_real_time gives wall-clock microseconds; dividing by 1000 gives milliseconds since the
// epoch.
int64_t GLibScheduler::now() const { return g_get_real_time() / 1000; }

Timer GLibScheduler::after(int64_t delayMs, std::function<void()> callback) {
  return scheduleGLib(delayMs, false, std::move(callback));
}

Timer GLibScheduler::every(int64_t intervalMs, std::function<void()> callback) {
  return scheduleGLib(intervalMs, true, std::move(callback));
}

VirtualScheduler::~VirtualScheduler() {
  // Timers still set are dropped unrun; their handles then cancel nothing.
  auto queue = std::move(queue_);
  // onCancel captures this scheduler; clearing it keeps handles that outlive the scheduler from
  // searching a destroyed queue.
  for (auto& [key, slot] : queue) slot.entry->onCancel = nullptr;
}

Timer VirtualScheduler::schedule(int64_t delayMs, int64_t interval, std::function<void()> callback) {
  auto entry = std::make_shared<detail::TimerEntry>();
  entry->callback = std::move(callback);
  // sequence_ breaks ties in the order set: two timers due at 30 run in the order they were
  // scheduled.
  Key key{now_ + (delayMs < 0 ? 0 : delayMs), sequence_++};
  queue_.emplace(key, Slot{entry, interval});
  // The weak pointer avoids a cycle, since a strong one held in the entry's own onCancel would
  // keep the entry alive; the search is linear because the entry does not store its key.
  entry->onCancel = [this, weak = std::weak_ptr<detail::TimerEntry>(entry)] {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->second.entry == weak.lock()) {
        queue_.erase(it);
        return;
      }
    }
  };
  return Timer(entry);
}

Timer VirtualScheduler::after(int64_t delayMs, std::function<void()> callback) {
  return schedule(delayMs, 0, std::move(callback));
}

Timer VirtualScheduler::every(int64_t intervalMs, std::function<void()> callback) {
  // At least 1: an interval of 0 would mark the slot one-shot, and a repeating timer re-queued at
  // the same due time would keep advance() from ending.
  return schedule(intervalMs, intervalMs > 0 ? intervalMs : 1, std::move(callback));
}

void VirtualScheduler::advance(int64_t ms) {
  const int64_t end = now_ + (ms < 0 ? 0 : ms);
  while (!queue_.empty() && queue_.begin()->first.due <= end) {
    auto node = queue_.extract(queue_.begin());
    Slot slot = std::move(node.mapped());
    // The clock moves to each due time before the callback runs, so a timer set at 10 with delay 5
    // reads now() as 15.
    now_ = node.key().due;
    std::shared_ptr<detail::TimerEntry> entry = slot.entry;
    if (slot.interval == 0) {
      entry->onCancel = nullptr;
      entry->cancelled = true;
      auto callback = std::move(entry->callback);
      entry->callback = nullptr;
      if (callback) callback();
    } else {
      // Re-queue before running, so a callback that cancels its own timer finds it.
      queue_.emplace(Key{now_ + slot.interval, sequence_++}, slot);
      auto callback = entry->callback;
      if (callback) callback();
    }
  }
  // The clock ends at the end of the step even when the last timer fell due earlier.
  now_ = end;
}

}  // namespace quillon
