// ClientCore's wiring of the Trade screen's manual sessions: they run for a signed-in
// service user while a broker login (or a "demo" user's simulated one) is connected,
// start over when the user changes and stop when the connection's `auth` goes.
#include "core/app/client_core.h"

namespace quillon {

void ClientCore::wireTradeScreen() {
  tradeScreen_.addMethods(methods_);
  tradeWatches_.emplace_back(brokerSession_.onChange([this] { syncTradeScreen(); }));
  tradeWatches_.emplace_back(serviceSession_.onSignIn([this](const ServiceUser&) { syncTradeScreen(); }));
  tradeWatches_.emplace_back(serviceSession_.onSignOut([this] { syncTradeScreen(); }));
}

// FIXME: the sessions belong to the main frame: they should follow the frame gate
// (FrameGate::onMainFrame) for a signed-in user rather than the broker's `auth`.
void ClientCore::syncTradeScreen() {
  const std::optional<ServiceUser>& user = serviceSession_.user();
  if (!user || !brokerSession_.auth()) {
    tradeUser_.reset();
    tradeScreen_.stop();
    return;
  }
  const std::string who = user->id + "|" + user->role;
  if (tradeScreen_.running() && tradeUser_ == who) return;
  tradeUser_ = who;
  tradeScreen_.start(user->role == "demo");
}

}  // namespace quillon
