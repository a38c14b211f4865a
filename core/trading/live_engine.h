// LiveEngine is the execution engine at the broker: every operation is one or two
// requests through DerivWS (proposal then buy, sell at price 0, open-contract
// records one-off or subscribed, portfolio). It neither retries nor logs; every
// failure reaches the caller unchanged. It lives as long as the DerivWS it uses.
#pragma once

#include "core/broker/deriv_ws.h"
#include "core/trading/execution_engine.h"

namespace quillon {

class LiveEngine final : public ExecutionEngine {
 public:
  explicit LiveEngine(DerivWS& broker) : broker_(broker) {}

  Task<nlohmann::json> previewProposal(const Order& order) override;
  Task<PlacementResult> placeMultiplierContract(const Order& order) override;
  Task<std::optional<double>> sellContract(const nlohmann::json& contractId) override;
  Task<Unsubscribe> subscribeContractUpdates(const nlohmann::json& contractId,
                                             ContractUpdateCallback callback) override;
  Task<std::vector<nlohmann::json>> fetchOpenContractIds() override;
  Task<nlohmann::json> fetchFinalContractState(const nlohmann::json& contractId) override;

  /** The proposal request of an order, members in their fixed order. */
  static Request proposalRequest(const Order& order);

 private:
  static Task<PlacementResult> place(DerivWS* broker, Order order);
  DerivWS& broker_;
};

/** The symbol's allowed multipliers: `contracts_for` → the MULTUP entry's `multiplier_range`. */
Task<std::vector<double>> fetchMultipliers(DerivWS& broker, const std::string& symbolCode);

}  // namespace quillon
