// The Signals screen's bridge methods and its page snapshot, and the bot parameter
// models for the page's forms.
//   signals.open → null: the screen mounted; the board loads afresh
//   signals.close → null: the screen unmounted; every poll stops
//   signals.retry → null: after a failed catalogue load
//   signals.subscribe {sku} → null: starts the Telegram subscription of a listed robot;
//       "InvalidArgs" for a sku that is not on the board
//   bots.models → [{type, label, params: [{name, label, kind, minimum, choices, default}]}]
// The snapshot "signals" is {status "notLoaded"|"loaded"|"failed", error, robots [{sku,
// name, description, icon, accentColor, signalsPerDay}], subscribed [sku], controls
// {sku: {state "idle"|"loading"|"polling"|"error", error}}}.
// Registered by ClientCore; main thread only.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "core/app/bridge_methods.h"
#include "core/automation/signals_board.h"
#include "core/service/service_client.h"

namespace quillon {

/** The board's service operations through the service client. */
class ServiceSignalsSource final : public SignalsService {
 public:
  explicit ServiceSignalsSource(ServiceClient& service) : service_(service) {}
  Task<nlohmann::json> botsManifest() override { return service_.botsManifest(); }
  Task<nlohmann::json> telegramSignalSubscriptions() override { return service_.telegramSignalSubscriptions(); }
  Task<nlohmann::json> telegramSignalSubscribe(const std::string& sku) override {
    return service_.telegramSignalSubscribe(sku);
  }

 private:
  ServiceClient& service_;
};

/** `configVersion` answers the service configuration version the session knows now. */
void addSignalsMethods(BridgeMethods& methods, SignalsBoard& board, std::function<double()> configVersion);

/** The four strategy models as the page's forms read them. */
nlohmann::json botModelsJson();

}  // namespace quillon
