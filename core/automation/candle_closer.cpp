#include "core/automation/candle_closer.h"

#include <cmath>
#include <memory>
#include <optional>

#include "core/util/numbers.h"

namespace quillon {
namespace {

// A member as a number (numbers and decimal text alike), or NaN; looked up without copying.
double numberOrNan(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end()) return std::nan("");
  return readNumber(*found).value_or(std::nan(""));
}

int64_t epochOf(const nlohmann::json& object, const char* name) {
  double seconds = numberOrNan(object, name);
  return std::isfinite(seconds) ? static_cast<int64_t>(seconds) : 0;
}

Candle candleFrom(const nlohmann::json& object, const char* epochName) {
  return {epochOf(object, epochName), numberOrNan(object, "open"), numberOrNan(object, "high"),
          numberOrNan(object, "low"), numberOrNan(object, "close")};
}

struct CloserState {
  std::function<void(const Candle&)> onClosed;
  std::optional<Candle> forming;
  std::optional<int64_t> lastReported;

  void report(const Candle& candle) {
    if (lastReported && candle.epoch <= *lastReported) return;
    lastReported = candle.epoch;
    onClosed(candle);
  }
};

}  // namespace

CandleHandler makeCandleCloser(std::function<void(const Candle&)> onClosed) {
  auto state = std::make_shared<CloserState>();
  state->onClosed = std::move(onClosed);
  return [state](const nlohmann::json& message) {
    if (!message.is_object()) return;
    auto candles = message.find("candles");
    if (candles != message.end() && candles->is_array()) {
      const auto& list = *candles;
      state->forming.reset();
      for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].is_object()) continue;
        Candle candle = candleFrom(list[i], "epoch");
        if (i + 1 < list.size()) {
          state->report(candle);
        } else {
          state->forming = candle;
        }
      }
      return;
    }
    auto ohlc = message.find("ohlc");
    if (ohlc != message.end() && ohlc->is_object()) {
      Candle candle = candleFrom(*ohlc, "open_time");
      if (state->forming && state->forming->epoch != candle.epoch) state->report(*state->forming);
      state->forming = candle;
    }
  };
}

}  // namespace quillon
