// makeCandleCloser turns one candle stream's messages (a `candles` history, then
// `ohlc` updates; numbers as numbers or decimal text) into closed candles: each
// candle is reported once, with its last values, when the first update of the
// next candle arrives; of a history, every candle but the last is closed.
//
// A candle whose time or any price is not a finite number is dropped (with a
// warning): an update of the forming candle that is unusable leaves its last
// usable values, and one NaN would otherwise hold every average at NaN for good.
// A candle that is not newer than the last one reported is not reported again:
// after a reconnection the stream starts over with a fresh history, and the
// detector expects each candle once and in time order.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "core/market/candle.h"

namespace quillon {

using CandleHandler = std::function<void(const nlohmann::json& message)>;

CandleHandler makeCandleCloser(std::function<void(const Candle&)> onClosed);

}  // namespace quillon
