// FakeExecutionEngine: a live engine in memory for the manual sessions' tests. Each
// placement gets the id 1000 + its number; `failAt` fails chosen placements, `hold`
// keeps placements open until `release`. `push` sends a contract update to its
// subscribers; sales, subscriptions and open-contract checks are counted. Test code
// only; main thread only.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/trading/execution_engine.h"

namespace quillon {

class FakeExecutionEngine final : public ExecutionEngine {
 public:
  std::map<int, Error> failAt;  // placement number → its failure
  bool hold = false;
  std::optional<double> balanceAfterStart;  // set: each buy reports start − stake × n
  int placedCount = 0;
  std::vector<std::string> sold;
  std::set<std::string> sellFails;
  std::optional<double> sellBalance;
  std::map<std::string, int> subscriptions;  // by contract id text
  std::vector<nlohmann::json> open;
  int openFailures = 0;
  int openCalls = 0;
  std::map<std::string, nlohmann::json> finals;

  Task<nlohmann::json> previewProposal(const Order&) override { return readyTask(nlohmann::json::object()); }

  Task<PlacementResult> placeMultiplierContract(const Order& order) override {
    const int n = ++placedCount;
    orders.push_back(order);
    if (auto failure = failAt.find(n); failure != failAt.end()) return readyTask<PlacementResult>(failure->second);
    PlacementResult result;
    result.contractId = 1000 + n;
    result.entryPrice = 1000;
    if (balanceAfterStart) result.balanceAfter = *balanceAfterStart - order.stake * n;
    if (!hold) return readyTask(result);
    held.emplace_back(TaskSource<PlacementResult>(), result);
    return held.back().first.task();
  }
  /** Completes the oldest placement held open. */
  void release() {
    auto [source, result] = held.front();
    held.pop_front();
    source.complete(result);
  }

  Task<std::optional<double>> sellContract(const nlohmann::json& contractId) override {
    const std::string key = keyOf(contractId);
    sold.push_back(key);
    if (sellFails.count(key) != 0) {
      return readyTask<std::optional<double>>(Error::make("InvalidSellContractProposal", "This contract was sold."));
    }
    return readyTask(sellBalance);
  }

  Task<Unsubscribe> subscribeContractUpdates(const nlohmann::json& contractId,
                                             ContractUpdateCallback callback) override {
    const std::string key = keyOf(contractId);
    subscriptions[key] += 1;
    const int id = nextListener++;
    listeners[key][id] = std::move(callback);
    return readyTask(Unsubscribe([this, key, id] { listeners[key].erase(id); }));
  }

  /** An update of the contract to everyone subscribed. */
  void push(int contractId, double profit, bool isSold, std::optional<double> spot = std::nullopt) {
    nlohmann::json update = {{"contract_id", contractId}, {"profit", profit}, {"is_sold", isSold ? 1 : 0}};
    if (spot) update["current_spot"] = *spot;
    auto copy = listeners[std::to_string(contractId)];
    for (auto& [id, callback] : copy) callback(update);
  }
  /** Any record, as the engine would send it, to the contract's subscribers. */
  void pushRecord(int contractId, const nlohmann::json& record) {
    auto copy = listeners[std::to_string(contractId)];
    for (auto& [id, callback] : copy) callback(record);
  }
  size_t listening(int contractId) { return listeners[std::to_string(contractId)].size(); }

  Task<std::vector<nlohmann::json>> fetchOpenContractIds() override {
    ++openCalls;
    if (openFailures > 0) {
      --openFailures;
      return readyTask<std::vector<nlohmann::json>>(Error::make("Disconnected", "Connection lost"));
    }
    return readyTask(open);
  }
  Task<nlohmann::json> fetchFinalContractState(const nlohmann::json& contractId) override {
    auto found = finals.find(keyOf(contractId));
    if (found == finals.end()) {
      return readyTask<nlohmann::json>(Error::make("InvalidContractId", "This contract was not found."));
    }
    return readyTask(found->second);
  }

  std::vector<Order> orders;

 private:
  static std::string keyOf(const nlohmann::json& id) {
    return id.is_string() ? id.get<std::string>() : std::to_string(id.get<int64_t>());
  }
  std::deque<std::pair<TaskSource<PlacementResult>, PlacementResult>> held;
  std::map<std::string, std::map<int, ContractUpdateCallback>> listeners;
  int nextListener = 0;
};

}  // namespace quillon
