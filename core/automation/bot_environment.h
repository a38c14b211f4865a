// BotEnvironment is everything a bot runner reaches outside itself, behind one
// interface: the clock, the execution engines (the live engine the Trade screen
// shares, or the simulated one), the broker's connection status and the one-off
// requests of lots sizing, the market (the broker's price feed, or the synthetic
// market for a simulated bot, so a simulated bot watches the prices it trades at),
// the session records, the service's bot event feed and signal lookup, and the
// trade sounds. ClientCore supplies the real one; tests fake it.
//
// Main loop only. The environment outlives every runner given it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/async/scheduler.h"
#include "core/async/task.h"
#include "core/async/unsubscribe.h"
#include "core/market/market_listeners.h"
#include "core/trading/execution_engine.h"
#include "core/trading/trade_records.h"

namespace quillon {

class BotEnvironment {
 public:
  virtual ~BotEnvironment() = default;

  virtual Scheduler& scheduler() = 0;
  /** The simulated engine when `simulated`, else the live engine. */
  virtual ExecutionEngine& engine(bool simulated) = 0;
  /**
   * Books the simulated contracts' results with the service and, on success, sets both
   * simulated balances from the answer; completes with the answer or the failure.
   */
  virtual Task<nlohmann::json> settleSimulated(const std::string& wallet, const std::vector<nlohmann::json>& ids) = 0;

  /** Called at once with the broker connection's status, then on every change ("connected", …). */
  [[nodiscard]] virtual Unsubscribe onConnectionStatus(std::function<void(const std::string&)> listener) = 0;
  /** The symbol's allowed multipliers (the broker's `contracts_for`, MULTUP), in any order. */
  virtual Task<std::vector<double>> multipliers(const std::string& symbolCode) = 0;
  /** The price lots sizing uses: the broker's `ticks` quote, or the synthetic market's for a simulated bot. */
  virtual Task<std::optional<double>> sizingPrice(const std::string& symbolCode, bool simulated) = 0;

  [[nodiscard]] virtual Unsubscribe subscribeTicks(const std::string& symbolCode, bool simulated,
                                                   TickListener listener) = 0;
  [[nodiscard]] virtual Unsubscribe subscribeCandles(const std::string& symbolCode, int granularity, bool simulated,
                                                     CandleListener listener) = 0;
  virtual std::optional<double> latestPrice(const std::string& symbolCode, bool simulated) = 0;

  virtual void recordSession(const SessionRecord& session) = 0;
  virtual nlohmann::json todaysSessions() = 0;
  /** Called after each recorded session ("quillon-sessions"). */
  [[nodiscard]] virtual Unsubscribe onSessionsChanged(std::function<void()> listener) = 0;

  /** Posts to the service's bot event feed; callers ignore failures. */
  virtual Task<nlohmann::json> botEvent(const std::string& text) = 0;
  virtual Task<nlohmann::json> signalLookup(const std::string& symbol, const std::string& direction,
                                            int64_t triggerEpoch) = 0;
  /** "open" or "close". */
  virtual void playSound(const std::string& sound) = 0;
};

}  // namespace quillon
