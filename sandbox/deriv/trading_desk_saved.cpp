// The trading desk's state as it lasts between runs: saved() and restore().
#include "core/util/json_read.h"
#include "sandbox/deriv/trading_desk.h"

namespace quillon {

namespace {

// Writes an absent take profit, stop loss, sell time or exit spot as JSON null, which
// `optionalMember` reads back as an empty optional rather than as a damaged member.
nlohmann::json orNull(const std::optional<double>& value) { return value ? nlohmann::json(*value) : nlohmann::json(); }
nlohmann::json orNull(const std::optional<int64_t>& value) { return value ? nlohmann::json(*value) : nlohmann::json(); }

/** A member that is a number, or nothing for null; false when it is neither (or absent). */
template <typename T>
bool optionalMember(const nlohmann::json& object, const char* name, std::optional<T>& out) {
  // An absent member returns false here, and `restore` then drops the whole contract, so a save
  // must carry these four members even when they are null.
  const nlohmann::json* member = memberAt(object, name);
  if (member == nullptr) return false;
  // Null means "none" and counts as a good read: the optional is cleared and true is returned.
  if (member->is_null()) {
    out.reset();
    return true;
  }
  // Doubles go through `asNumber` and integers such as `sell_time` through `asInt`; a member of
  // the wrong kind leaves `out` empty, so the function reports false.
  if constexpr (std::is_same_v<T, double>) {
    out = asNumber(*member);
  } else {
    out = asInt(*member);
  }
  return out.has_value();
}

}  // namespace

// Contracts are written in ascending id order, sold ones included, and each carries its login id,
// so `restore` can give it back to its account.
nlohmann::json TradingDesk::saved() const {
  nlohmann::json balances = nlohmann::json::object();
  for (const auto& [id, account] : accounts_) balances[id] = account.balance;
  nlohmann::json contracts = nlohmann::json::array();
  for (const auto& [id, c] : contracts_) {
    contracts.push_back({{"id", c.id},
                         {"loginid", c.loginid},
                         {"symbol", c.symbol},
                         {"contract_type", c.contractType},
                         {"currency", c.currency},
                         {"stake", c.stake},
                         {"multiplier", c.multiplier},
                         {"entry_spot", c.entrySpot},
                         {"commission", c.commission},
                         {"take_profit", orNull(c.tp)},
                         {"stop_loss", orNull(c.sl)},
                         {"purchase_time", c.purchaseTime},
                         {"current_spot", c.currentSpot},
                         {"profit", c.profit},
                         {"is_sold", c.isSold},
                         {"status", c.status},
                         {"sell_time", orNull(c.sellTime)},
                         {"exit_spot", orNull(c.exitSpot)},
                         {"transaction_id", c.transactionId}});
  }
  // The id counters are saved as well as the contracts, so ids used by contracts that were later
  // dropped are still not handed out again.
  return {{"balances", balances},
          {"contracts", contracts},
          {"next_contract_id", nextContractId_},
          {"next_transaction_id", nextTransaction_}};
}

// Only accounts that already exist in `accounts_` take a balance; ids in the save that match no
// account are ignored, and an account missing from the save keeps its current balance.
void TradingDesk::restore(const nlohmann::json& saved) {
  if (const nlohmann::json* balances = objectAt(saved, "balances")) {
    for (auto& [id, account] : accounts_) {
      if (auto balance = numberAt(*balances, id)) account.balance = *balance;
    }
  }
  if (const nlohmann::json* contracts = arrayAt(saved, "contracts")) {
    for (const nlohmann::json& each : *contracts) {
      // Value-initialised because `optionalMember` writes `tp`, `sl`, `sellTime` and `exitSpot`
      // straight into it during the check below.
      Contract c{};
      auto id = intAt(each, "id");
      auto loginid = textAt(each, "loginid");
      auto symbol = textAt(each, "symbol");
      auto type = textAt(each, "contract_type");
      auto currency = textAt(each, "currency");
      auto status = textAt(each, "status");
      auto sold = boolAt(each, "is_sold");
      auto purchase = intAt(each, "purchase_time");
      auto transaction = intAt(each, "transaction_id");
      auto stake = numberAt(each, "stake");
      auto multiplier = numberAt(each, "multiplier");
      auto entry = numberAt(each, "entry_spot");
      auto commission = numberAt(each, "commission");
      auto spot = numberAt(each, "current_spot");
      auto profit = numberAt(each, "profit");
      // One unreadable member, or a login id with no account here, skips only this contract. The
      // `optionalMember` calls run last and only when every earlier check has passed.
      if (!id || !loginid || !accounts_.count(*loginid) || !symbol || !type || !currency || !status || !sold ||
          !purchase || !transaction || !stake || !multiplier || !entry || !commission || !spot || !profit ||
          !optionalMember(each, "take_profit", c.tp) || !optionalMember(each, "stop_loss", c.sl) ||
          !optionalMember(each, "sell_time", c.sellTime) || !optionalMember(each, "exit_spot", c.exitSpot)) {
        continue;
      }
      c.id = *id;
      c.loginid = *loginid;
      c.symbol = *symbol;
      c.contractType = *type;
      c.currency = *currency;
      c.status = *status;
      c.isSold = *sold;
      c.purchaseTime = *purchase;
      c.transactionId = *transaction;
      c.stake = *stake;
      c.multiplier = *multiplier;
      c.entrySpot = *entry;
      c.commission = *commission;
      c.currentSpot = *spot;
      c.profit = *profit;
      // A saved contract whose id is already present replaces the existing entry.
      contracts_[c.id] = std::move(c);
    }
  }
  // Ids are never handed out twice, whatever the save says.
  int64_t contractFloor = contracts_.empty() ? 0 : contracts_.rbegin()->first + 1;
  int64_t transactionFloor = 0;
  // The floor is two past the highest stored transaction id: 500000010 gives 500000012.
  for (const auto& [id, c] : contracts_) transactionFloor = std::max(transactionFloor, c.transactionId + 2);
  // The largest of the current counter, the floor and the saved counter wins; a missing saved
  // counter counts as 0, so it can never lower the counter.
  nextContractId_ = std::max({nextContractId_, contractFloor, intAt(saved, "next_contract_id").value_or(0)});
  nextTransaction_ = std::max({nextTransaction_, transactionFloor, intAt(saved, "next_transaction_id").value_or(0)});
}

}  // namespace quillon
