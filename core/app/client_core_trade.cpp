// ClientCore's wiring of the Trade screen's manual sessions: they run while the frame
// gate shows the main frame to a signed-in service user with a broker login (or a
// "demo" user's simulated one) connected, start over when the user changes and stop
// when the frame goes or the connection's `auth` does.
#include "core/app/client_core.h"

namespace quillon {

void ClientCore::wireTradeScreen() {
  tradeScreen_.addMethods(methods_);
  tradeWatches_.emplace_back(frameGate_.onMainFrame([this](bool) { syncTradeScreen(); }));
  tradeWatches_.emplace_back(brokerSession_.onChange([this] { syncTradeScreen(); }));
  tradeWatches_.emplace_back(serviceSession_.onSignIn([this](const ServiceUser&) { syncTradeScreen(); }));
  tradeWatches_.emplace_back(serviceSession_.onSignOut([this] { syncTradeScreen(); }));
}

void ClientCore::syncTradeScreen() {
  const std::optional<ServiceUser>& user = serviceSession_.user();
  if (!frameGate_.mainFrameShown() || !user || !brokerSession_.auth()) {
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
