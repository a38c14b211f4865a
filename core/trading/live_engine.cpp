/*
 * Turns trading operations into broker requests sent through DerivWS and reads each answer into
 * plain values. Every public method builds one request and maps the answer with mapResult, except
 * placement, which awaits a proposal and then a buy of that proposal's id. The anonymous helpers
 * read answers defensively: a missing, null or mistyped member gives an empty object, null or no
 * value, so an odd answer shape never turns a successful call into an error. A failed send ends
 * the operation with that error as it came.
 */
#include "core/trading/live_engine.h"

#include "core/async/combinators.h"
#include "core/util/json_read.h"
#include "core/util/money.h"
#include "core/util/numbers.h"

namespace quillon {
namespace {

// A shared fallback lets objectOrEmpty return a reference that stays valid after it returns.
const nlohmann::json kEmptyObject = nlohmann::json::object();

// The broker's answers are read without trusting their shape: a member that is missing,
// null or of another type reads as absent.
const nlohmann::json& objectOrEmpty(const nlohmann::json& object, const char* name) {
  const nlohmann::json* found = objectAt(object, name);
  return found != nullptr ? *found : kEmptyObject;
}

nlohmann::json memberOrNull(const nlohmann::json& object, const char* name) {
  const nlohmann::json* found = memberAt(object, name);
  return found != nullptr ? *found : nlohmann::json();
}

// A price or amount, written as a number or as decimal text.
std::optional<double> priceAt(const nlohmann::json& object, const char* name) {
  const nlohmann::json* found = memberAt(object, name);
  // readNumber accepts either form, e.g. 2920.125 or "2920.125"; any other member type gives no
  // value.
  return found != nullptr ? readNumber(*found) : std::nullopt;
}

// A limit's price level: present, and neither zero nor empty.
std::optional<double> limitLevel(const nlohmann::json& proposal, const char* limit) {
  auto value = priceAt(objectOrEmpty(objectOrEmpty(proposal, "limit_order"), limit), "value");
  // A level of 0 reads as no level, as proposalRequest never sends a zero limit.
  if (!value || *value == 0) return std::nullopt;
  return value;
}

}  // namespace

// Unknown prices go out as JSON null; contractId goes out as it was received, null included.
nlohmann::json PlacementResult::toJson() const {
  auto orNull = [](const std::optional<double>& value) { return value ? nlohmann::json(*value) : nlohmann::json(); };
  return {{"contractId", contractId},
          {"entryPrice", orNull(entryPrice)},
          {"tpPrice", orNull(tpPrice)},
          {"slPrice", orNull(slPrice)},
          {"balanceAfter", orNull(balanceAfter)}};
}

Request LiveEngine::proposalRequest(const Order& order) {
  Request request;
  request["proposal"] = 1;
  // Any side other than "Buy" becomes a MULTDOWN contract.
  request["contract_type"] = order.side == "Buy" ? "MULTUP" : "MULTDOWN";
  request["underlying_symbol"] = order.symbolCode;
  // The stake is rounded to cents; the tests expect 1.234 to go out as 1.23 and 1.005 as 1.00.
  request["amount"] = roundCents(order.stake);
  request["basis"] = "stake";
  request["currency"] = order.currency;
  request["multiplier"] = order.multiplier;
  Request limits = Request::object();
  // A zero or absent limit is left out, and limit_order is still sent, as an empty object when
  // neither limit is set.
  if (order.tp && *order.tp != 0) limits["take_profit"] = roundCents(*order.tp);
  if (order.sl && *order.sl != 0) limits["stop_loss"] = roundCents(*order.sl);
  request["limit_order"] = limits;
  return request;
}

// Only the proposal's spot price is returned, or null when the answer has none; no buy follows a
// preview.
Task<nlohmann::json> LiveEngine::previewProposal(const Order& order) {
  return mapResult(broker_.send(proposalRequest(order)), [](const nlohmann::json& answer) -> Result<nlohmann::json> {
    auto spot = priceAt(objectOrEmpty(answer, "proposal"), "spot");
    return nlohmann::json{{"spot", spot ? nlohmann::json(*spot) : nlohmann::json()}};
  });
}

// place takes the order by value, so its coroutine frame holds its own copy across both awaits
// rather than a reference to the caller's order.
Task<PlacementResult> LiveEngine::placeMultiplierContract(const Order& order) { return place(&broker_, order); }

Task<PlacementResult> LiveEngine::place(DerivWS* broker, Order order) {
  Task<nlohmann::json> quoting = broker->send(proposalRequest(order));
  auto quoted = co_await quoting;
  if (!quoted.ok()) co_return quoted.error();  // nothing is bought
  const nlohmann::json proposal = objectOrEmpty(quoted.value(), "proposal");
  Request buy;
  // A proposal without an id still leads to a buy, sent with empty text as the id.
  buy["buy"] = textAt(proposal, "id").value_or("");
  // The buy price is the same rounded stake the proposal asked for.
  buy["price"] = roundCents(order.stake);
  Task<nlohmann::json> buying = broker->send(buy);
  auto bought = co_await buying;
  if (!bought.ok()) co_return bought.error();
  const nlohmann::json receipt = objectOrEmpty(bought.value(), "buy");
  PlacementResult result;
  // The contract id and balance come from the buy receipt, while the entry, take-profit and
  // stop-loss levels come from the earlier proposal.
  result.contractId = memberOrNull(receipt, "contract_id");
  result.entryPrice = priceAt(proposal, "spot");
  result.tpPrice = limitLevel(proposal, "take_profit");
  result.slPrice = limitLevel(proposal, "stop_loss");
  result.balanceAfter = priceAt(receipt, "balance_after");
  co_return result;
}

Task<std::optional<double>> LiveEngine::sellContract(const nlohmann::json& contractId) {
  Request request;
  request["sell"] = contractId;
  request["price"] = 0;
  // Yields the balance after the sale, or no value when the answer lacks a numeric balance_after.
  return mapResult(broker_.send(request), [](const nlohmann::json& answer) -> Result<std::optional<double>> {
    return priceAt(objectOrEmpty(answer, "sell"), "balance_after");
  });
}

Task<Unsubscribe> LiveEngine::subscribeContractUpdates(const nlohmann::json& contractId,
                                                       ContractUpdateCallback callback) {
  Request request;
  request["proposal_open_contract"] = 1;
  request["contract_id"] = contractId;
  // The callback is captured by copy, so it lives as long as the subscription's handler; messages
  // without an object proposal_open_contract are dropped.
  return broker_.subscribe(request, [callback](const nlohmann::json& message) {
    if (const nlohmann::json* record = objectAt(message, "proposal_open_contract")) callback(*record);
  });
}

Task<std::vector<nlohmann::json>> LiveEngine::fetchOpenContractIds() {
  Request request;
  request["portfolio"] = 1;
  // A contracts member that is missing or not an array gives an empty list rather than an error.
  return mapResult(broker_.send(request), [](const nlohmann::json& answer) -> Result<std::vector<nlohmann::json>> {
    std::vector<nlohmann::json> ids;
    const nlohmann::json* contracts = arrayAt(objectOrEmpty(answer, "portfolio"), "contracts");
    if (contracts == nullptr) return ids;
    for (const auto& contract : *contracts) {
      const nlohmann::json* id = memberAt(contract, "contract_id");
      if (id != nullptr && !id->is_null()) ids.push_back(*id);
    }
    return ids;
  });
}

Task<nlohmann::json> LiveEngine::fetchFinalContractState(const nlohmann::json& contractId) {
  Request request;
  request["proposal_open_contract"] = 1;
  request["contract_id"] = contractId;
  // The record is returned whatever its type, or null when absent; it is not checked to be an
  // object.
  return mapResult(broker_.send(request), [](const nlohmann::json& answer) -> Result<nlohmann::json> {
    return memberOrNull(answer, "proposal_open_contract");
  });
}

Task<std::vector<double>> fetchMultipliers(DerivWS& broker, const std::string& symbolCode) {
  Request request;
  request["contracts_for"] = symbolCode;
  return mapResult(broker.send(request), [](const nlohmann::json& answer) -> Result<std::vector<double>> {
    std::vector<double> multipliers;
    const nlohmann::json* available = arrayAt(objectOrEmpty(answer, "contracts_for"), "available");
    if (available == nullptr) return multipliers;
    for (const auto& entry : *available) {
      // Only the first MULTUP entry with an array multiplier_range is read, and the break stops
      // there; entries of other types and non-numeric values inside the range are skipped.
      if (textAt(entry, "contract_type") != "MULTUP") continue;
      const nlohmann::json* range = arrayAt(entry, "multiplier_range");
      if (range == nullptr) continue;
      for (const auto& value : *range) {
        if (auto number = readNumber(value)) multipliers.push_back(*number);
      }
      break;
    }
    return multipliers;
  });
}

}  // namespace quillon
