// Test helper: simulated prices set by hand. `set` moves a symbol's latest price and
// tells its listeners; a new listener hears the latest price at once, like the simulator's.
#pragma once

#include <map>
#include <string>

#include "core/market/simulated_prices.h"

namespace quillon::testing {

class ScriptedPrices final : public SimulatedPrices {
 public:
  std::optional<double> simLatestPrice(const std::string& symbol) const override {
    auto found = latest_.find(symbol);
    return found == latest_.end() ? std::nullopt : std::optional<double>(found->second);
  }
  Unsubscribe simSubscribeTicks(const std::string& symbol, TickListener listener) override {
    const int id = next_++;
    listeners_[symbol][id] = listener;
    if (auto latest = simLatestPrice(symbol)) listener(*latest, 0, 0);
    return Unsubscribe([this, symbol, id] { listeners_[symbol].erase(id); });
  }
  void set(const std::string& symbol, double price) {
    latest_[symbol] = price;
    auto listeners = listeners_[symbol];
    for (auto& [id, listener] : listeners) listener(price, 0, 0);
  }
  size_t listening(const std::string& symbol) { return listeners_[symbol].size(); }

 private:
  std::map<std::string, double> latest_;
  std::map<std::string, std::map<int, TickListener>> listeners_;
  int next_ = 0;
};

}  // namespace quillon::testing
