// ClientCore's wiring of the positions view: it follows the Trade screen's sessions
// and the active account. The selected symbol, its price and the symbol selection are
// the order desk's; until it is wired here they answer "no selection" and false.
#include "core/app/client_core.h"

namespace quillon {

PositionsSources ClientCore::positionsSources() {
  return PositionsSources{
      scheduler_,
      records_,
      states_,
      [this] { return tradeScreen_.sessions(); },
      [this] {
        PositionsAccount account;
        account.offline = brokerSession_.connectionState() == ConnectionState::kOffline;
        const std::optional<std::string>& login = brokerSession_.activeLogin();
        if (!login) return account;
        auto found = brokerSession_.balances().find(*login);
        if (found == brokerSession_.balances().end()) return account;
        account.balance = found->second.balance;
        account.currency = found->second.currency;
        return account;
      },
      [this](const std::string& page) { brokerSession_.setNav(page); },
      []() -> std::optional<SelectedQuote> { return std::nullopt; },
      [](const std::string&) { return false; },
      [](std::function<void()>) { return Unsubscribe(); },
  };
}

void ClientCore::wirePositions() {
  positions_.addMethods(methods_);
  // Registered after the Trade screen's own watches, so each runs once its sessions have started or stopped.
  positionsWatches_.emplace_back(frameGate_.onMainFrame([this](bool) { positions_.refresh(); }));
  positionsWatches_.emplace_back(brokerSession_.onChange([this] { positions_.refresh(); }));
  positionsWatches_.emplace_back(serviceSession_.onSignIn([this](const ServiceUser&) { positions_.refresh(); }));
  positionsWatches_.emplace_back(serviceSession_.onSignOut([this] { positions_.refresh(); }));
}

}  // namespace quillon
