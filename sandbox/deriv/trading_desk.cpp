#include "sandbox/deriv/trading_desk.h"

#include <cmath>

#include "core/market/symbol_catalogue.h"
#include "core/util/crypto.h"
#include "core/util/json_read.h"
#include "core/util/money.h"
#include "core/util/numbers.h"

namespace quillon {
namespace {

constexpr double kMinStake = 1.00;
constexpr double kMaxStake = 2000.00;
// With a stake of 10 at multiplier 100, the rate gives 10 × 100 × 0.00002 = 0.02.
constexpr double kCommissionRate = 0.00002;  // of stake × multiplier

nlohmann::json error(const std::string& code, const std::string& message) {
  return {{"error", {{"code", code}, {"message", message}}}};
}

// A member that is absent, or not a number, reads as the fallback. A proposal with no amount
// therefore has stake 0 and fails the minimum-stake check.
double num(const nlohmann::json& request, const char* name, double fallback = 0) {
  return numberAt(request, name).value_or(fallback);
}

// Joins the list with commas and no spaces, for example "100,200,300,400,500".
std::string multiplierList(const std::vector<int>& list) {
  std::string out;
  for (int m : list) out += (out.empty() ? "" : ",") + std::to_string(m);
  return out;
}

}  // namespace

std::vector<int> sandboxMultipliers(const std::string& symbol) {
  if (symbol == "BOOM300N" || symbol == "CRASH300N") return {50, 100, 200, 300, 400};
  return {100, 200, 300, 400, 500};
}

TradingDesk::TradingDesk(Scheduler& scheduler, SyntheticMarket& market) : scheduler_(scheduler), market_(market) {
  const std::set<std::string> untradable = {"BOOM300N", "CRASH300N"};
  // All three accounts refuse trades on BOOM300N and CRASH300N, although those symbols can still
  // be priced.
  accounts_["VRTC1000001"] = Account{"VRTC1000001", "USD", 10000, true, untradable, "trader@deriv.local"};
  accounts_["CR1000001"] = Account{"CR1000001", "USD", 1000, false, untradable, "trader@deriv.local"};
  accounts_["VRTC1000002"] = Account{"VRTC1000002", "USD", 10000, true, untradable, "demo@deriv.local"};
  tokens_["sandbox-demo-token"] = "VRTC1000001";
  tokens_["sandbox-real-token"] = "CR1000001";
  // Every index runs from the start, so limits are enforced with or without clients.
  for (const SymbolInfo& info : symbolCatalogue()) {
    const std::string symbol(info.code);
    // Every catalogue symbol is subscribed from the start, so open contracts settle on their
    // limits even when no client is connected.
    marketStreams_.push_back(
        market_.simSubscribeTicks(symbol, [this, symbol](double price, int64_t, int64_t) { onTick(symbol, price); }));
  }
  // The purge runs once per proposal lifetime and also before each new proposal.
  purgeTimer_ = scheduler_.every(kProposalLifetimeMs, [this] { purgeProposals(); });
}

std::optional<std::string> TradingDesk::accountForToken(const std::string& token) const {
  auto found = tokens_.find(token);
  if (found == tokens_.end()) return std::nullopt;
  return found->second;
}

TradingDesk::Account* TradingDesk::account(const std::string& loginid) {
  auto found = accounts_.find(loginid);
  return found == accounts_.end() ? nullptr : &found->second;
}

std::vector<std::string> TradingDesk::loginids() const {
  std::vector<std::string> out;
  for (const auto& [id, account] : accounts_) out.push_back(id);
  return out;
}

bool TradingDesk::ownsContract(const std::string& loginid, int64_t contractId) const {
  auto found = contracts_.find(contractId);
  // An unknown id, including the 0 that stands for a missing contract_id, is never owned.
  return found != contracts_.end() && found->second.loginid == loginid;
}

// The move is taken as a fraction of entry, then times stake and multiplier, minus commission. For
// MULTUP with entry 100, spot 101, stake 10, multiplier 100 and commission 0.02, the profit is
// 0.01 × 10 × 100 − 0.02 = 9.98.
double TradingDesk::profitAt(const Contract& c, double spot) const {
  const double move = c.contractType == "MULTUP" ? (spot - c.entrySpot) : (c.entrySpot - spot);
  return roundCents(move / c.entrySpot * c.stake * c.multiplier - c.commission);
}

nlohmann::json TradingDesk::limitOrder(const std::string& contractType, double spot, double stake, double multiplier,
                                       double commission, std::optional<double> tp, std::optional<double> sl) const {
  const double sign = contractType == "MULTUP" ? 1 : -1;
  const double exposure = stake * multiplier;
  // Inverts profitAt and gives the spot at which a given profit is reached. For MULTUP with spot
  // 100, stake 10, multiplier 100 and commission 0.02, the stop-out at profit −10 lies at 100 × (1
  // − 9.98 / 1000) = 99.002.
  auto level = [&](double profit) { return roundPrice(spot * (1 + sign * (profit + commission) / exposure)); };
  // Order dates are whole seconds, while the scheduler counts milliseconds.
  const int64_t now = scheduler_.now() / 1000;
  nlohmann::json out = {{"stop_out",
                         {{"display_name", "Stop out"},
                          {"order_amount", -stake},
                          {"order_date", now},
                          {"value", toFixed(level(-stake), 3)}}}};
  if (tp) {
    out["take_profit"] = {
        {"display_name", "Take profit"}, {"order_amount", *tp}, {"order_date", now}, {"value", toFixed(level(*tp), 3)}};
  }
  if (sl) {
    out["stop_loss"] = {
        {"display_name", "Stop loss"}, {"order_amount", -*sl}, {"order_date", now}, {"value", toFixed(level(-*sl), 3)}};
  }
  return out;
}

TradingDesk::Answer TradingDesk::handle(const std::string& call, const nlohmann::json& request,
                                        const std::optional<std::string>& loginid) {
  // contracts_for and proposal need no login; every call after the login check does.
  if (call == "contracts_for") {
    const std::string symbol = textAt(request, "contracts_for").value_or("");
    if (!findSymbol(symbol)) return error("InvalidSymbol", "Symbol " + symbol + " invalid.");
    nlohmann::json available = nlohmann::json::array();
    for (const char* type : {"MULTUP", "MULTDOWN"}) {
      available.push_back({{"barriers", 0},
                           {"contract_category", "multiplier"},
                           {"contract_type", type},
                           {"expiry_type", "no_expiry"},
                           {"market", "synthetic_index"},
                           {"max_contract_duration", ""},
                           {"min_contract_duration", ""},
                           {"min_stake", kMinStake},
                           {"max_stake", kMaxStake},
                           {"multiplier_range", sandboxMultipliers(symbol)},
                           {"sentiment", type == std::string("MULTUP") ? "up" : "down"},
                           {"submarket", "crash_index"},
                           {"underlying_symbol", symbol}});
    }
    return {{"contracts_for", {{"available", available}, {"hit_count", available.size()}}}};
  }
  if (call == "proposal") return proposal(request, loginid);
  if (!loginid) return error("AuthorizationRequired", "Please log in.");
  Account& acc = accounts_[*loginid];
  if (call == "balance") {
    nlohmann::json body = {{"balance", acc.balance}, {"currency", acc.currency}, {"loginid", acc.loginid}};
    // Only account "all" adds the list. It covers every account with the caller's owner, reports
    // converted_amount equal to the balance, and gives a total labelled with the caller's
    // currency.
    if (textAt(request, "account") == "all") {
      nlohmann::json all = nlohmann::json::object();
      double total = 0;
      for (const auto& [id, each] : accounts_) {
        if (each.owner != acc.owner) continue;
        all[id] = {
            {"balance", each.balance}, {"currency", each.currency},        {"demo_account", each.isVirtual ? 1 : 0},
            {"type", "deriv"},         {"converted_amount", each.balance}, {"status", 1}};
        total += each.balance;
      }
      body["accounts"] = all;
      body["total"] = {{"deriv", {{"amount", total}, {"currency", acc.currency}}}};
    }
    return {{"balance", body}};
  }
  if (call == "buy") return buy(request, *loginid);
  if (call == "sell") return sell(request, *loginid);
  if (call == "proposal_open_contract") {
    const int64_t id = intAt(request, "contract_id").value_or(0);
    if (!ownsContract(*loginid, id))
      return error("InvalidContractId", "This contract was not found among your open positions.");
    return {{"proposal_open_contract", record(contracts_.at(id))}};
  }
  // Only the caller's unsold contracts are listed.
  if (call == "portfolio") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, c] : contracts_) {
      if (c.loginid != *loginid || c.isSold) continue;
      list.push_back({{"contract_id", c.id},
                      {"buy_price", c.stake},
                      {"contract_type", c.contractType},
                      {"currency", c.currency},
                      {"date_start", c.purchaseTime},
                      {"purchase_time", c.purchaseTime},
                      {"underlying_symbol", c.symbol},
                      {"longcode", "Multiplier contract on " + c.symbol},
                      {"payout", 0},
                      {"transaction_id", c.transactionId}});
    }
    return {{"portfolio", {{"contracts", list}}}};
  }
  return error("UnrecognisedRequest", "Unrecognised request");
}

// Checks run in this order: symbol, contract type, multiplier, then stake. The first check that
// fails is the error returned.
TradingDesk::Answer TradingDesk::proposal(const nlohmann::json& request, const std::optional<std::string>& loginid) {
  const std::string symbol = textAt(request, "underlying_symbol").value_or("");
  const std::string type = textAt(request, "contract_type").value_or("");
  if (!findSymbol(symbol)) return error("InvalidSymbol", "Symbol " + symbol + " invalid.");
  if (type != "MULTUP" && type != "MULTDOWN")
    return error("InputValidationFailed", "Input validation failed: contract_type");
  const double stake = num(request, "amount");
  const double multiplier = num(request, "multiplier");
  const auto allowed = sandboxMultipliers(symbol);
  // Only the listed whole values: 100.5 is no more a multiplier than 7 is.
  const std::optional<int64_t> whole = wholeNumber(multiplier);
  // A value must be a whole number and in the symbol's list. 100.5 fails the round-trip
  // comparison, and 7 is not listed.
  if (!whole || static_cast<double>(*whole) != multiplier ||
      std::find(allowed.begin(), allowed.end(), *whole) == allowed.end()) {
    return error("ContractBuyValidationError",
                 "Multiplier is not in acceptable range. Accepts " + multiplierList(allowed) + ".");
  }
  if (stake < kMinStake)
    return error("ContractBuyValidationError", "Stake must be higher than $" + toFixed(kMinStake, 2) + ".");
  if (stake > kMaxStake)
    return error("ContractBuyValidationError", "Stake must be lower than $" + toFixed(kMaxStake, 2) + ".");
  std::optional<double> tp, sl;
  if (const nlohmann::json* limits = objectAt(request, "limit_order")) {
    tp = numberAt(*limits, "take_profit");
    sl = numberAt(*limits, "stop_loss");
  }
  // With no price yet, the spot is 0.
  const double spot = market_.simLatestPrice(symbol).value_or(0);
  // The commission has a floor of one cent. A stake of 1 at multiplier 100 comes to 0.002, which
  // rounds to 0.00 and is raised to 0.01.
  const double commission = std::max(0.01, roundCents(stake * multiplier * kCommissionRate));
  // Proposal ids look like the broker's: 32 or more word characters.
  purgeProposals();
  const uint64_t sequence = nextProposal_++;
  const std::string id = hexEncode(sha256("proposal-" + std::to_string(sequence))).substr(0, 40);
  proposalOrder_[sequence] = id;
  // A proposal priced without a login has no owner, and any login may buy it.
  proposals_[id] = Proposal{.loginid = loginid,
                            .sequence = sequence,
                            .symbol = symbol,
                            .contractType = type,
                            .currency = textAt(request, "currency").value_or("USD"),
                            .stake = stake,
                            .multiplier = multiplier,
                            .spot = spot,
                            .commission = commission,
                            .tp = tp,
                            .sl = sl,
                            .createdAt = scheduler_.now()};
  const int64_t now = scheduler_.now() / 1000;
  return {{"proposal",
           {{"id", id},
            {"ask_price", stake},
            {"payout", 0},
            {"spot", spot},
            {"spot_time", now},
            {"date_start", now},
            {"longcode", "If you select 'Up', your total profit/loss will be the percentage increase in " + symbol +
                             ", multiplied by " + shortestNumber(multiplier) + ", minus commissions."},
            {"commission", commission},
            {"multiplier", multiplier},
            {"limit_order", limitOrder(type, spot, stake, multiplier, commission, tp, sl)},
            {"validation_params",
             {{"stake", {{"min", toFixed(kMinStake, 2)}, {"max", toFixed(kMaxStake, 2)}}},
              {"take_profit", {{"min", "0.10"}, {"max", toFixed(stake * multiplier, 2)}}},
              {"stop_loss", {{"min", "0.10"}, {"max", toFixed(stake, 2)}}}}}}}};
}

TradingDesk::Answer TradingDesk::buy(const nlohmann::json& request, const std::string& loginid) {
  const std::string id = textAt(request, "buy").value_or("");
  auto found = proposals_.find(id);
  // A proposal is refused when it is unknown, owned by another login, or older than
  // kProposalLifetimeMs.
  if (found == proposals_.end() || (found->second.loginid && *found->second.loginid != loginid) ||
      scheduler_.now() - found->second.createdAt > kProposalLifetimeMs) {
    return error("InvalidContractProposal", "Proposal has expired or is unknown.");
  }
  const Proposal p = found->second;
  // The proposal is consumed before the asset, price and balance checks, so a buy refused by any
  // of them still uses it up.
  proposalOrder_.erase(p.sequence);
  proposals_.erase(found);
  Account& acc = accounts_[loginid];
  if (acc.untradable.count(p.symbol)) return error("InvalidInputAsset", "Trading is not offered for this asset.");
  const double price = num(request, "price");
  // The offered price must be at least the stake.
  if (price < p.stake)
    return error("PriceMoved", "The underlying market has moved too much since you priced the contract.");
  if (acc.balance < p.stake)
    return error("InsufficientBalance", "Your account balance is insufficient to buy this contract.");
  acc.balance = roundCents(acc.balance - p.stake);
  Contract c{nextContractId_++,
             loginid,
             p.symbol,
             p.contractType,
             p.currency,
             p.stake,
             p.multiplier,
             market_.simLatestPrice(p.symbol).value_or(p.spot),
             p.commission,
             p.tp,
             p.sl,
             scheduler_.now() / 1000,
             0,
             0,
             false,
             "open",
             std::nullopt,
             std::nullopt,
             nextTransaction_++};
  c.currentSpot = c.entrySpot;
  // A new contract starts at minus its commission, since the current spot still equals the entry
  // spot.
  c.profit = profitAt(c, c.currentSpot);
  contracts_[c.id] = c;
  balanceListeners_.notify(loginid);
  return {{"buy",
           {{"balance_after", acc.balance},
            {"buy_price", c.stake},
            {"contract_id", c.id},
            {"longcode", "Multiplier contract on " + c.symbol},
            {"payout", 0},
            {"purchase_time", c.purchaseTime},
            {"shortcode",
             c.contractType + "_" + c.symbol + "_" + shortestNumber(c.stake) + "_" + shortestNumber(c.multiplier)},
            {"start_time", c.purchaseTime},
            {"transaction_id", c.transactionId}}}};
}

TradingDesk::Answer TradingDesk::sell(const nlohmann::json& request, const std::string& loginid) {
  // A missing id reads as 0, which no login owns.
  const int64_t id = intAt(request, "sell").value_or(0);
  if (!ownsContract(loginid, id)) return error("InvalidSellContractProposal", "This contract was not found.");
  Contract& c = contracts_.at(id);
  if (c.isSold) return error("InvalidSellContractProposal", "This contract has been sold.");
  settle(c, "sold", profitAt(c, c.currentSpot));
  // Settling sets the contract's isSold flag before watchers are notified, so their last record
  // already shows sell_price, sell_time and exit_spot.
  notifyWatchers(c);  // as Deriv does: the open-contract stream's last update is the sold contract
  return {{"sell",
           {{"balance_after", accounts_[loginid].balance},
            {"contract_id", c.id},
            {"reference_id", c.transactionId},
            {"sold_for", roundCents(c.stake + c.profit)},
            {"transaction_id", nextTransaction_++}}}};
}

void TradingDesk::purgeProposals() {
  const int64_t now = scheduler_.now();
  // Walks from the lowest sequence and removes entries while the oldest one is expired, already
  // gone, or the table is at kMaxProposals. It stops at the first proposal that is live while the
  // table is below the cap.
  while (!proposalOrder_.empty()) {
    auto oldest = proposalOrder_.begin();
    auto found = proposals_.find(oldest->second);
    const bool expired = found == proposals_.end() || now - found->second.createdAt > kProposalLifetimeMs;
    if (!expired && proposals_.size() < kMaxProposals) break;
    if (found != proposals_.end()) proposals_.erase(found);
    proposalOrder_.erase(oldest);
  }
}

void TradingDesk::settle(Contract& c, const std::string& status, double profit) {
  c.isSold = true;
  c.status = status;
  c.profit = profit;
  c.sellTime = scheduler_.now() / 1000;
  c.exitSpot = c.currentSpot;
  Account& acc = accounts_[c.loginid];
  // Stake plus profit goes back to the account. A full loss of −stake returns 0, and a profit of
  // 9.98 on a stake of 10 returns 19.98.
  acc.balance = roundCents(acc.balance + c.stake + profit);
  balanceListeners_.notify(c.loginid);
}

// Returns every contract of the login, sold or open.
nlohmann::json TradingDesk::contractsOf(const std::string& loginid) const {
  auto orNull = [](const std::optional<double>& value) { return value ? nlohmann::json(*value) : nlohmann::json(); };
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, c] : contracts_) {
    if (c.loginid != loginid) continue;
    list.push_back({{"contract_id", c.id},
                    {"symbol", c.symbol},
                    {"contract_type", c.contractType},
                    {"stake", c.stake},
                    {"status", c.status},
                    {"is_sold", c.isSold ? 1 : 0},
                    {"profit", c.profit},
                    {"current_spot", c.currentSpot},
                    {"exit_spot", orNull(c.exitSpot)},
                    {"take_profit", orNull(c.tp)},
                    {"stop_loss", orNull(c.sl)}});
  }
  return list;
}

// An unknown login id is ignored, and the balance is stored without rounding.
void TradingDesk::setBalance(const std::string& loginid, double balance) {
  auto found = accounts_.find(loginid);
  if (found == accounts_.end()) return;
  found->second.balance = balance;
  balanceListeners_.notify(loginid);
}

// The contract is closed regardless of its owner; the result is false when it is unknown or
// already sold.
bool TradingDesk::closeContract(int64_t contractId) {
  auto found = contracts_.find(contractId);
  if (found == contracts_.end() || found->second.isSold) return false;
  settle(found->second, "sold", profitAt(found->second, found->second.currentSpot));
  notifyWatchers(found->second);
  return true;
}

void TradingDesk::onTick(const std::string& symbol, double price) {
  for (auto& [id, c] : contracts_) {
    if (c.symbol != symbol || c.isSold) continue;
    c.currentSpot = price;
    const double profit = profitAt(c, price);
    // Stop-out comes first, then take profit, then stop loss. A profit of −10.5 on a stake of 10
    // settles as "lost" at exactly −10.
    if (profit <= -c.stake) {
      settle(c, "lost", -c.stake);  // stop-out: the loss never exceeds the stake
    } else if (c.tp && profit >= *c.tp) {
      settle(c, "won", profit);
    } else if (c.sl && profit <= -*c.sl) {
      settle(c, "lost", profit);
    } else {
      c.profit = profit;
    }
    // Watchers hear every tick of every unsold contract on the symbol, including the tick that
    // settles it.
    notifyWatchers(c);
  }
}

void TradingDesk::notifyWatchers(const Contract& c) {
  auto found = watchers_.find(c.id);
  if (found == watchers_.end()) return;
  auto watchers = found->second;  // a watcher may leave from inside its call
  for (auto& [id, onRecord] : watchers) onRecord(record(c));
}

nlohmann::json TradingDesk::record(const Contract& c) const {
  // Most amounts are sent as shortestNumber text. The bid price is never below 0, and the limit
  // levels are computed from the entry spot.
  nlohmann::json out = {
      {"contract_id", c.id},
      {"contract_type", c.contractType},
      {"currency", c.currency},
      {"underlying_symbol", c.symbol},
      {"buy_price", shortestNumber(c.stake)},
      {"bid_price", shortestNumber(std::max(0.0, roundCents(c.stake + c.profit)))},
      {"profit", shortestNumber(c.profit)},
      {"current_spot", shortestNumber(c.currentSpot)},
      {"entry_spot", shortestNumber(c.entrySpot)},
      {"commission", shortestNumber(c.commission)},
      {"multiplier", c.multiplier},
      {"date_start", c.purchaseTime},
      {"purchase_time", c.purchaseTime},
      {"is_sold", c.isSold ? 1 : 0},
      {"is_expired", 0},
      {"is_valid_to_sell", c.isSold ? 0 : 1},
      {"status", c.status},
      {"transaction_ids", {{"buy", c.transactionId}}},
      {"limit_order", limitOrder(c.contractType, c.entrySpot, c.stake, c.multiplier, c.commission, c.tp, c.sl)}};
  if (c.isSold) {
    out["sell_price"] = shortestNumber(roundCents(c.stake + c.profit));
    // settle sets sellTime and exitSpot together with isSold, which is what these dereferences
    // rely on.
    out["sell_time"] = *c.sellTime;
    out["exit_spot"] = shortestNumber(*c.exitSpot);
  }
  return out;
}

Unsubscribe TradingDesk::watchContract(const std::string& loginid, int64_t contractId,
                                       std::function<void(const nlohmann::json& record)> onRecord) {
  // A contract the login does not own gets an empty Unsubscribe.
  if (!ownsContract(loginid, contractId)) return Unsubscribe();
  const int id = nextWatcher_++;
  watchers_[contractId][id] = std::move(onRecord);
  // Leaving removes this watcher, and the contract's entry as well once no watchers remain. A
  // second call finds nothing more to remove.
  return Unsubscribe([this, contractId, id] {
    auto found = watchers_.find(contractId);
    if (found == watchers_.end()) return;
    found->second.erase(id);
    if (found->second.empty()) watchers_.erase(found);
  });
}

}  // namespace quillon
