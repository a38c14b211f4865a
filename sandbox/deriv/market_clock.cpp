/*
 * Derives market time from the inner scheduler through an anchor pair and a speed factor, and
 * converts market delays into real delays on that scheduler. One-shot and repeating timers are
 * kept as weak references, so setFactor can re-arm each live one with its remaining market time at
 * the new speed. A repeating timer is a chain of inner one-shots, and each firing re-arms it
 * before running the callback. A one-shot is owned by its detached inner timer. It carries a
 * generation number, so an inner timer replaced by a rescale finds itself stale and does nothing.
 */
#include "sandbox/deriv/market_clock.h"

#include <algorithm>
#include <cmath>

namespace quillon {

// Owned by the cancel closure of the Timer that every() returns; the inner timer refers to it only
// weakly.
struct MarketClock::Repeat {
  int64_t interval = 0;
  std::function<void()> callback;
  Timer next;
  int64_t dueReal = 0;  // when `next` fires, on the inner clock
};

// The inner timer holds the one-shot's state, so a detached timer still fires; a
// rescale arms a new inner timer and the one it replaces finds itself stale.
struct MarketClock::Once {
  std::function<void()> callback;
  int64_t dueReal = 0;
  uint64_t generation = 0;
  std::weak_ptr<detail::TimerEntry> handle;
};

// Example: factor 2 and both anchors at 1000. At an inner time of 1500 the market time is 1000 +
// floor(500 × 2) = 2000.
int64_t MarketClock::now() const {
  const double elapsed = static_cast<double>(inner_.now() - anchorReal_) * factor_;
  return anchorMarket_ + static_cast<int64_t>(std::floor(elapsed));
}

void MarketClock::setFactor(double factor) {
  // The negated test also rejects NaN; a rejected factor is ignored without an error.
  if (!(factor > 0) || !std::isfinite(factor)) return;
  const double before = factor_;
  // Re-anchoring must use the old factor and anchors before factor_ changes, so market time goes
  // on from where it was.
  anchorMarket_ = now();
  anchorReal_ = inner_.now();
  factor_ = factor;
  std::erase_if(repeats_, [](const std::weak_ptr<Repeat>& weak) { return weak.expired(); });
  for (const std::weak_ptr<Repeat>& weak : repeats_) {
    std::shared_ptr<Repeat> repeat = weak.lock();
    // A cancelled repeat keeps its entry but is not re-armed.
    if (!repeat->callback) continue;
    // The remaining real time times the old factor gives the remaining market time, and an overdue
    // timer counts as zero. Example: 500 ms real left at factor 1, new factor 10: 500 market ms,
    // rearmed at 50 ms real.
    const double remainingMarket = static_cast<double>(std::max<int64_t>(0, repeat->dueReal - anchorReal_)) * before;
    arm(repeat, static_cast<int64_t>(std::llround(remainingMarket)));
  }
  // One-shots that have fired or been cancelled have an empty callback, so they are dropped here.
  std::erase_if(onces_, [](const std::weak_ptr<Once>& weak) {
    auto once = weak.lock();
    return !once || !once->callback;
  });
  for (const std::weak_ptr<Once>& weak : onces_) {
    std::shared_ptr<Once> once = weak.lock();
    const double remainingMarket = static_cast<double>(std::max<int64_t>(0, once->dueReal - anchorReal_)) * before;
    // armOnce bumps the generation, so the inner timer armed before this rescale becomes stale.
    armOnce(once, static_cast<int64_t>(std::llround(remainingMarket)));
  }
}

int64_t MarketClock::realDelay(int64_t marketMs) const {
  if (marketMs <= 0) return 0;
  // Any positive market delay takes at least 1 ms of real time. Example: 1 market ms at factor
  // 1000 rounds to 0 and becomes 1; 1000 at factor 4 becomes 250.
  return std::max<int64_t>(1, std::llround(static_cast<double>(marketMs) / factor_));
}

Timer MarketClock::after(int64_t delayMs, std::function<void()> callback) {
  auto once = std::make_shared<Once>();
  once->callback = std::move(callback);
  armOnce(once, delayMs);
  std::erase_if(onces_, [](const std::weak_ptr<Once>& weak) { return weak.expired(); });
  onces_.push_back(once);
  auto entry = std::make_shared<detail::TimerEntry>();
  // Cancelling only empties the callback; the detached inner timer still fires and then returns
  // without effect.
  entry->onCancel = [weak = std::weak_ptr<Once>(once)] {
    if (auto live = weak.lock()) live->callback = nullptr;
  };
  // Kept weakly so that a firing can mark the handle as spent without keeping it alive.
  once->handle = entry;
  return Timer(entry);
}

void MarketClock::armOnce(const std::shared_ptr<Once>& once, int64_t marketDelayMs) {
  const int64_t delay = realDelay(marketDelayMs);
  // dueReal is what setFactor reads to work out the remaining time.
  once->dueReal = inner_.now() + delay;
  const uint64_t generation = ++once->generation;
  Timer timer = inner_.after(delay, [once, generation] {
    if (once->generation != generation || !once->callback) return;
    // The callback is moved out and emptied before it runs, so a cancel or rescale made from
    // inside the callback sees the timer as already spent.
    std::function<void()> callback = std::move(once->callback);
    once->callback = nullptr;
    if (auto handle = once->handle.lock()) {  // fired: the handle has nothing left to cancel
      handle->onCancel = nullptr;
      handle->cancelled = true;
    }
    callback();
  });
  // Detached so the inner timer is not tied to any handle; cancelling goes through the emptied
  // callback.
  timer.detach();
}

// A chain of one-shot timers, so that each interval is measured with the factor of its time.
Timer MarketClock::every(int64_t intervalMs, std::function<void()> callback) {
  auto repeat = std::make_shared<Repeat>();
  repeat->interval = intervalMs;
  repeat->callback = std::move(callback);
  arm(repeat, intervalMs);
  std::erase_if(repeats_, [](const std::weak_ptr<Repeat>& weak) { return weak.expired(); });
  repeats_.push_back(repeat);
  auto entry = std::make_shared<detail::TimerEntry>();
  // This closure holds the strong reference that keeps the Repeat alive for as long as the handle
  // exists.
  entry->onCancel = [repeat] {
    repeat->callback = nullptr;
    repeat->next.cancel();
  };
  return Timer(entry);
}

void MarketClock::arm(const std::shared_ptr<Repeat>& repeat, int64_t marketDelayMs) {
  std::weak_ptr<Repeat> weak = repeat;
  const int64_t delay = realDelay(marketDelayMs);
  repeat->dueReal = inner_.now() + delay;
  // The weak capture lets a Repeat whose handle is gone simply lapse.
  repeat->next = inner_.after(delay, [this, weak] {
    std::shared_ptr<Repeat> live = weak.lock();
    if (!live || !live->callback) return;
    // The timer is re-armed before the callback runs, so the next interval uses the factor in
    // force now, and a cancel made inside the callback reaches the new `next`.
    arm(live, live->interval);
    // A copy, because cancelling from inside the callback empties live->callback while it is
    // running.
    std::function<void()> callback = live->callback;  // the callback may cancel its own timer
    callback();
  });
}

}  // namespace quillon
