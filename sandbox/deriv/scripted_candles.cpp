/*
 * Keeps the scripted candle streams, each keyed by "symbol:granularity" (symbol X at 60 seconds is
 * "X:60"). control checks a test's body and marks the stream as scripted; it then either stores
 * the stream's history or pushes one ohlc update to the stream's listeners. subscribe answers only
 * for marked streams: it sends the stored history, or an empty list, at once and then adds the
 * listener.
 */
#include "sandbox/deriv/scripted_candles.h"

#include "core/market/symbol_catalogue.h"
#include "core/util/json_read.h"

namespace quillon {

namespace {

std::string streamKey(const std::string& symbol, int64_t granularity) {
  return symbol + ":" + std::to_string(granularity);
}

bool candleShaped(const nlohmann::json& candle, const char* time) {
  if (!intAt(candle, time)) return false;
  for (const char* field : {"open", "high", "low", "close"}) {
    if (!numberAt(candle, field)) return false;
  }
  return true;
}

}  // namespace

std::pair<int, nlohmann::json> ScriptedCandles::control(const std::string& action, const nlohmann::json& body) {
  auto symbol = textArg(body, "symbol");
  if (!symbol) return {400, {{"error", symbol.error().message}}};
  if (!findSymbol(symbol.value())) return {404, {{"error", "unknown symbol " + symbol.value()}}};
  // A missing granularity counts as 60, and zero or a negative value is refused.
  auto granularity = optionalIntArg(body, "granularity", 60);
  if (!granularity || granularity.value() <= 0)
    return {400, {{"error", "granularity must be a positive whole number"}}};
  const std::string key = streamKey(symbol.value(), granularity.value());
  // Any action other than "candles" is handled as "ohlc".
  if (action == "candles") {
    const nlohmann::json* candles = arrayAt(body, "candles");
    if (candles == nullptr) return {400, {{"error", "argument `candles` must be a list"}}};
    for (const auto& candle : *candles) {
      if (!candleShaped(candle, "epoch")) return {400, {{"error", "every candle needs epoch, open, high, low, close"}}};
    }
    scripted_.insert(key);
    // The history stays until it is replaced, so every later subscription of the stream receives
    // it.
    histories_[key] = *candles;
    return {200, {{"ok", true}, {"candles", candles->size()}}};
  }
  const nlohmann::json* ohlc = objectAt(body, "ohlc");
  if (ohlc == nullptr || !candleShaped(*ohlc, "open_time")) {
    return {400, {{"error", "argument `ohlc` needs open_time, open, high, low, close"}}};
  }
  scripted_.insert(key);
  // The update is the test's ohlc object with symbol and granularity added. The reply counts the
  // listeners that heard it, 0 when the stream has none.
  nlohmann::json update = *ohlc;
  update["symbol"] = symbol.value();
  update["granularity"] = granularity.value();
  auto found = listeners_.find(key);
  const size_t heard = found == listeners_.end() ? 0 : found->second.size();
  if (found != listeners_.end()) found->second.notify(nlohmann::json{{"ohlc", update}});
  return {200, {{"ok", true}, {"subscribers", heard}}};
}

std::optional<Unsubscribe> ScriptedCandles::subscribe(const std::string& symbol, int granularity,
                                                      const CandleListener& listener) {
  const std::string key = streamKey(symbol, granularity);
  if (scripted_.count(key) == 0) return std::nullopt;
  if (listener.onCandle) {
    // The history is sent before the listener joins, so it arrives ahead of any live update.
    listener.onCandle(nlohmann::json{{"candles", histories_.count(key) ? histories_[key] : nlohmann::json::array()}});
  }
  return listeners_[key].add(listener.onCandle);
}

}  // namespace quillon
