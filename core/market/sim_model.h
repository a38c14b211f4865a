// The synthetic market's model of each index: start price, per-tick noise, drift
// and spike odds and sizes, and the arithmetic of one price step. Pure functions
// over a RandomSource; the broker stand-in uses the same model for its market.
//
// Balanced drift. Spikes come in the index's direction (down for Crash, up for
// Boom) and the drift runs against them, so that a market neither slides to its
// floor nor climbs for ever. The drift is held back after every spike and regains
// its full strength linearly over the 45 s recovery, so it must be larger than a
// plain "spike odds × spike size" would say. With p = `spikePct`, q = 1 − p,
// m = the mean spike size (spikeMin + spikeMax) / 2 and R = 45 ticks of recovery
// (one tick a second), the k-th quiet tick after a spike (k = 1, 2, …) happens with
// probability q^k and moves by |drift| × min(1, k / R) on average. Since
// min(1, k / R) = (1 / R) × #{j in 0 … R−1 : j < k}, the expected drift between two
// spikes is
//     |drift| × Σ_{k≥1} min(1, k / R) q^k = |drift| × q (1 − q^R) / (R p²),
// and it cancels the mean spike m when
//     |drift| = m × R × p² / (q × (1 − q^R)).
// The expected move per tick is then zero. That gives about 0.0396 for the 300
// indices, 0.0471 for the 500 indices and 0.0512 for the 1000 indices. The history
// steps use the same recovery ramp as the live ticks, so they balance alike.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/market/random_source.h"

namespace quillon {

struct SimModel {
  double startPrice;
  double tickVol;   // standard deviation of the per-tick noise
  double drift;     // mean move per tick between spikes at full strength: against the spikes, balancing them
  double spikePct;  // probability that a tick is a spike
  bool down;        // spikes go down
  double spikeMin;  // spike size range in points
  double spikeMax;
};

inline constexpr int kSimHistoryCandles = 200;
inline constexpr int64_t kSimTickMs = 1000;
inline constexpr int kSimCandleSeconds = 60;
inline constexpr int64_t kSimDriftRecoveryMs = 45'000;
inline constexpr double kSimFloorShare = 0.3;

/** The model of a catalogue code; unknown codes use CRASH1000's. */
const SimModel& simModelFor(std::string_view code);

/**
 * The drift magnitude that makes the expected move per tick zero for spikes of
 * probability `spikePct` and mean size `meanSpike`, with the drift regaining its
 * strength linearly over `recoveryTicks` ticks after each spike (see above).
 */
double balancedDrift(double spikePct, double meanSpike, int recoveryTicks);

/** Multiply by 1000, round half up, divide by 1000. */
double roundPrice(double price);
/** A standard normal draw by Box–Muller (u1 and u2 redrawn while exactly 0). */
double normalDraw(RandomSource& random);
/** A spike size drawn uniformly between the model's two sizes. */
double spikeSize(const SimModel& model, RandomSource& random);
/** The larger of the price and 0.3 × startPrice, rounded. */
double clampAndRound(const SimModel& model, double price);
/** The share of the drift a tick gets `elapsedMs` after a spike: 0, rising linearly to 1 at 45 s. */
double driftFactor(int64_t elapsedMs);

struct SimStep {
  double price;
  bool spiked;
};
/**
 * One tick of the model from `price`, `sinceSpikeMs` after the last spike (45 s or
 * more when there was none): a spike in the model's direction with its odds, else
 * drift × driftFactor + noise; clamped to the floor and rounded.
 */
SimStep modelStep(const SimModel& model, double price, int64_t sinceSpikeMs, RandomSource& random);

}  // namespace quillon
