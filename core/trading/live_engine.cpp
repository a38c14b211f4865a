#include "core/trading/live_engine.h"

#include "core/async/combinators.h"
#include "core/util/money.h"
#include "core/util/numbers.h"

namespace quillon {
namespace {

std::optional<double> numberAt(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(name);
  if (found == object.end()) return std::nullopt;
  return readNumber(*found);
}

// A limit's price level: present, and neither zero nor empty.
std::optional<double> limitLevel(const nlohmann::json& proposal, const char* limit) {
  auto limits = proposal.find("limit_order");
  if (limits == proposal.end() || !limits->is_object()) return std::nullopt;
  auto entry = limits->find(limit);
  if (entry == limits->end() || !entry->is_object()) return std::nullopt;
  auto value = numberAt(*entry, "value");
  if (!value || *value == 0) return std::nullopt;
  return value;
}

}  // namespace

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
  request["contract_type"] = order.side == "Buy" ? "MULTUP" : "MULTDOWN";
  request["underlying_symbol"] = order.symbolCode;
  request["amount"] = roundCents(order.stake);
  request["basis"] = "stake";
  request["currency"] = order.currency;
  request["multiplier"] = order.multiplier;
  Request limits = Request::object();
  if (order.tp && *order.tp != 0) limits["take_profit"] = roundCents(*order.tp);
  if (order.sl && *order.sl != 0) limits["stop_loss"] = roundCents(*order.sl);
  request["limit_order"] = limits;
  return request;
}

Task<nlohmann::json> LiveEngine::previewProposal(const Order& order) {
  return mapResult(broker_.send(proposalRequest(order)), [](const nlohmann::json& answer) -> Result<nlohmann::json> {
    auto spot = numberAt(answer.value("proposal", nlohmann::json::object()), "spot");
    return nlohmann::json{{"spot", spot ? nlohmann::json(*spot) : nlohmann::json()}};
  });
}

Task<PlacementResult> LiveEngine::placeMultiplierContract(const Order& order) { return place(&broker_, order); }

Task<PlacementResult> LiveEngine::place(DerivWS* broker, Order order) {
  Task<nlohmann::json> quoting = broker->send(proposalRequest(order));
  auto quoted = co_await quoting;
  if (!quoted.ok()) co_return quoted.error();  // nothing is bought
  const nlohmann::json proposal = quoted.value().value("proposal", nlohmann::json::object());
  Request buy;
  buy["buy"] = proposal.value("id", std::string());
  buy["price"] = roundCents(order.stake);
  Task<nlohmann::json> buying = broker->send(buy);
  auto bought = co_await buying;
  if (!bought.ok()) co_return bought.error();
  const nlohmann::json receipt = bought.value().value("buy", nlohmann::json::object());
  PlacementResult result;
  result.contractId = receipt.value("contract_id", nlohmann::json());
  result.entryPrice = numberAt(proposal, "spot");
  result.tpPrice = limitLevel(proposal, "take_profit");
  result.slPrice = limitLevel(proposal, "stop_loss");
  result.balanceAfter = numberAt(receipt, "balance_after");
  co_return result;
}

Task<std::optional<double>> LiveEngine::sellContract(const nlohmann::json& contractId) {
  Request request;
  request["sell"] = contractId;
  request["price"] = 0;
  return mapResult(broker_.send(request), [](const nlohmann::json& answer) -> Result<std::optional<double>> {
    return numberAt(answer.value("sell", nlohmann::json::object()), "balance_after");
  });
}

Task<Unsubscribe> LiveEngine::subscribeContractUpdates(const nlohmann::json& contractId,
                                                       ContractUpdateCallback callback) {
  Request request;
  request["proposal_open_contract"] = 1;
  request["contract_id"] = contractId;
  return broker_.subscribe(request, [callback](const nlohmann::json& message) {
    auto record = message.find("proposal_open_contract");
    if (record != message.end() && record->is_object()) callback(*record);
  });
}

Task<std::vector<nlohmann::json>> LiveEngine::fetchOpenContractIds() {
  Request request;
  request["portfolio"] = 1;
  return mapResult(broker_.send(request), [](const nlohmann::json& answer) -> Result<std::vector<nlohmann::json>> {
    std::vector<nlohmann::json> ids;
    const nlohmann::json portfolio = answer.value("portfolio", nlohmann::json::object());
    for (const auto& contract : portfolio.value("contracts", nlohmann::json::array())) {
      if (contract.is_object() && contract.contains("contract_id")) ids.push_back(contract["contract_id"]);
    }
    return ids;
  });
}

Task<nlohmann::json> LiveEngine::fetchFinalContractState(const nlohmann::json& contractId) {
  Request request;
  request["proposal_open_contract"] = 1;
  request["contract_id"] = contractId;
  return mapResult(broker_.send(request), [](const nlohmann::json& answer) -> Result<nlohmann::json> {
    return answer.value("proposal_open_contract", nlohmann::json());
  });
}

Task<std::vector<double>> fetchMultipliers(DerivWS& broker, const std::string& symbolCode) {
  Request request;
  request["contracts_for"] = symbolCode;
  return mapResult(broker.send(request), [](const nlohmann::json& answer) -> Result<std::vector<double>> {
    std::vector<double> multipliers;
    const nlohmann::json contracts = answer.value("contracts_for", nlohmann::json::object());
    for (const auto& entry : contracts.value("available", nlohmann::json::array())) {
      if (!entry.is_object() || entry.value("contract_type", std::string()) != "MULTUP") continue;
      for (const auto& value : entry.value("multiplier_range", nlohmann::json::array())) {
        if (auto number = readNumber(value)) multipliers.push_back(*number);
      }
      break;
    }
    return multipliers;
  });
}

}  // namespace quillon
