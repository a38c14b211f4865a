/*
 * Estimates the price gap between spikes on one bound symbol. A tick moving more than 0.5% from
 * the previous tick counts as a spike, and its absolute distance from the previous spike is kept,
 * the latest 20 at most. estimate averages those gaps, and with fewer than three it returns a
 * fixed per-symbol default, flagged as such.
 */
#include "core/trading/spike_gap_estimator.h"

#include <cmath>

namespace quillon {

double defaultSpikeGap(const std::string& symbolCode) {
  if (symbolCode == "BOOM300N" || symbolCode == "CRASH300N") return 100;
  if (symbolCode == "BOOM500" || symbolCode == "CRASH500") return 180;
  if (symbolCode == "BOOM1000" || symbolCode == "CRASH1000") return 300;
  return 150;
}

void SpikeGapEstimator::bind(const std::string& symbolCode) {
  // Clears the old stream and history first so a rebind starts empty.
  unbind();
  symbol_ = symbolCode;
  stream_ = ScopedUnsubscribe(subscribeTicks_(symbolCode, [this](double price, int64_t, int64_t) { onTick(price); }));
}

void SpikeGapEstimator::unbind() {
  stream_.reset();
  symbol_.clear();
  previous_.reset();
  lastSpike_.reset();
  gaps_.clear();
}

void SpikeGapEstimator::onTick(double price) {
  const std::optional<double> previous = previous_;
  previous_ = price;
  if (!previous || !(std::fabs(price - *previous) / *previous * 100 > 0.5)) return;
  const std::optional<double> lastSpike = lastSpike_;
  lastSpike_ = price;
  // The first spike only sets the reference.
  if (!lastSpike) return;
  gaps_.push_back(std::fabs(price - *lastSpike));
  while (gaps_.size() > 20) gaps_.pop_front();
}

SpikeGapEstimate SpikeGapEstimator::estimate() const {
  const int count = static_cast<int>(gaps_.size());
  if (count < 3) return {defaultSpikeGap(symbol_), count, true};
  double sum = 0;
  for (double gap : gaps_) sum += gap;
  return {sum / count, count, false};
}

}  // namespace quillon
