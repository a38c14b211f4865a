/*
 * Holds the simulated markets' parameters and their per-tick step. Each tick spikes in the
 * market's direction with probability spikePct, by a uniform size between spikeMin and spikeMax.
 * Otherwise the price moves by drift plus Gaussian noise; the drift is scaled by how far the
 * recovery window since the last spike has run. Prices are floored at a share of the start price
 * and rounded to thousandths. balanced() sizes each market's drift from its spike rate and mean
 * spike.
 */
#include "core/market/sim_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/util/money.h"

namespace quillon {
namespace {

struct Row {
  std::string_view code;
  SimModel model;
};

// Whole ticks in the recovery window; any remainder is truncated.
constexpr int kRecoveryTicks = static_cast<int>(kSimDriftRecoveryMs / kSimTickMs);

// The drift's direction is against the spikes; its size balances them.
Row balanced(std::string_view code, double startPrice, double tickVol, double spikePct, bool down, double spikeMin,
             double spikeMax) {
  const double magnitude = balancedDrift(spikePct, (spikeMin + spikeMax) / 2, kRecoveryTicks);
  // Down-spiking markets drift upward and up-spiking markets drift downward.
  return {code, {startPrice, tickVol, down ? magnitude : -magnitude, spikePct, down, spikeMin, spikeMax}};
}

const std::vector<Row>& models() {
  static const std::vector<Row> rows = {
      balanced("CRASH300N", 1080, 0.005, 1.0 / 300, true, 4, 18),
      balanced("BOOM300N", 1080, 0.005, 1.0 / 300, false, 4, 18),
      balanced("CRASH500", 2920, 0.009, 1.0 / 500, true, 10, 35),
      balanced("BOOM500", 2920, 0.009, 1.0 / 500, false, 10, 35),
      balanced("CRASH1000", 5800, 0.016, 1.0 / 1000, true, 20, 80),
      balanced("BOOM1000", 5800, 0.016, 1.0 / 1000, false, 20, 80),
  };
  return rows;
}

// Excludes zero so that log(u1) in normalDraw stays finite.
double nonZeroUniform(RandomSource& random) {
  double u = random.uniform();
  while (u == 0.0) u = random.uniform();
  return u;
}

}  // namespace

const SimModel& simModelFor(std::string_view code) {
  for (const Row& row : models()) {
    if (row.code == code) return row.model;
  }
  // An unknown code gets the fifth row's model rather than an error.
  return models()[4].model;  // CRASH1000
}

double balancedDrift(double spikePct, double meanSpike, int recoveryTicks) {
  const double p = spikePct;
  const double q = 1 - p;
  const double r = recoveryTicks;
  // Needs 0 < spikePct < 1 and recoveryTicks > 0; otherwise the denominator is zero.
  return meanSpike * r * p * p / (q * (1 - std::pow(q, r)));
}

double roundPrice(double price) { return roundHalfUp(price * 1000) / 1000; }

double normalDraw(RandomSource& random) {
  double u1 = nonZeroUniform(random);
  double u2 = nonZeroUniform(random);
  // Box–Muller transform: one standard normal value from two uniforms.
  return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
}

double spikeSize(const SimModel& model, RandomSource& random) {
  return model.spikeMin + random.uniform() * (model.spikeMax - model.spikeMin);
}

double clampAndRound(const SimModel& model, double price) {
  return roundPrice(std::max(price, kSimFloorShare * model.startPrice));
}

double driftFactor(int64_t elapsedMs) {
  // Zero right after a spike, 0.5 halfway through the window, and capped at 1 afterwards.
  return std::min(1.0, static_cast<double>(elapsedMs) / static_cast<double>(kSimDriftRecoveryMs));
}

// Draw order is fixed, which scripted tests rely on: one uniform for the spike decision, then one
// for the spike size, or two or more for the noise.
SimStep modelStep(const SimModel& model, double price, int64_t sinceSpikeMs, RandomSource& random) {
  if (random.uniform() < model.spikePct) {
    const double size = spikeSize(model, random);
    return {clampAndRound(model, model.down ? price - size : price + size), true};
  }
  const double moved = price + model.drift * driftFactor(sinceSpikeMs) + normalDraw(random) * model.tickVol;
  return {clampAndRound(model, moved), false};
}

}  // namespace quillon
