// The three streaming indicators of the spike detector. Each takes one value per
// candle through `update` and answers the new indicator value, or nothing while
// it is not ready. The arithmetic is exactly as written (seed sums left to right,
// then the stated recurrence), so the same inputs give the same doubles every
// time. Constant memory except the average range, whose window is its lookback.
#pragma once

#include <deque>
#include <optional>

#include "core/market/candle.h"

namespace quillon {

/** Smoothed moving average: the plain mean of the first N values, then avg + (x − avg) / N. */
class SmoothedMovingAverage {
 public:
  explicit SmoothedMovingAverage(int period) : period_(period) {}
  std::optional<double> update(double value);

 private:
  int period_;
  int count_ = 0;
  double seedSum_ = 0;
  std::optional<double> average_;
};

/** RSI with Wilder smoothing: ready on the (N + 1)-th close; 100 when the average loss is 0. */
class WilderRsi {
 public:
  explicit WilderRsi(int period) : period_(period) {}
  std::optional<double> update(double close);

 private:
  int period_;
  std::optional<double> previous_;
  int changes_ = 0;
  double gainSum_ = 0, lossSum_ = 0;
  double averageGain_ = 0, averageLoss_ = 0;
};

/** The plain mean of the last N high − low ranges, ready once N candles arrived. */
class AverageRange {
 public:
  explicit AverageRange(int lookback) : lookback_(lookback) {}
  std::optional<double> update(const Candle& candle);

 private:
  int lookback_;
  std::deque<double> window_;
};

}  // namespace quillon
