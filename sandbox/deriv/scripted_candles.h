// ScriptedCandles lets a test script one candle stream of the Deriv stand-in:
// `/_control/candles {symbol, granularity, candles}` sets the history the next
// subscription of that stream receives, and `/_control/ohlc {symbol, granularity,
// ohlc}` sends one live update to every subscription of it. Once scripted, a stream
// no longer follows the synthetic market. Main loop only; owned by DerivSandbox.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/async/result.h"
#include "core/async/unsubscribe.h"
#include "core/market/market_listeners.h"
#include "core/util/listener_list.h"

namespace quillon {

class ScriptedCandles {
 public:
  /** The control actions "candles" and "ohlc": {status, answer}. */
  std::pair<int, nlohmann::json> control(const std::string& action, const nlohmann::json& body);
  /** Joins a scripted stream (its history at once, then its updates); none when the stream is not scripted. */
  std::optional<Unsubscribe> subscribe(const std::string& symbol, int granularity, const CandleListener& listener);

 private:
  std::set<std::string> scripted_;
  std::map<std::string, nlohmann::json> histories_;  // the next history of each stream
  std::map<std::string, ListenerList<const nlohmann::json&>> listeners_;
};

}  // namespace quillon
