/*
 * Shares broker streams among listeners. Each ticks feed (keyed by symbol) or candles feed (keyed
 * by "symbol:granularity") is a shared record in a map. It is started once, fanned out through its
 * ListenerList, and torn down by the Unsubscribe of the last listener to leave. Each start bumps
 * the feed's attempt counter and sets subscribing; the establishment callback checks that attempt
 * and the map entry, so a late answer for a replaced or abandoned feed ends its own stream instead
 * of being kept. A leave during subscribing only sets pendingTeardown, which establishment then
 * honours. ChartSeries turns candle messages into a capped, millisecond-timed series and a JSON
 * change report.
 */
#include "core/market/price_feed.h"

#include <cmath>
#include <memory>
#include <optional>

#include "core/util/json_read.h"
#include "core/util/listener_list.h"
#include "core/util/log.h"
#include "core/util/numbers.h"

namespace quillon {
namespace {

// A peer's time in seconds as milliseconds, when it is a finite number in range.
std::optional<int64_t> millisecondsOf(const nlohmann::json* seconds) {
  if (seconds == nullptr) return std::nullopt;
  auto value = readNumber(*seconds);
  // Scales before flooring, so 1.2345 s becomes 1234 ms and an epoch of 1700000000 becomes
  // 1700000000000; a null member or an unreadable number gives nullopt.
  return value ? wholeNumber(std::floor(*value * 1000)) : std::nullopt;
}

}  // namespace

// One shared tick stream and its state; held by ticks_ and by every Unsubscribe handed out for it,
// so it outlives its map entry while a listener still holds one.
struct PriceFeed::TicksFeed {
  std::string symbol;
  ListenerList<double, int64_t, int64_t> listeners;
  // Empty until the first tick that carries a readable quote; replayed to each new listener.
  std::optional<double> latestPrice;
  int64_t latestAt = 0;
  // Counts accepted ticks from 1 for this record; it is not reset when the stream restarts.
  int64_t latestSeq = 0;
  // Set only once the broker has established the stream; reset when the stream ends or fails.
  std::optional<Unsubscribe> unsub;
  // True from startTicks until the answer for the latest attempt arrives.
  bool subscribing = false;
  // Set when the last listener leaves while subscribing; a new join clears it, so the stream is
  // kept.
  bool pendingTeardown = false;
  Unsubscribe offStatus;  // waiting for "connected" after the broker refused the stream
  int attempt = 0;        // which subscription an answer belongs to
};

// What a candles feed tells its listeners: a message (then "loaded"), or a loading flag alone.
struct PriceFeed::CandleEvent {
  // Null for a loading-only event; otherwise points at a message that the feed keeps alive for the
  // duration of the call.
  const nlohmann::json* message;
  bool loading;
};

// One shared candle stream, restarted at every "connected" while it is registered.
struct PriceFeed::CandlesFeed {
  std::string key;
  std::string symbol;
  int granularity = 60;
  ListenerList<const CandleEvent&> listeners;
  std::optional<Unsubscribe> unsub;
  bool subscribing = false;
  Unsubscribe offStatus;
  bool pendingTeardown = false;
  std::shared_ptr<const nlohmann::json> historyMsg;  // the latest `candles` message
  // The latest message of any kind; replayed after historyMsg when it is a different message.
  std::shared_ptr<const nlohmann::json> lastMsg;
  int attempt = 0;  // which start step an answer belongs to
};

PriceFeed::PriceFeed(Scheduler& scheduler, DerivWS& broker) : scheduler_(scheduler), broker_(broker) {}

// Invalidating first makes every pending callback see the PriceFeed as gone, so later
// establishment answers end their own streams instead of reaching this object.
PriceFeed::~PriceFeed() {
  weak_.invalidate();
  for (auto& [symbol, feed] : ticks_) {
    feed->offStatus();
    if (feed->unsub) (*feed->unsub)();
  }
  for (auto& [key, feed] : candles_) {
    feed->offStatus();
    if (feed->unsub) (*feed->unsub)();
  }
}

// Every start asks for the latest 200 candles, so a reconnection reloads history rather than
// resuming; the broker client adds subscribe and req_id.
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

// Joins an existing feed or creates, registers and starts one; the listener is called before this
// returns if a price is already known.
Unsubscribe PriceFeed::subscribeTicks(const std::string& symbol, TickListener listener) {
  std::shared_ptr<TicksFeed> feed;
  auto found = ticks_.find(symbol);
  if (found != ticks_.end()) {
    feed = found->second;
    // Rejoining while the stream is still being established cancels a pending teardown, so the
    // answer keeps the stream.
    feed->pendingTeardown = false;
  } else {
    feed = std::make_shared<TicksFeed>();
    feed->symbol = symbol;
    // Registered before startTicks so that ticksEstablished finds it as current.
    ticks_[symbol] = feed;
    startTicks(feed);
  }
  Unsubscribe remove = feed->listeners.add(listener);
  logDebug("[PriceFeed] ticks feed " + symbol + ": " + std::to_string(feed->listeners.size()) + " subscribers");
  // Only this listener hears the replay; the others already had it.
  if (feed->latestPrice) listener(*feed->latestPrice, feed->latestAt, feed->latestSeq);
  // Holds the feed strongly so the leave still works after the record has left the map; if the
  // PriceFeed is gone, only the listener is removed.
  return Unsubscribe([self = weak_.weak(), feed, remove] {
    remove();
    if (self) self->leaveTicks(feed);
  });
}

void PriceFeed::startTicks(const std::shared_ptr<TicksFeed>& feed) {
  feed->subscribing = true;
  // Tags this subscription so answers from an earlier attempt can be recognised.
  const int attempt = ++feed->attempt;
  Request request;
  request["ticks"] = feed->symbol;
  // Stream callbacks hold the feed weakly, so a dropped feed stops hearing ticks; the
  // establishment callback holds it strongly so it can still end the stream.
  std::weak_ptr<TicksFeed> weak = feed;
  auto self = weak_.weak();
  Task<Unsubscribe> subscribing = broker_.subscribe(
      request,
      [self, weak](const nlohmann::json& message) {
        auto live = weak.lock();
        if (self && live) self->onTick(*live, message);
      },
      [self, weak](const Error& error) {
        auto live = weak.lock();
        if (self && live) self->ticksEnded(live, error);
      });
  subscribing.then([self, feed, attempt](const Result<Unsubscribe>& result) {
    if (self) {
      self->ticksEstablished(feed, attempt, result);
    } else if (result.ok()) {
      result.value()();
    }
  });
}

void PriceFeed::onTick(TicksFeed& feed, const nlohmann::json& message) {
  // A message without a tick object or a readable quote changes nothing; text quotes are read as
  // numbers.
  const nlohmann::json* tick = objectAt(message, "tick");
  const nlohmann::json* quoteMember = tick != nullptr ? memberAt(*tick, "quote") : nullptr;
  auto quote = quoteMember != nullptr ? readNumber(*quoteMember) : std::nullopt;
  if (!quote) return;
  feed.latestPrice = *quote;
  // A missing or out-of-range epoch falls back to the scheduler's clock.
  feed.latestAt = millisecondsOf(memberAt(*tick, "epoch")).value_or(scheduler_.now());
  feed.latestSeq += 1;
  feed.listeners.notify(*quote, feed.latestAt, feed.latestSeq);
}

void PriceFeed::ticksEstablished(const std::shared_ptr<TicksFeed>& feed, int attempt,
                                 const Result<Unsubscribe>& result) {
  auto registered = ticks_.find(feed->symbol);
  // Current means the map still holds this record and no newer attempt has started.
  const bool current = registered != ticks_.end() && registered->second == feed && attempt == feed->attempt;
  // An older attempt's answer leaves subscribing alone, because a newer one is still pending.
  if (attempt == feed->attempt) feed->subscribing = false;
  if (!result.ok()) {
    logWarn("[PriceFeed] ticks " + feed->symbol + ": subscribe failed: " + result.error().message);
    // The failed record leaves the map, so the next join creates a new feed and sends a new
    // request.
    if (current) ticks_.erase(registered);
    return;
  }
  // A stale answer or an abandoned feed ends the stream it was given; only a current record is
  // unregistered.
  if (feed->pendingTeardown || !current) {
    result.value()();
    if (current) ticks_.erase(registered);
    return;
  }
  feed->unsub = result.value();
}

// Called when the broker refuses a re-established stream; the record keeps its listeners.
void PriceFeed::ticksEnded(const std::shared_ptr<TicksFeed>& feed, const Error& error) {
  logWarn("[PriceFeed] ticks " + feed->symbol + ": subscribe failed: " + error.message);
  feed->unsub.reset();
  auto registered = ticks_.find(feed->symbol);
  // A record that was already replaced or dropped does not retry.
  if (registered == ticks_.end() || registered->second != feed) return;
  // The listeners stay; the stream starts afresh the next time the client connects.
  auto first = std::make_shared<bool>(true);
  std::weak_ptr<TicksFeed> weak = feed;
  feed->offStatus = broker_.onStatus([self = weak_.weak(), weak, first](const std::string& status) {
    const bool current = *first;
    *first = false;
    auto live = weak.lock();
    if (current || status != "connected" || !self || !live) return;
    // Stops watching status before restarting, so a further "connected" does not start a second
    // stream.
    live->offStatus();
    self->startTicks(live);
  });
}

void PriceFeed::leaveTicks(const std::shared_ptr<TicksFeed>& feed) {
  logDebug("[PriceFeed] ticks feed " + feed->symbol + ": " + std::to_string(feed->listeners.size()) + " subscribers");
  if (!feed->listeners.empty()) return;
  // Defers the teardown to ticksEstablished, which ends the stream once the broker answers.
  if (feed->subscribing) {
    feed->pendingTeardown = true;  // ended as soon as the subscription is established
    return;
  }
  dropTicks(feed);
}

void PriceFeed::dropTicks(const std::shared_ptr<TicksFeed>& feed) {
  feed->offStatus();
  if (feed->unsub) {
    // The member is cleared before the call, so any re-entry finds no stream to end.
    auto unsub = *feed->unsub;
    feed->unsub.reset();
    unsub();
  }
  auto registered = ticks_.find(feed->symbol);
  // A newer record under the same symbol is left in place.
  if (registered != ticks_.end() && registered->second == feed) ticks_.erase(registered);
}

std::optional<double> PriceFeed::getLatestPrice(const std::string& symbol) const {
  auto found = ticks_.find(symbol);
  if (found == ticks_.end()) return std::nullopt;
  return found->second->latestPrice;
}

Unsubscribe PriceFeed::subscribeCandles(const std::string& symbol, int granularity, CandleListener listener) {
  // For example, a symbol with 60 gives the key "symbol:60".
  const std::string key = symbol + ":" + std::to_string(granularity);
  std::shared_ptr<CandlesFeed> feed;
  auto found = candles_.find(key);
  Unsubscribe remove;
  // A listener hears of loading only when it changes: every update of a live candle
  // used to say "loaded" again, one page message a second per chart.
  auto reported = std::make_shared<std::optional<bool>>();
  auto tell = [listener, reported](bool loading) {
    // Without an onLoadingChange callback, loading reports are dropped.
    if (!listener.onLoadingChange || *reported == loading) return;
    *reported = loading;
    listener.onLoadingChange(loading);
  };
  auto listen = [listener, tell](const CandleEvent& event) {
    // A message is passed to onCandle first and then counts as loaded.
    if (event.message != nullptr) {
      if (listener.onCandle) listener.onCandle(*event.message);
      tell(false);
    } else {
      tell(event.loading);
    }
  };
  if (found != candles_.end()) {
    feed = found->second;
    feed->pendingTeardown = false;
    remove = feed->listeners.add(listen);
  } else {
    feed = std::make_shared<CandlesFeed>();
    feed->key = key;
    feed->symbol = symbol;
    feed->granularity = granularity;
    candles_[key] = feed;
    remove = feed->listeners.add(listen);
    std::weak_ptr<CandlesFeed> weak = feed;
    // Runs the start step now if connected, and at every later "connected".
    feed->offStatus = broker_.onStatus([self = weak_.weak(), weak](const std::string& status) {
      if (status != "connected" || !self) return;
      if (auto live = weak.lock()) self->startCandles(live);
    });
  }
  logDebug("[PriceFeed] candles feed " + key + ": " + std::to_string(feed->listeners.size()) + " subscribers");
  // A new listener gets the history and then the latest update, or loading if no history has
  // arrived; tell suppresses a repeat of the loading state already reported.
  if (feed->historyMsg) {
    listen({feed->historyMsg.get(), false});
    if (feed->lastMsg && feed->lastMsg != feed->historyMsg) listen({feed->lastMsg.get(), false});
  } else {
    listen({nullptr, true});
  }
  // Same pattern as for ticks: the feed is held strongly, and the leave is skipped if the
  // PriceFeed is gone.
  return Unsubscribe([self = weak_.weak(), feed, remove] {
    remove();
    if (self) self->leaveCandles(feed);
  });
}

void PriceFeed::leaveCandles(const std::shared_ptr<CandlesFeed>& feed) {
  logDebug("[PriceFeed] candles feed " + feed->key + ": " + std::to_string(feed->listeners.size()) + " subscribers");
  if (!feed->listeners.empty()) return;
  // Deferred to the establishment callback, which drops the feed once the stream exists.
  if (feed->subscribing) {
    feed->pendingTeardown = true;
    return;
  }
  dropCandles(feed);
}

void PriceFeed::dropCandles(const std::shared_ptr<CandlesFeed>& feed) {
  feed->offStatus();
  if (feed->unsub) {
    auto unsub = *feed->unsub;
    feed->unsub.reset();
    unsub();
  }
  auto registered = candles_.find(feed->key);
  // A newer record under the same key is left in place.
  if (registered != candles_.end() && registered->second == feed) candles_.erase(registered);
}

void PriceFeed::startCandles(const std::shared_ptr<CandlesFeed>& feed) {
  // Ends the previous stream (for example one from before a reconnection) before asking again; the
  // broker may not know it any more.
  if (feed->unsub) {
    auto unsub = *feed->unsub;
    feed->unsub.reset();
    unsub();
  }
  const int attempt = ++feed->attempt;
  feed->subscribing = true;
  // All listeners hear loading; tell drops it for those already in that state.
  feed->listeners.notify({nullptr, true});
  std::weak_ptr<CandlesFeed> weak = feed;
  auto self = weak_.weak();
  Task<Unsubscribe> subscribing = broker_.subscribe(
      candleRequest(feed->symbol, feed->granularity),
      [weak](const nlohmann::json& message) {
        auto live = weak.lock();
        if (!live) return;
        auto shared = std::make_shared<const nlohmann::json>(message);
        live->lastMsg = shared;
        if (message.contains("candles")) live->historyMsg = shared;
        live->listeners.notify({shared.get(), false});
      },
      [self, weak, attempt](const Error& error) {
        auto live = weak.lock();
        // Only errors from the latest attempt count.
        if (self && live && attempt == live->attempt) self->candlesFailed(live, error);
      });
  subscribing.then([self, feed, attempt](const Result<Unsubscribe>& result) {
    if (!self || attempt != feed->attempt) {
      // A stale but established answer ends its own stream.
      if (result.ok()) result.value()();  // gone, or a newer start step has taken over
      return;
    }
    feed->subscribing = false;
    if (!result.ok()) {
      self->candlesFailed(feed, result.error());
      return;
    }
    feed->unsub = result.value();
    // A feed abandoned while subscribing is dropped right after establishment, so its stream is
    // ended.
    if (feed->pendingTeardown) self->dropCandles(feed);
  });
}

void PriceFeed::candlesFailed(const std::shared_ptr<CandlesFeed>& feed, const Error& error) {
  logWarn("[PriceFeed] Candle stream error: " + feed->key + ": " + error.message);
  // The stream is gone; the feed stays registered and keeps watching status.
  feed->unsub.reset();
  // A loading-false event without a message tells listeners that loading has ended even with no
  // data.
  feed->listeners.notify({nullptr, false});
  // The next "connected" tries again; a feed nobody watches any more just ends.
  if (feed->pendingTeardown) dropCandles(feed);
}

ChartSeries::Change ChartSeries::apply(const nlohmann::json& message) {
  // Missing or unreadable fields become NaN rather than skipping the candle.
  auto number = [](const nlohmann::json& object, const char* name) {
    const nlohmann::json* found = memberAt(object, name);
    return found == nullptr ? std::nan("") : readNumber(*found).value_or(std::nan(""));
  };
  Change change;
  // A history replaces all points; items without a usable epoch, or that are not objects, are
  // skipped.
  if (const nlohmann::json* candles = arrayAt(message, "candles")) {
    points_.clear();
    for (const auto& item : *candles) {
      auto timestamp = millisecondsOf(memberAt(item, "epoch"));
      if (!timestamp) continue;
      points_.push_back(
          {*timestamp, number(item, "open"), number(item, "high"), number(item, "low"), number(item, "close")});
    }
    // Keeps the newest cap_ points: with cap 5, seven candles leave minutes 3 to 7.
    if (points_.size() > cap_) points_.erase(points_.begin(), points_.end() - static_cast<ptrdiff_t>(cap_));
    change.kind = Change::Kind::kReplace;
    // An empty or fully skipped history reports a replace with no lastClose.
    if (!points_.empty()) change.lastClose = points_.back().close;
    return change;
  }
  const nlohmann::json* ohlc = objectAt(message, "ohlc");
  // A message with neither candles nor an ohlc object reports kNone and changes nothing.
  if (ohlc == nullptr) return change;
  auto timestamp = millisecondsOf(memberAt(*ohlc, "open_time"));
  if (!timestamp) return change;
  Point point{*timestamp, number(*ohlc, "open"), number(*ohlc, "high"), number(*ohlc, "low"), number(*ohlc, "close")};
  if (!points_.empty() && point.timestamp < points_.back().timestamp) return change;  // older: ignored
  if (!points_.empty() && point.timestamp == points_.back().timestamp) {
    points_.back() = point;
  } else {
    points_.push_back(point);
  }
  change.kind = Change::Kind::kUpdate;
  // Going over the cap drops the oldest drop_ points: with cap 5 and drop 2, a sixth point leaves
  // 4, and the whole series is reported as replaced.
  if (points_.size() > cap_) {
    points_.erase(points_.begin(), points_.begin() + static_cast<ptrdiff_t>(drop_));
    change.kind = Change::Kind::kReplace;
  }
  change.lastClose = point.close;
  return change;
}

// A replace carries every point, an update only the last point, and every kind carries lastClose,
// or null.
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
