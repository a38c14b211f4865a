#include "core/market/price_feed.h"

#include <cmath>

#include "core/util/log.h"
#include "core/util/numbers.h"

namespace quillon {

struct PriceFeed::TicksFeed {
  std::string symbol;
  std::map<int, TickListener> listeners;
  std::optional<double> latestPrice;
  int64_t latestAt = 0;
  int64_t latestSeq = 0;
  std::optional<Unsubscribe> unsub;
  bool pendingTeardown = false;
};

struct PriceFeed::CandlesFeed {
  std::string key;
  std::string symbol;
  int granularity = 60;
  std::map<int, CandleListener> listeners;
  std::optional<Unsubscribe> unsub;
  Unsubscribe offStatus;
  bool pendingTeardown = false;
  nlohmann::json historyMsg;  // the latest `candles` message
  nlohmann::json lastMsg;
  bool hasLast = false;
  int attempt = 0;  // which start step an answer belongs to
};

PriceFeed::PriceFeed(Scheduler& scheduler, DerivWS& broker) : scheduler_(scheduler), broker_(broker) {}

PriceFeed::~PriceFeed() {
  *alive_ = false;
  for (auto& [symbol, feed] : ticks_) {
    if (feed->unsub) (*feed->unsub)();
  }
  for (auto& [key, feed] : candles_) {
    feed->offStatus();
    if (feed->unsub) (*feed->unsub)();
  }
}

Request PriceFeed::candleRequest(const std::string& symbol, int granularity) {
  Request request;
  request["ticks_history"] = symbol;
  request["style"] = "candles";
  request["granularity"] = granularity;
  request["count"] = 200;
  request["end"] = "latest";
  request["adjust_start_time"] = 1;
  return request;
}

Unsubscribe PriceFeed::subscribeTicks(const std::string& symbol, TickListener listener) {
  std::shared_ptr<TicksFeed> feed;
  auto found = ticks_.find(symbol);
  if (found != ticks_.end()) {
    feed = found->second;
    feed->pendingTeardown = false;
  } else {
    feed = std::make_shared<TicksFeed>();
    feed->symbol = symbol;
    ticks_[symbol] = feed;
    Request request;
    request["ticks"] = symbol;
    std::weak_ptr<TicksFeed> weak = feed;
    Task<Unsubscribe> subscribing = broker_.subscribe(request, [this, weak](const nlohmann::json& message) {
      auto live = weak.lock();
      if (!live) return;
      auto tick = message.find("tick");
      if (tick == message.end() || !tick->is_object() || !tick->contains("quote")) return;
      auto quote = readNumber((*tick)["quote"]);
      if (!quote) return;
      live->latestPrice = *quote;
      auto epoch = tick->contains("epoch") ? readNumber((*tick)["epoch"]) : std::nullopt;
      live->latestAt = epoch ? static_cast<int64_t>(*epoch * 1000) : scheduler_.now();
      live->latestSeq += 1;
      auto listeners = live->listeners;
      for (auto& [id, each] : listeners) {
        if (live->listeners.count(id)) each(*quote, live->latestAt, live->latestSeq);
      }
    });
    subscribing.then([this, alive = alive_, feed, symbol](const Result<Unsubscribe>& result) {
      if (!*alive) {
        if (result.ok()) result.value()();
        return;
      }
      auto registered = ticks_.find(symbol);
      const bool current = registered != ticks_.end() && registered->second == feed;
      if (!result.ok()) {
        logWarn("[PriceFeed] ticks " + symbol + ": subscribe failed: " + result.error().message);
        if (current) ticks_.erase(registered);
        return;
      }
      if (feed->pendingTeardown || !current) {
        result.value()();
        if (current) ticks_.erase(registered);
        return;
      }
      feed->unsub = result.value();
    });
  }
  const int id = nextListenerId_++;
  feed->listeners[id] = listener;
  logDebug("[PriceFeed] ticks feed " + symbol + ": " + std::to_string(feed->listeners.size()) + " subscribers");
  if (feed->latestPrice) listener(*feed->latestPrice, feed->latestAt, feed->latestSeq);
  return Unsubscribe([this, alive = alive_, feed, id] {
    if (!*alive) return;
    feed->listeners.erase(id);
    logDebug("[PriceFeed] ticks feed " + feed->symbol + ": " + std::to_string(feed->listeners.size()) + " subscribers");
    if (!feed->listeners.empty()) return;
    if (feed->unsub) {
      (*feed->unsub)();
      auto registered = ticks_.find(feed->symbol);
      if (registered != ticks_.end() && registered->second == feed) ticks_.erase(registered);
    } else {
      feed->pendingTeardown = true;
    }
  });
}

std::optional<double> PriceFeed::getLatestPrice(const std::string& symbol) const {
  auto found = ticks_.find(symbol);
  if (found == ticks_.end()) return std::nullopt;
  return found->second->latestPrice;
}

Unsubscribe PriceFeed::subscribeCandles(const std::string& symbol, int granularity, CandleListener listener) {
  const std::string key = symbol + ":" + std::to_string(granularity);
  std::shared_ptr<CandlesFeed> feed;
  auto found = candles_.find(key);
  const int id = nextListenerId_++;
  if (found != candles_.end()) {
    feed = found->second;
    feed->pendingTeardown = false;
    feed->listeners[id] = listener;
  } else {
    feed = std::make_shared<CandlesFeed>();
    feed->key = key;
    feed->symbol = symbol;
    feed->granularity = granularity;
    candles_[key] = feed;
    feed->listeners[id] = listener;
    std::weak_ptr<CandlesFeed> weak = feed;
    // Runs the start step now if connected, and at every later "connected".
    feed->offStatus = broker_.onStatus([this, weak](const std::string& status) {
      if (status != "connected") return;
      if (auto live = weak.lock()) startCandles(live);
    });
  }
  logDebug("[PriceFeed] candles feed " + key + ": " + std::to_string(feed->listeners.size()) + " subscribers");
  if (!feed->historyMsg.is_null()) {
    listener.onCandle(feed->historyMsg);
    if (listener.onLoadingChange) listener.onLoadingChange(false);
    if (feed->hasLast && feed->lastMsg != feed->historyMsg) {
      listener.onCandle(feed->lastMsg);
      if (listener.onLoadingChange) listener.onLoadingChange(false);
    }
  } else if (listener.onLoadingChange) {
    listener.onLoadingChange(true);
  }
  return Unsubscribe([this, alive = alive_, feed, id] {
    if (!*alive) return;
    feed->listeners.erase(id);
    logDebug("[PriceFeed] candles feed " + feed->key + ": " + std::to_string(feed->listeners.size()) + " subscribers");
    if (!feed->listeners.empty()) return;
    if (feed->unsub) {
      dropCandles(feed);
    } else {
      feed->pendingTeardown = true;
    }
  });
}

void PriceFeed::dropCandles(const std::shared_ptr<CandlesFeed>& feed) {
  feed->offStatus();
  if (feed->unsub) {
    auto unsub = *feed->unsub;
    feed->unsub.reset();
    unsub();
  }
  auto registered = candles_.find(feed->key);
  if (registered != candles_.end() && registered->second == feed) candles_.erase(registered);
}

void PriceFeed::startCandles(const std::shared_ptr<CandlesFeed>& feed) {
  if (feed->unsub) {
    auto unsub = *feed->unsub;
    feed->unsub.reset();
    unsub();
  }
  const int attempt = ++feed->attempt;
  auto listeners = feed->listeners;
  for (auto& [id, each] : listeners) {
    if (each.onLoadingChange) each.onLoadingChange(true);
  }
  std::weak_ptr<CandlesFeed> weak = feed;
  Task<Unsubscribe> subscribing =
      broker_.subscribe(candleRequest(feed->symbol, feed->granularity), [weak](const nlohmann::json& message) {
        auto live = weak.lock();
        if (!live) return;
        live->lastMsg = message;
        live->hasLast = true;
        if (message.contains("candles")) live->historyMsg = message;
        auto listeners = live->listeners;
        for (auto& [id, each] : listeners) {
          if (!live->listeners.count(id)) continue;
          each.onCandle(message);
          if (each.onLoadingChange) each.onLoadingChange(false);
        }
      });
  subscribing.then([this, alive = alive_, feed, attempt](const Result<Unsubscribe>& result) {
    if (!*alive) {
      if (result.ok()) result.value()();
      return;
    }
    if (!result.ok()) {
      logWarn("[PriceFeed] Candle stream error: " + result.error().message);
      auto listeners = feed->listeners;
      for (auto& [id, each] : listeners) {
        if (each.onLoadingChange) each.onLoadingChange(false);
      }
      return;
    }
    if (attempt != feed->attempt) {
      result.value()();  // a newer start step has taken over
      return;
    }
    feed->unsub = result.value();
    if (feed->pendingTeardown) dropCandles(feed);
  });
}

ChartSeries::Change ChartSeries::apply(const nlohmann::json& message) {
  auto number = [](const nlohmann::json& object, const char* name) {
    auto found = object.find(name);
    return found == object.end() ? std::nan("") : readNumber(*found).value_or(std::nan(""));
  };
  Change change;
  auto candles = message.find("candles");
  if (candles != message.end() && candles->is_array()) {
    points_.clear();
    for (const auto& item : *candles) {
      points_.push_back({static_cast<int64_t>(number(item, "epoch")) * 1000, number(item, "open"), number(item, "high"),
                         number(item, "low"), number(item, "close")});
    }
    change.kind = Change::Kind::kReplace;
    if (!points_.empty()) change.lastClose = points_.back().close;
    return change;
  }
  auto ohlc = message.find("ohlc");
  if (ohlc == message.end() || !ohlc->is_object()) return change;
  Point point{static_cast<int64_t>(number(*ohlc, "open_time")) * 1000, number(*ohlc, "open"), number(*ohlc, "high"),
              number(*ohlc, "low"), number(*ohlc, "close")};
  if (!points_.empty() && point.timestamp < points_.back().timestamp) return change;  // older: ignored
  if (!points_.empty() && point.timestamp == points_.back().timestamp) {
    points_.back() = point;
  } else {
    points_.push_back(point);
  }
  change.kind = Change::Kind::kUpdate;
  change.lastClose = point.close;
  return change;
}

nlohmann::json ChartSeries::toJson(const Change& change) const {
  auto pointJson = [](const Point& p) {
    return nlohmann::json{
        {"timestamp", p.timestamp}, {"open", p.open}, {"high", p.high}, {"low", p.low}, {"close", p.close}};
  };
  nlohmann::json out = {{"lastClose", change.lastClose ? nlohmann::json(*change.lastClose) : nlohmann::json(nullptr)}};
  if (change.kind == Change::Kind::kReplace) {
    out["kind"] = "replace";
    nlohmann::json list = nlohmann::json::array();
    for (const Point& p : points_) list.push_back(pointJson(p));
    out["candles"] = list;
  } else if (change.kind == Change::Kind::kUpdate) {
    out["kind"] = "update";
    out["candle"] = pointJson(points_.back());
  } else {
    out["kind"] = "none";
  }
  return out;
}

}  // namespace quillon
