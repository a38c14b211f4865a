// ClientCore's wiring of the positions view: it follows the Trade screen's sessions
// and the active account. The selected symbol, its price and the symbol selection are
// the order desk's.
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
      [this]() -> std::optional<SelectedQuote> {
        const OrderDesk& desk = tradeScreen_.desk();
        if (!desk.price()) return std::nullopt;
        return SelectedQuote{desk.selectedSymbol(), *desk.price()};
      },
      [this](const std::string& code) { return tradeScreen_.desk().selectSymbol(code); },
      [this](std::function<void()> listener) { return tradeScreen_.desk().onChange(std::move(listener)); },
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
