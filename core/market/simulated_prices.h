// SimulatedPrices: what a consumer of simulated prices needs of the simulator —
// the latest price of a running symbol, and a tick subscription that starts the
// symbol, replays its latest price at once and then hears every new one. The
// synthetic market implements it; tests script prices through it.
#pragma once

#include <optional>
#include <string>

#include "core/async/unsubscribe.h"
#include "core/market/market_listeners.h"

namespace quillon {

class SimulatedPrices {
 public:
  virtual ~SimulatedPrices() = default;
  /** The latest price of a running symbol; never starts one. */
  virtual std::optional<double> simLatestPrice(const std::string& symbol) const = 0;
  /** Starts the symbol if needed; the listener hears the latest tick at once, then every tick. */
  virtual Unsubscribe simSubscribeTicks(const std::string& symbol, TickListener listener) = 0;
};

}  // namespace quillon
