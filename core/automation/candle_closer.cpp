#include "core/automation/candle_closer.h"

#include <cmath>
#include <memory>
#include <optional>

#include "core/util/json_read.h"
#include "core/util/log.h"
#include "core/util/numbers.h"

namespace quillon {
namespace {

// A member as a number (numbers and decimal text alike), or NaN; looked up without copying.
double numberOrNan(const nlohmann::json& object, const char* name) {
  const nlohmann::json* member = memberAt(object, name);
  if (member == nullptr) return std::nan("");
  return readNumber(*member).value_or(std::nan(""));
}

// The candle of a record, or nothing when its time or any price is not a finite
// number: one such candle would hold the averages at NaN for the rest of the run.
std::optional<Candle> candleFrom(const nlohmann::json& object, const char* epochName) {
  const auto epoch = wholeNumber(numberOrNan(object, epochName));
  const Candle candle{epoch.value_or(0), numberOrNan(object, "open"), numberOrNan(object, "high"),
                      numberOrNan(object, "low"), numberOrNan(object, "close")};
  if (!epoch || !std::isfinite(candle.open) || !std::isfinite(candle.high) || !std::isfinite(candle.low) ||
      !std::isfinite(candle.close)) {
    logWarn("[candleCloser] dropped a candle without a usable time or price: " + dumpJson(object));
    return std::nullopt;
  }
  return candle;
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
        std::optional<Candle> candle = candleFrom(list[i], "epoch");
        if (i + 1 < list.size()) {
          if (candle) state->report(*candle);
        } else {
          state->forming = candle;  // none when the forming candle is unusable
        }
      }
      return;
    }
    auto ohlc = message.find("ohlc");
    if (ohlc != message.end() && ohlc->is_object()) {
      const auto openTime = wholeNumber(numberOrNan(*ohlc, "open_time"));
      std::optional<Candle> candle = candleFrom(*ohlc, "open_time");
      if (!openTime) return;  // no time: cannot tell whether a candle closed
      if (state->forming && state->forming->epoch != *openTime) {
        state->report(*state->forming);
        state->forming.reset();
      }
      // An unusable update of the forming candle leaves its last usable values.
      if (candle) state->forming = candle;
    }
  };
}

}  // namespace quillon
