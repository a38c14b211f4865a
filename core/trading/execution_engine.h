// The execution engine: the operations both engines offer (live at the broker,
// simulated locally) so that their callers never branch on the kind of account.
// An order is a multiplier contract ("Buy" = MULTUP, "Sell" = MULTDOWN) with a
// stake, a multiplier, and optionally a take profit and stop loss in currency.
// Engines run on the main loop; several operations may be in flight at once.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task.h"
#include "core/async/unsubscribe.h"

namespace quillon {

struct Order {
  std::string symbolCode;
  std::string side;  // "Buy" or "Sell"
  double stake = 0;
  double multiplier = 0;
  std::string currency;
  std::optional<double> tp;           // absent or 0: none
  std::optional<double> sl;           // absent or 0: none
  std::optional<std::string> wallet;  // "demo" or "real"; the simulated engine's only
};

struct PlacementResult {
  nlohmann::json contractId;  // a number for the live engine
  std::optional<double> entryPrice;
  std::optional<double> tpPrice;
  std::optional<double> slPrice;
  std::optional<double> balanceAfter;

  nlohmann::json toJson() const;
};

/** Called with each open-contract record (`contract_id`, `profit`, `is_sold`, `current_spot`, …). */
using ContractUpdateCallback = std::function<void(const nlohmann::json& record)>;

class ExecutionEngine {
 public:
  virtual ~ExecutionEngine() = default;
  /** Completes when the broker would price the order; fails with its refusal otherwise. */
  virtual Task<nlohmann::json> previewProposal(const Order& order) = 0;
  /** Completes once the contract is bought. */
  virtual Task<PlacementResult> placeMultiplierContract(const Order& order) = 0;
  /** Sells at the market; completes with the balance after, when reported. */
  virtual Task<std::optional<double>> sellContract(const nlohmann::json& contractId) = 0;
  virtual Task<Unsubscribe> subscribeContractUpdates(const nlohmann::json& contractId,
                                                     ContractUpdateCallback callback) = 0;
  /** The ids of every open contract of the account. */
  virtual Task<std::vector<nlohmann::json>> fetchOpenContractIds() = 0;
  /** The contract's current record, or null. */
  virtual Task<nlohmann::json> fetchFinalContractState(const nlohmann::json& contractId) = 0;
};

}  // namespace quillon
