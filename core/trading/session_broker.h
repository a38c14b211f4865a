// SessionBroker is what manual trade sessions need of the broker session: the active
// login and whether it is virtual, balances and their updates, toasts, the
// connection state with its changes, and the report of whether any trade is live.
// ClientCore adapts the broker session to it; tests fake it. Main loop only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/async/unsubscribe.h"
#include "core/broker/connection_health.h"
#include "core/broker/toast_list.h"

namespace quillon {

class SessionBroker {
 public:
  virtual ~SessionBroker() = default;
  virtual std::optional<std::string> activeLogin() const = 0;
  virtual bool activeIsVirtual() const = 0;
  /** The login's latest balance, when known. */
  virtual std::optional<double> balance(const std::string& loginid) const = 0;
  virtual void setBalanceValue(const std::string& loginid, double balance) = 0;
  virtual void refreshBalance(const std::string& loginid) = 0;
  virtual void toast(const std::string& msg, ToastKind kind, bool sound) = 0;
  virtual ConnectionState connectionState() const = 0;
  /** Called with the new state after each change of it. */
  [[nodiscard]] virtual Unsubscribe onConnectionState(std::function<void(ConnectionState)> listener) = 0;
  virtual void setAnyLiveSession(bool active) = 0;
};

}  // namespace quillon
