// SpikeGapEstimator keeps a running estimate of the distance, in points, between
// spikes of one symbol, from its live ticks: a tick that moves more than 0.5 % from
// the previous one is a spike, and the gap is the distance between two successive
// spike prices; the last 20 gaps are averaged. Until 3 gaps are known the symbol's
// built-in default is reported as an estimate. Rebinding to another symbol starts
// over. The owner keeps it for as long as its screen lives; main loop only.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "core/async/unsubscribe.h"
#include "core/market/market_listeners.h"

namespace quillon {

struct SpikeGapEstimate {
  double avgGapPoints = 0;
  int sampleCount = 0;
  bool isEstimate = true;
};

/** The default gap of a symbol: 100 for the 300 indices, 180 for 500, 300 for 1000, else 150. */
double defaultSpikeGap(const std::string& symbolCode);

class SpikeGapEstimator {
 public:
  using TickSource = std::function<Unsubscribe(const std::string& symbol, TickListener listener)>;

  explicit SpikeGapEstimator(TickSource subscribeTicks) : subscribeTicks_(std::move(subscribeTicks)) {}
  SpikeGapEstimator(const SpikeGapEstimator&) = delete;
  SpikeGapEstimator& operator=(const SpikeGapEstimator&) = delete;
  ~SpikeGapEstimator() { unbind(); }

  void bind(const std::string& symbolCode);
  void unbind();
  SpikeGapEstimate estimate() const;
  /** Feeds one tick price (what the bound stream calls). */
  void onTick(double price);

 private:
  TickSource subscribeTicks_;
  std::string symbol_;
  ScopedUnsubscribe stream_;
  std::optional<double> previous_;
  std::optional<double> lastSpike_;
  std::deque<double> gaps_;
};

}  // namespace quillon
