/*
 * Each update folds one value into its indicator's running state and answers the new value only
 * once enough values have arrived.
 */
#include "core/automation/indicators.h"

namespace quillon {

std::optional<double> SmoothedMovingAverage::update(double value) {
  if (average_) {
    *average_ = *average_ + (value - *average_) / period_;
    return average_;
  }
  seedSum_ += value;
  // With period 3, the first two values only add to the seed sum; the third answers their mean.
  if (++count_ < period_) return std::nullopt;
  average_ = seedSum_ / period_;
  return average_;
}

std::optional<double> WilderRsi::update(double close) {
  if (!previous_) {
    previous_ = close;
    return std::nullopt;
  }
  const double change = close - *previous_;
  const double gain = change > 0 ? change : 0;
  const double loss = change < 0 ? -change : 0;
  previous_ = close;
  ++changes_;
  // With period 14 the first ready value comes on the 15th close: the first close only sets
  // previous_, and the next 14 seed the sums.
  if (changes_ < period_) {
    gainSum_ += gain;
    lossSum_ += loss;
    return std::nullopt;
  }
  if (changes_ == period_) {
    gainSum_ += gain;
    lossSum_ += loss;
    averageGain_ = gainSum_ / period_;
    averageLoss_ = lossSum_ / period_;
  } else {
    averageGain_ = (averageGain_ * (period_ - 1) + gain) / period_;
    averageLoss_ = (averageLoss_ * (period_ - 1) + loss) / period_;
    changes_ = period_ + 1;  // stays bounded however long the stream runs
  }
  // With no losses at all the answer is 100, avoiding a division by zero.
  if (averageLoss_ == 0) return 100.0;
  return 100 - 100 / (1 + averageGain_ / averageLoss_);
}

std::optional<double> AverageRange::update(const Candle& candle) {
  window_.push_back(candle.high - candle.low);
  // The window keeps only the last lookback ranges, so memory stays bounded.
  if (static_cast<int>(window_.size()) > lookback_) window_.pop_front();
  if (static_cast<int>(window_.size()) != lookback_) return std::nullopt;
  double sum = 0;
  for (double range : window_) sum += range;
  return sum / lookback_;
}

}  // namespace quillon
