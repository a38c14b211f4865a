// PriceFeed shares one broker stream per symbol (ticks) and per symbol and candle
// length (candles) among every screen, chart and bot that watches it. It replays
// the latest data to late joiners and ends a broker stream only when its last
// user has left (also when that happens before the stream was established).
// Candle feeds restart with a fresh 200-candle history every time the broker
// client reports "connected"; tick feeds continue through the client's own
// re-establishment, and if the broker refuses that, the feed logs it and starts
// afresh at the next "connected", keeping its listeners.
//
// Owned by ClientCore, next to the DerivWS it subscribes through; main loop only.
// Listeners are called synchronously, in joining order.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/broker/deriv_ws.h"
#include "core/market/market_listeners.h"
#include "core/util/weak_ref.h"

namespace quillon {

class PriceFeed {
 public:
  PriceFeed(Scheduler& scheduler, DerivWS& broker);
  PriceFeed(const PriceFeed&) = delete;
  PriceFeed& operator=(const PriceFeed&) = delete;
  ~PriceFeed();

  [[nodiscard]] Unsubscribe subscribeTicks(const std::string& symbol, TickListener listener);
  /** The symbol's last tick price; never starts a stream. */
  std::optional<double> getLatestPrice(const std::string& symbol) const;
  [[nodiscard]] Unsubscribe subscribeCandles(const std::string& symbol, int granularity, CandleListener listener);

  /** Whether a feed is registered (for tests and diagnostics). */
  bool hasTicksFeed(const std::string& symbol) const { return ticks_.count(symbol) > 0; }
  bool hasCandlesFeed(const std::string& key) const { return candles_.count(key) > 0; }

  /** The candle request: ticks_history, style "candles", granularity, count 200, end "latest", adjust_start_time 1. */
  static Request candleRequest(const std::string& symbol, int granularity);

 private:
  struct TicksFeed;
  struct CandlesFeed;
  struct CandleEvent;
  void startTicks(const std::shared_ptr<TicksFeed>& feed);
  void onTick(TicksFeed& feed, const nlohmann::json& message);
  void ticksEstablished(const std::shared_ptr<TicksFeed>& feed, int attempt, const Result<Unsubscribe>& result);
  void ticksEnded(const std::shared_ptr<TicksFeed>& feed, const Error& error);
  void leaveTicks(const std::shared_ptr<TicksFeed>& feed);
  void dropTicks(const std::shared_ptr<TicksFeed>& feed);
  void startCandles(const std::shared_ptr<CandlesFeed>& feed);
  void candlesFailed(const std::shared_ptr<CandlesFeed>& feed, const Error& error);
  void leaveCandles(const std::shared_ptr<CandlesFeed>& feed);
  void dropCandles(const std::shared_ptr<CandlesFeed>& feed);

  Scheduler& scheduler_;
  DerivWS& broker_;
  std::map<std::string, std::shared_ptr<TicksFeed>> ticks_;
  std::map<std::string, std::shared_ptr<CandlesFeed>> candles_;
  WeakFactory<PriceFeed> weak_{this};
};

/**
 * The core side of a chart binding: keeps a chart's candles from a candle stream's
 * messages. A history replaces everything; an `ohlc` update replaces the last
 * candle when its time is the same, is appended when newer and is ignored when
 * older. Candles whose time is missing or out of range are left out.
 *
 * The series holds at most `cap` candles: the chart kit recomputes every indicator
 * over all its candles at each update, so an unbounded chart slows tick by tick. An
 * append beyond the cap drops the oldest `drop` candles and reports a replace (a
 * history longer than the cap keeps its newest candles).
 */
class ChartSeries {
 public:
  static constexpr size_t kCap = 2000;
  static constexpr size_t kDrop = 500;
  explicit ChartSeries(size_t cap = kCap, size_t drop = kDrop) : cap_(cap), drop_(std::clamp<size_t>(drop, 1, cap)) {}

  struct Point {
    int64_t timestamp;  // milliseconds
    double open, high, low, close;
  };
  struct Change {
    enum class Kind { kNone, kReplace, kUpdate };
    Kind kind = Kind::kNone;
    std::optional<double> lastClose;
  };

  Change apply(const nlohmann::json& message);
  const std::vector<Point>& points() const { return points_; }
  nlohmann::json toJson(const Change& change) const;

 private:
  size_t cap_;
  size_t drop_;
  std::vector<Point> points_;
};

}  // namespace quillon
