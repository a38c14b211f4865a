#include "core/market/synthetic_market.h"

#include <algorithm>

#include "core/util/numbers.h"

namespace quillon {
namespace {

constexpr size_t kKeptMinutes = kSimHistoryCandles + 60;  // enough for one hour-long candle beyond the history

int servedGranularity(int granularity) {
  return (granularity == 300 || granularity == 900 || granularity == 3600) ? granularity : kSimCandleSeconds;
}

int64_t bucketStart(int64_t seconds, int granularity) { return seconds - seconds % granularity; }

}  // namespace

nlohmann::json candlesMessage(const std::vector<Candle>& candles) {
  nlohmann::json list = nlohmann::json::array();
  for (const Candle& candle : candles) {
    list.push_back({{"epoch", candle.epoch},
                    {"open", toFixed(candle.open, 3)},
                    {"high", toFixed(candle.high, 3)},
                    {"low", toFixed(candle.low, 3)},
                    {"close", toFixed(candle.close, 3)}});
  }
  return {{"candles", list}};
}

nlohmann::json ohlcMessage(const Candle& candle, int granularity, const std::string& symbol) {
  return {{"ohlc",
           {{"open_time", std::to_string(candle.epoch)},
            {"open", shortestNumber(candle.open)},
            {"high", shortestNumber(candle.high)},
            {"low", shortestNumber(candle.low)},
            {"close", shortestNumber(candle.close)},
            {"granularity", granularity},
            {"symbol", symbol}}}};
}

std::vector<Candle> aggregateCandles(const std::vector<Candle>& minutes, int granularity) {
  std::vector<Candle> out;
  for (const Candle& minute : minutes) {
    int64_t start = bucketStart(minute.epoch, granularity);
    if (out.empty() || out.back().epoch != start) {
      out.push_back({start, minute.open, minute.high, minute.low, minute.close});
    } else {
      Candle& bucket = out.back();
      bucket.high = std::max(bucket.high, minute.high);
      bucket.low = std::min(bucket.low, minute.low);
      bucket.close = minute.close;
    }
  }
  return out;
}

SyntheticMarket::SyntheticMarket(Scheduler& scheduler, RandomSource& random) : scheduler_(scheduler), random_(random) {}

SyntheticMarket::Market& SyntheticMarket::start(const std::string& symbol) {
  auto found = markets_.find(symbol);
  if (found != markets_.end()) return *found->second;

  auto market = std::make_unique<Market>();
  market->symbol = symbol;
  market->model = &simModelFor(symbol);
  const SimModel& model = *market->model;

  // 200 one-minute candles that end where the current minute begins, stepped like
  // live ticks (the drift recovers after each spike), so the history balances too.
  const int64_t now = scheduler_.now();
  const int64_t firstStartMs = now - now % 60'000 - int64_t{kSimHistoryCandles} * 60'000;
  double price = model.startPrice;
  int64_t sinceSpikeMs = kSimDriftRecoveryMs;  // no spike yet: full drift
  for (int i = 0; i < kSimHistoryCandles; ++i) {
    Candle candle{(firstStartMs + int64_t{i} * 60'000) / 1000, price, price, price, price};
    for (int step = 0; step < kSimCandleSeconds; ++step) {
      sinceSpikeMs = std::min(sinceSpikeMs + kSimTickMs, kSimDriftRecoveryMs);
      const SimStep next = modelStep(model, price, sinceSpikeMs, random_);
      price = next.price;
      if (next.spiked) sinceSpikeMs = 0;
      candle.high = std::max(candle.high, price);
      candle.low = std::min(candle.low, price);
    }
    candle.close = price;
    market->closedMinutes.push_back(candle);
  }
  const double endPrice = roundPrice(price);
  market->price = endPrice;
  market->latestPrice = endPrice;
  market->latestAt = now;
  market->latestSeq = 0;
  market->postSpikeAt = 0;
  const int64_t nowSec = now / 1000;
  market->current = Candle{bucketStart(nowSec, kSimCandleSeconds), endPrice, endPrice, endPrice, endPrice};

  scheduleTick(*market);
  return *markets_.emplace(symbol, std::move(market)).first->second;
}

// Every symbol ticks on the whole second, as the broker's indices do, so that the
// simulated streams reach the page together instead of spread over the second. The
// next tick is always half a second to a second and a half away: a timer that fires
// a little late or a clock that steps never brings two ticks close together.
void SyntheticMarket::scheduleTick(Market& market) {
  int64_t delay = kSimTickMs - scheduler_.now() % kSimTickMs;
  if (delay < kSimTickMs / 2) delay += kSimTickMs;
  Market* raw = &market;
  market.timer = scheduler_.after(delay, [this, raw] {
    scheduleTick(*raw);
    tick(*raw);
  });
}

void SyntheticMarket::tick(Market& market) {
  const SimModel& model = *market.model;
  const int64_t now = scheduler_.now();
  double price = market.price;
  if (market.pendingSpike) {
    const double size = spikeSize(model, random_);
    price = clampAndRound(model, *market.pendingSpike == "down" ? price - size : price + size);
    market.pendingSpike.reset();
    market.postSpikeAt = now;
  } else {
    const int64_t elapsed = market.postSpikeAt != 0 ? now - market.postSpikeAt : kSimDriftRecoveryMs;
    const SimStep next = modelStep(model, price, elapsed, random_);
    price = next.price;
    if (next.spiked) market.postSpikeAt = now;
  }
  market.price = price;
  market.latestPrice = price;
  market.latestAt = now;
  market.latestSeq += 1;
  market.tickListeners.notify(price, market.latestAt, market.latestSeq);

  const int64_t minuteStart = bucketStart(now / 1000, kSimCandleSeconds);
  if (minuteStart > market.current.epoch) {
    // The minute that closes is kept even when no tick reached it (the simulation
    // started in its last second): its flat candle fills the gap up to the new one.
    market.closedMinutes.push_back(market.current);
    while (market.closedMinutes.size() > kKeptMinutes) market.closedMinutes.pop_front();
    market.current = Candle{minuteStart, price, price, price, price};
  } else {
    market.current.high = std::max(market.current.high, price);
    market.current.low = std::min(market.current.low, price);
    market.current.close = price;
  }

  // One update per granularity that someone listens to, built once per tick. A
  // listener may join another granularity meanwhile: it hears from the next tick.
  std::vector<int> granularities;
  for (const auto& [granularity, listeners] : market.candleListeners) {
    if (!listeners.empty()) granularities.push_back(granularity);
  }
  for (int granularity : granularities) {
    const nlohmann::json update = liveUpdate(market, granularity);
    market.candleListeners[granularity].notify(update);
  }
}

std::vector<Candle> SyntheticMarket::minuteSeries(const std::string& symbol) const {
  auto found = markets_.find(symbol);
  if (found == markets_.end()) return {};
  const Market& market = *found->second;
  std::vector<Candle> series(market.closedMinutes.begin(), market.closedMinutes.end());
  if (market.latestSeq > 0) series.push_back(market.current);
  return series;
}

nlohmann::json SyntheticMarket::historyFor(const Market& market, int granularity) const {
  if (granularity == kSimCandleSeconds) {
    // The last 200 closed minutes: the chart's history ends where the live candle begins.
    const size_t skipped =
        market.closedMinutes.size() - std::min<size_t>(market.closedMinutes.size(), kSimHistoryCandles);
    return candlesMessage(std::vector<Candle>(market.closedMinutes.begin() + static_cast<std::ptrdiff_t>(skipped),
                                              market.closedMinutes.end()));
  }
  return candlesMessage(aggregateCandles(minuteSeries(market.symbol), granularity));
}

nlohmann::json SyntheticMarket::liveUpdate(const Market& market, int granularity) const {
  if (granularity == kSimCandleSeconds) return ohlcMessage(market.current, granularity, market.symbol);
  std::vector<Candle> series = minuteSeries(market.symbol);
  const int64_t start = bucketStart(market.current.epoch, granularity);
  std::vector<Candle> bucket;
  for (const Candle& minute : series) {
    if (bucketStart(minute.epoch, granularity) == start) bucket.push_back(minute);
  }
  return ohlcMessage(aggregateCandles(bucket, granularity).back(), granularity, market.symbol);
}

Unsubscribe SyntheticMarket::simSubscribeTicks(const std::string& symbol, TickListener listener) {
  Market& market = start(symbol);
  Unsubscribe leave = market.tickListeners.add(listener);
  listener(market.latestPrice, market.latestAt, market.latestSeq);
  return leave;
}

Unsubscribe SyntheticMarket::simSubscribeCandles(const std::string& symbol, int granularity, CandleListener listener) {
  Market& market = start(symbol);
  const int served = servedGranularity(granularity);
  Unsubscribe leave = market.candleListeners[served].add(listener.onCandle);
  const auto loaded = [&listener] {
    if (listener.onLoadingChange) listener.onLoadingChange(false);
  };
  listener.onCandle(historyFor(market, served));
  loaded();
  if (market.latestSeq > 0) {
    // The last live update, built from the candle as the last tick left it.
    listener.onCandle(liveUpdate(market, served));
    loaded();
  }
  return leave;
}

std::optional<double> SyntheticMarket::simLatestPrice(const std::string& symbol) const {
  auto found = markets_.find(symbol);
  if (found == markets_.end()) return std::nullopt;
  return found->second->latestPrice;
}

void SyntheticMarket::simForceSpike(const std::string& symbol, const std::string& direction) {
  auto found = markets_.find(symbol);
  if (found == markets_.end()) return;
  found->second->pendingSpike = direction;
}

}  // namespace quillon
