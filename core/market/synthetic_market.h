// SyntheticMarket is the simulated market of "demo" accounts: for each index a
// price that drifts and spikes once a second, on the whole second, a history of 200
// one-minute candles and a live candle, in the broker's message shapes. A symbol's
// simulation starts at its first subscription and then runs, with or without
// listeners, for as long as the SyntheticMarket lives. Leaving only removes the
// listener.
//
// The history a listener receives is the last 200 closed one-minute candles at the
// time it joins (the generated history at first, then more and more live minutes),
// so a chart opened late has no hole between its history and the live candle.
// Longer candles (5, 15 and 60 minutes) are aggregated from the one-minute series,
// history and live alike, in the same shapes.
//
// Owned by ClientCore (or by the broker stand-in); runs on the main loop through
// the Scheduler; listeners are called synchronously from the tick.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/async/scheduler.h"
#include "core/async/unsubscribe.h"
#include "core/market/candle.h"
#include "core/market/market_listeners.h"
#include "core/market/random_source.h"
#include "core/market/sim_model.h"
#include "core/market/simulated_prices.h"
#include "core/util/listener_list.h"

namespace quillon {

class SyntheticMarket final : public SimulatedPrices {
 public:
  SyntheticMarket(Scheduler& scheduler, RandomSource& random);
  SyntheticMarket(const SyntheticMarket&) = delete;
  SyntheticMarket& operator=(const SyntheticMarket&) = delete;
  ~SyntheticMarket() override = default;

  /** Starts the symbol if needed; the listener hears the latest tick at once, then every tick. */
  Unsubscribe simSubscribeTicks(const std::string& symbol, TickListener listener) override;
  /**
   * Starts the symbol if needed; the listener gets the history, then the last live
   * update if any (each followed by loading false), then every live update.
   * Granularities 60, 300, 900 and 3600 seconds; others are served as 60.
   */
  Unsubscribe simSubscribeCandles(const std::string& symbol, int granularity, CandleListener listener);
  /** The latest price of a running symbol; never starts one. */
  std::optional<double> simLatestPrice(const std::string& symbol) const override;
  /** A spike in `direction` ("up" or "down") at the running symbol's next tick. */
  void simForceSpike(const std::string& symbol, const std::string& direction);

  /** The one-minute candles so far, history first, the live candle last (for tests and aggregation). */
  std::vector<Candle> minuteSeries(const std::string& symbol) const;

 private:
  struct Market {
    std::string symbol;
    const SimModel* model;
    double price = 0;
    double latestPrice = 0;
    int64_t latestAt = 0;
    int64_t latestSeq = 0;
    std::optional<std::string> pendingSpike;
    int64_t postSpikeAt = 0;
    ListenerList<double, int64_t, int64_t> tickListeners;
    std::map<int, ListenerList<const nlohmann::json&>> candleListeners;  // by served granularity
    std::deque<Candle> closedMinutes;  // history and finished live candles, oldest first
    Candle current;                    // the live candle; shown once a tick reached it
    Timer timer;
  };

  Market& start(const std::string& symbol);
  void scheduleTick(Market& market);
  void tick(Market& market);
  nlohmann::json historyFor(const Market& market, int granularity) const;
  nlohmann::json liveUpdate(const Market& market, int granularity) const;

  Scheduler& scheduler_;
  RandomSource& random_;
  std::map<std::string, std::unique_ptr<Market>> markets_;
};

/** The broker's `candles` message for a list of candles (prices with three decimals). */
nlohmann::json candlesMessage(const std::vector<Candle>& candles);
/** The broker's `ohlc` message for one candle. */
nlohmann::json ohlcMessage(const Candle& candle, int granularity, const std::string& symbol);
/** Groups candles into buckets of `granularity` seconds: first open, highest high, lowest low, last close. */
std::vector<Candle> aggregateCandles(const std::vector<Candle>& minutes, int granularity);

}  // namespace quillon
