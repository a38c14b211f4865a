// FakeNetworkStatus: the system's network flag as a test sets it. Listeners are told
// only of changes, as the production form does. Test code only; main thread only.
#pragma once

#include "core/broker/network_status.h"

namespace quillon {

class FakeNetworkStatus final : public NetworkStatus {
 public:
  explicit FakeNetworkStatus(bool online = true) : online_(online) {}

  bool online() const override { return online_; }
  [[nodiscard]] Unsubscribe onChange(Listener listener) override { return listeners_.add(std::move(listener)); }

  void set(bool online) {
    if (online == online_) return;
    online_ = online;
    listeners_.notify(online_);
  }
  size_t listenerCount() const { return listeners_.size(); }

 private:
  bool online_;
  ListenerList<bool> listeners_;
};

}  // namespace quillon
