// SimEngine is the simulated execution engine: it opens multiplier contracts at
// simulated prices, charges the broker's entry commission (asked of the broker on
// every placement, estimated when it does not answer), watches take profit, stop
// loss and the stake cap on every simulated tick, and settles final profits with
// the Quillon service, which keeps the simulated balances.
//
// Unsettled contracts are mirrored per symbol in the local store under
// `quillon_active_sim_sessions` (with the symbol's last known price, written at
// most every 2000 ms per symbol), so contracts left unsettled when the program
// stops are settled at the next start by `reconcileOfflineSimSessions`. Each stored
// contract keeps the wallet it was placed for, and a contract that closed (take
// profit, stop loss, stake cap or a sell) is marked `closed` with its final
// `profit`: the reconciliation books that profit, and judges only the contracts
// still open at the last known price.
//
// A contract never loses more than its stake: a stop loss above the stake never
// fires (its level is reported as none), and the stake cap closes the contract at
// exactly −stake.
//
// One engine per core, shared by every caller (Trade screen, bots); each caller
// settles only the ids it placed. Main loop only. It must outlive nothing it is
// given: the simulator, broker client, service client and store outlive it.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/async/scheduler.h"
#include "core/broker/deriv_ws.h"
#include "core/market/simulated_prices.h"
#include "core/service/service_client.h"
#include "core/store/local_store.h"
#include "core/trading/execution_engine.h"
#include "core/util/weak_ref.h"

namespace quillon {

inline constexpr double kEstimatedCommissionPctOfStake = 0.0065;
inline constexpr int64_t kCommissionCacheMs = 4000;
inline constexpr int64_t kCommissionRequestLimitMs = 5000;
inline constexpr int64_t kSimPriceWaitMs = 3000;
inline constexpr int64_t kLastPriceWriteIntervalMs = 2000;
inline constexpr int kLoggedEvaluations = 5;
inline constexpr const char* kActiveSimSessionsKey = "quillon_active_sim_sessions";

/** The error of a price that did not come: code "MarketDataUnavailable", the market-data flag set. */
Error marketDataError(std::string message = "Could not get a live price - try again");

/** How a contract at `profit` (already in cents) closes, if it does, and at what profit. */
struct CloseDecision {
  double profit;
  std::optional<std::string> reason;  // "tp", "sl" or "stake_cap"
};
CloseDecision decideClose(double profit, double tp, double sl, double stake);

class SimEngine final : public ExecutionEngine {
 public:
  SimEngine(Scheduler& scheduler, SimulatedPrices& prices, DerivWS& broker, ServiceClient& service,
            KeyValueStore& store);
  SimEngine(const SimEngine&) = delete;
  SimEngine& operator=(const SimEngine&) = delete;
  ~SimEngine() override;

  /** `{spot}` once the symbol has a simulated price; a market data error after 3000 ms without one. */
  Task<nlohmann::json> previewProposal(const Order& order) override;
  /** Ids are texts of digits; `balanceAfter` is always empty. `order.wallet` defaults to "demo". */
  Task<PlacementResult> placeMultiplierContract(const Order& order) override;
  /** Closes an open contract "manual" at its current profit; a closed or unknown one is left alone. */
  Task<std::optional<double>> sellContract(const nlohmann::json& contractId) override;
  /** Calls back at once with the current state, then at every evaluation (`contract_id`, `profit`, `is_sold`). */
  Task<Unsubscribe> subscribeContractUpdates(const nlohmann::json& contractId,
                                             ContractUpdateCallback callback) override;
  Task<std::vector<nlohmann::json>> fetchOpenContractIds() override;
  Task<nlohmann::json> fetchFinalContractState(const nlohmann::json& contractId) override;

  /**
   * Books the profits of the known ids with the service and forgets them; answers
   * the service's `sim_account`, or null (no call) when no id is known. On failure
   * nothing changes, in memory or in the store.
   */
  Task<nlohmann::json> settleClosedContracts(const std::string& wallet, const std::vector<nlohmann::json>& ids);
  /**
   * Settles what an earlier run left in the store: a closed contract at its final
   * profit, an open one at its symbol's last known price, each with the wallet it was
   * placed for; answers `{closedCount, closedPl}`, or null when nothing was settled.
   * A symbol and wallet whose settlement fails stay stored for the next start;
   * unreadable entries are skipped (and dropped) with a warning.
   */
  Task<nlohmann::json> reconcileOfflineSimSessions();

 private:
  struct Contract;
  struct Commission {
    double amount;
    bool estimate;
  };
  struct CachedCommission {
    Commission commission;
    int64_t storedAt;
  };

  Task<double> waitForPrice(const std::string& symbol);
  Task<Commission> commissionFor(const Order& order);
  static Task<Commission> fetchCommission(WeakRef<SimEngine> self, Order order, std::string key);
  static Task<PlacementResult> place(WeakRef<SimEngine> self, Order order);
  static Task<nlohmann::json> settle(WeakRef<SimEngine> self, std::string wallet, std::vector<std::string> ids);
  static Task<nlohmann::json> reconcile(WeakRef<SimEngine> self);

  std::string nextContractId();
  void evaluate(const std::shared_ptr<Contract>& contract, double price);
  void close(const std::shared_ptr<Contract>& contract, std::string reason);
  void offerLastPrice(const std::string& symbol, double price);
  void rememberOpen(const Contract& contract);
  void rememberClosed(const Contract& contract);
  void forgetSettled(const std::set<std::string>& symbols, const std::set<std::string>& ids);
  nlohmann::json readSessions() const;
  void writeSessions(const nlohmann::json& sessions);

  Scheduler& scheduler_;
  SimulatedPrices& prices_;
  DerivWS& broker_;
  ServiceClient& service_;
  KeyValueStore& store_;
  std::map<std::string, std::shared_ptr<Contract>> contracts_;
  std::map<std::string, CachedCommission> commissions_;
  std::map<std::string, int64_t> lastPriceWrites_;
  WeakFactory<SimEngine> weakFactory_{this};  // last: invalidated first
};

}  // namespace quillon
