// TradingDesk is the trading half of the Deriv stand-in: accounts with balances
// and currencies, multiplier contracts on the six indices priced from the
// synthetic market, with commission, take profit, stop loss and stop-out enforced
// on every tick whether or not a client is connected, and the calls that read and
// change them (`contracts_for`, `proposal`, `buy`, `sell`, `proposal_open_contract`,
// `portfolio`, `balance`). One account's contracts are never visible to another.
// Accounts belong to the test logins: VRTC1000001 (demo) and CR1000001 (real) to
// trader@deriv.local, VRTC1000002 (demo) to demo@deriv.local.
// `proposal` and `contracts_for` answer without an account, as the broker's do; a
// proposal that is not bought within a minute expires and is dropped, and at most
// kMaxProposals are kept, so memory stays flat however many are asked for.
// Requests reach it already checked against their call's schema.
// Lives on the main loop, owned by DerivSandbox.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "core/async/scheduler.h"
#include "core/async/unsubscribe.h"
#include "core/market/synthetic_market.h"
#include "core/util/listener_list.h"

namespace quillon {

class TradingDesk {
 public:
  struct Account {
    std::string loginid;
    std::string currency = "USD";
    double balance = 0;
    bool isVirtual = true;
    std::set<std::string> untradable{"BOOM300N", "CRASH300N"};
    std::string owner;  // the e-mail of the Deriv login holding it
  };
  using Answer = nlohmann::json;  // the payload member(s), or {"error": {...}}
  static constexpr int64_t kProposalLifetimeMs = 60'000;
  static constexpr size_t kMaxProposals = 10'000;

  TradingDesk(Scheduler& scheduler, SyntheticMarket& market);
  TradingDesk(const TradingDesk&) = delete;
  TradingDesk& operator=(const TradingDesk&) = delete;

  /** The account a token signs in to, if any. */
  std::optional<std::string> accountForToken(const std::string& token) const;
  Account* account(const std::string& loginid);
  std::vector<std::string> loginids() const;

  /** Answers one account call ("contracts_for" and "proposal" need no account). */
  Answer handle(const std::string& call, const nlohmann::json& request, const std::optional<std::string>& loginid);
  /** Streams a contract's record on every tick until it is sold (a last record then). */
  Unsubscribe watchContract(const std::string& loginid, int64_t contractId,
                            std::function<void(const nlohmann::json& record)> onRecord);
  bool ownsContract(const std::string& loginid, int64_t contractId) const;

  /** Control: closes an open contract at the market. */
  bool closeContract(int64_t contractId);
  /**
   * Control: each contract of the account, oldest first, as tests read it: `contract_id`,
   * `symbol`, `contract_type`, `stake`, `status`, `is_sold` (1 or 0), `profit`,
   * `current_spot`, `exit_spot` (null while open), `take_profit` and `stop_loss` (null: none).
   */
  nlohmann::json contractsOf(const std::string& loginid) const;
  /** Control: sets an account's balance. */
  void setBalance(const std::string& loginid, double balance);

  /**
   * Called with the account's login id after every change of its balance: a buy, a
   * sale, a settlement on the server (take profit, stop loss, stop-out, a control
   * close) and `setBalance`.
   */
  [[nodiscard]] Unsubscribe onBalanceChange(std::function<void(const std::string& loginid)> listener) {
    return balanceListeners_.add(std::move(listener));
  }

  /**
   * What lasts between runs (trading_desk_saved.cpp): each account's balance, every
   * contract, and the next contract and transaction ids. Proposals and watchers do not.
   */
  nlohmann::json saved() const;
  /**
   * Takes back what `saved` gave: balances of known accounts, contracts of known
   * accounts (open ones are priced again from the next tick), ids never lowered. A
   * member that does not read is skipped, so a damaged save loses only itself.
   */
  void restore(const nlohmann::json& saved);

  /** Proposals priced and neither bought nor expired yet. */
  size_t storedProposals() const { return proposals_.size(); }
  size_t contractCount() const { return contracts_.size(); }

 private:
  struct Proposal {
    std::optional<std::string> loginid;  // the account that priced it, if any
    uint64_t sequence;
    std::string symbol, contractType, currency;
    double stake, multiplier, spot, commission;
    std::optional<double> tp, sl;
    int64_t createdAt;
  };
  struct Contract {
    int64_t id;
    std::string loginid, symbol, contractType, currency;
    double stake, multiplier, entrySpot, commission;
    std::optional<double> tp, sl;
    int64_t purchaseTime;
    double currentSpot;
    double profit = 0;
    bool isSold = false;
    std::string status = "open";
    std::optional<int64_t> sellTime;
    std::optional<double> exitSpot;
    int64_t transactionId;
  };

  Answer proposal(const nlohmann::json& request, const std::optional<std::string>& loginid);
  void purgeProposals();
  Answer buy(const nlohmann::json& request, const std::string& loginid);
  Answer sell(const nlohmann::json& request, const std::string& loginid);
  void onTick(const std::string& symbol, double price);
  void settle(Contract& contract, const std::string& status, double profit);
  void notifyWatchers(const Contract& contract);
  double profitAt(const Contract& contract, double spot) const;
  nlohmann::json record(const Contract& contract) const;
  nlohmann::json limitOrder(const std::string& contractType, double spot, double stake, double multiplier,
                            double commission, std::optional<double> tp, std::optional<double> sl) const;

  Scheduler& scheduler_;
  SyntheticMarket& market_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::string> tokens_;
  std::map<std::string, Proposal> proposals_;
  std::map<uint64_t, std::string> proposalOrder_;  // sequence → proposal id, oldest first
  std::map<int64_t, Contract> contracts_;
  std::map<int64_t, std::map<int, std::function<void(const nlohmann::json&)>>> watchers_;
  std::vector<Unsubscribe> marketStreams_;
  int64_t nextContractId_ = 250'000'001;
  int64_t nextTransaction_ = 500'000'001;
  int nextWatcher_ = 1;
  uint64_t nextProposal_ = 1;
  Timer purgeTimer_;
  ListenerList<std::string> balanceListeners_;
};

/** The multipliers the stand-in allows for a symbol. */
std::vector<int> sandboxMultipliers(const std::string& symbol);

}  // namespace quillon
