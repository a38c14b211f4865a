// The listener shapes shared by the price feed and the simulator, so a chart or
// an engine can take either source.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

namespace quillon {

/** Called with the price, its time in milliseconds since the epoch, and the tick's sequence number. */
using TickListener = std::function<void(double price, int64_t atMs, int64_t seq)>;

struct CandleListener {
  /** A broker-shaped candle message: a `candles` history or an `ohlc` update. */
  std::function<void(const nlohmann::json& message)> onCandle;
  /** Optional: told when loading starts (true) and ends (false). */
  std::function<void(bool loading)> onLoadingChange;
};

}  // namespace quillon
