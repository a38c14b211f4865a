// ListenerList<Args...> keeps the callbacks of one kind of notification. `add` returns
// the Unsubscribe that removes the callback; it stays safe to call after the list is
// gone. `notify` calls the callbacks present when it starts, in the order they were
// added, and skips any that one of them removes meanwhile; a callback may add listeners
// (they are called from the next notification on) or destroy the list's owner.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/async/unsubscribe.h"

namespace quillon {

template <typename... Args>
class ListenerList {
 public:
  using Listener = std::function<void(Args...)>;

  ListenerList() = default;
  ListenerList(const ListenerList&) = delete;
  ListenerList& operator=(const ListenerList&) = delete;

  [[nodiscard]] Unsubscribe add(Listener listener) {
    const uint64_t id = nextId_++;
    entries_->emplace(id, std::make_shared<Listener>(std::move(listener)));
    std::weak_ptr<Entries> entries = entries_;
    return Unsubscribe([entries, id] {
      if (auto alive = entries.lock()) alive->erase(id);
    });
  }

  void notify(const Args&... args) const {
    // Hold the entries themselves: a callback may destroy this list's owner.
    std::shared_ptr<Entries> entries = entries_;
    std::vector<std::pair<uint64_t, std::shared_ptr<Listener>>> snapshot(entries->begin(), entries->end());
    for (const auto& [id, listener] : snapshot) {
      if (entries->count(id) == 0) continue;
      (*listener)(args...);
    }
  }

  bool empty() const { return entries_->empty(); }
  std::size_t size() const { return entries_->size(); }
  void clear() { entries_->clear(); }

 private:
  using Entries = std::map<uint64_t, std::shared_ptr<Listener>>;
  std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
  uint64_t nextId_ = 1;
};

}  // namespace quillon
