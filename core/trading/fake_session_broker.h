// FakeSessionBroker: the broker session as manual trade sessions see it, in memory,
// for tests and benchmarks. It keeps balances, the toasts shown, the balance
// refreshes asked for and every report of "any trade live"; `setState` moves the
// connection state and tells the listeners. Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/trading/session_broker.h"
#include "core/util/listener_list.h"

namespace quillon {

class FakeSessionBroker final : public SessionBroker {
 public:
  struct Shown {
    std::string msg;
    ToastKind kind;
    bool sound;
  };

  std::optional<std::string> login = "VRTC1";
  bool isVirtual = true;
  std::map<std::string, double> balances;
  std::vector<Shown> toasts;
  std::vector<std::string> refreshed;
  std::vector<bool> anyLiveReports;
  std::vector<std::pair<std::string, double>> balanceLog;  // every balance set, in order
  ConnectionState state = ConnectionState::kOnline;

  std::optional<std::string> activeLogin() const override { return login; }
  bool activeIsVirtual() const override { return isVirtual; }
  std::optional<double> balance(const std::string& loginid) const override {
    auto found = balances.find(loginid);
    return found == balances.end() ? std::nullopt : std::optional<double>(found->second);
  }
  void setBalanceValue(const std::string& loginid, double value) override {
    balances[loginid] = value;
    balanceLog.emplace_back(loginid, value);
  }
  void refreshBalance(const std::string& loginid) override { refreshed.push_back(loginid); }
  void toast(const std::string& msg, ToastKind kind, bool sound) override { toasts.push_back({msg, kind, sound}); }
  ConnectionState connectionState() const override { return state; }
  Unsubscribe onConnectionState(std::function<void(ConnectionState)> listener) override {
    return listeners_.add(std::move(listener));
  }
  void setAnyLiveSession(bool active) override { anyLiveReports.push_back(active); }

  void setState(ConnectionState next) {
    state = next;
    listeners_.notify(next);
  }
  /** The texts of the toasts shown, oldest first. */
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Shown& shown : toasts) out.push_back(shown.msg);
    return out;
  }
  bool showed(const std::string& msg) const {
    for (const Shown& shown : toasts) {
      if (shown.msg == msg) return true;
    }
    return false;
  }

 private:
  ListenerList<ConnectionState> listeners_;
};

}  // namespace quillon
