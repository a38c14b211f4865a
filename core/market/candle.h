// One OHLC candle: `epoch` is its open time in seconds since the Unix epoch.
#pragma once

#include <cstdint>

namespace quillon {

struct Candle {
  int64_t epoch = 0;
  double open = 0, high = 0, low = 0, close = 0;
  bool operator==(const Candle&) const = default;
};

}  // namespace quillon
