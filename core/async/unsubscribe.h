// Unsubscribe is the undo of every subscribe-like operation (listeners, streams,
// watchers). Calling it runs the undo once; later calls, and calls on copies, do
// nothing. Dropping it does not undo: the subscriber owns it and calls it no later
// than its own end (ScopedUnsubscribe does that automatically).
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace quillon {

class [[nodiscard]] Unsubscribe {
 public:
  Unsubscribe() = default;
  explicit Unsubscribe(std::function<void()> undo) : undo_(std::make_shared<std::function<void()>>(std::move(undo))) {}

  void operator()() const {
    if (!undo_ || !*undo_) return;
    auto undo = std::move(*undo_);
    *undo_ = nullptr;
    undo();
  }
  /** True until the undo has run (or when there was none). */
  bool active() const { return undo_ && *undo_; }

 private:
  std::shared_ptr<std::function<void()>> undo_;
};

/** Owns an Unsubscribe and calls it when destroyed or reassigned. */
class ScopedUnsubscribe {
 public:
  ScopedUnsubscribe() = default;
  explicit ScopedUnsubscribe(Unsubscribe undo) : undo_(std::move(undo)) {}
  ScopedUnsubscribe(ScopedUnsubscribe&& other) noexcept : undo_(std::exchange(other.undo_, Unsubscribe())) {}
  ScopedUnsubscribe& operator=(ScopedUnsubscribe&& other) noexcept {
    if (this != &other) {
      undo_();
      undo_ = std::exchange(other.undo_, Unsubscribe());
    }
    return *this;
  }
  ScopedUnsubscribe(const ScopedUnsubscribe&) = delete;
  ScopedUnsubscribe& operator=(const ScopedUnsubscribe&) = delete;
  ~ScopedUnsubscribe() { undo_(); }

  void reset() { undo_(); }

 private:
  Unsubscribe undo_;
};

}  // namespace quillon
