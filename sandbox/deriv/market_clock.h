// MarketClock is the Deriv stand-in's market time: the scheduler's time, run
// `factor` times as fast from the moment the factor is set. The market's one-second
// tick then comes every 1000/factor ms of real time and still carries one second of
// candle time, so a test or a benchmark can feed hours of candles in minutes. The
// clock never goes backwards. A timer in progress, one-shot or repeating, is rescaled
// when the factor changes (what remained of it in market time, at the new speed).
//
// Owned by DerivSandbox, before the market it drives; main loop only.
#pragma once

#include <memory>
#include <vector>

#include "core/async/scheduler.h"

namespace quillon {

class MarketClock final : public Scheduler {
 public:
  explicit MarketClock(Scheduler& inner) : inner_(inner), anchorReal_(inner.now()), anchorMarket_(inner.now()) {}

  int64_t now() const override;
  Timer after(int64_t delayMs, std::function<void()> callback) override;
  Timer every(int64_t intervalMs, std::function<void()> callback) override;

  /** Runs the clock `factor` (> 0) times as fast from now on. */
  void setFactor(double factor);
  double factor() const { return factor_; }

 private:
  struct Repeat;
  struct Once;
  int64_t realDelay(int64_t marketMs) const;
  void armOnce(const std::shared_ptr<Once>& once, int64_t marketDelayMs);
  void arm(const std::shared_ptr<Repeat>& repeat, int64_t marketDelayMs);

  Scheduler& inner_;
  int64_t anchorReal_;
  int64_t anchorMarket_;
  double factor_ = 1;
  std::vector<std::weak_ptr<Repeat>> repeats_;
  std::vector<std::weak_ptr<Once>> onces_;
};

}  // namespace quillon
