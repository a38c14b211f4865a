// WeakRef<T> is a pointer that knows whether its object still exists. An object that
// hands itself to timers, socket callbacks or coroutines keeps a WeakFactory<T> as its
// last member (so it is invalidated first on destruction) and gives out `weak()`.
// A coroutine that takes `WeakRef<T> self` says in its signature that the object may be
// gone after any suspension; it checks `self` before touching it. Main thread only.
#pragma once

#include <cassert>
#include <memory>

namespace quillon {

template <typename T>
class WeakFactory;

template <typename T>
class WeakRef {
 public:
  WeakRef() = default;

  T* get() const { return alive_ && *alive_ ? object_ : nullptr; }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const {
    assert(get() != nullptr);
    return object_;
  }
  T& operator*() const { return *operator->(); }

 private:
  friend class WeakFactory<T>;
  WeakRef(T* object, std::shared_ptr<const bool> alive) : object_(object), alive_(std::move(alive)) {}

  T* object_ = nullptr;
  std::shared_ptr<const bool> alive_;
};

template <typename T>
class WeakFactory {
 public:
  explicit WeakFactory(T* object) : object_(object), alive_(std::make_shared<bool>(true)) {}
  ~WeakFactory() { *alive_ = false; }
  WeakFactory(const WeakFactory&) = delete;
  WeakFactory& operator=(const WeakFactory&) = delete;

  WeakRef<T> weak() const { return WeakRef<T>(object_, alive_); }

  /** Ends every reference given out so far; later ones work again. */
  void invalidate() {
    *alive_ = false;
    alive_ = std::make_shared<bool>(true);
  }

 private:
  T* object_;
  std::shared_ptr<bool> alive_;
};

}  // namespace quillon
