// The synthetic market's model of each index: start price, per-tick noise, drift
// and spike odds and sizes, and the arithmetic of one price step. Pure functions
// over a RandomSource; the broker stand-in uses the same model for its market.
#pragma once

#include <string_view>

#include "core/market/random_source.h"

namespace quillon {

struct SimModel {
  double startPrice;
  double tickVol;   // standard deviation of the per-tick noise
  double drift;     // mean move per tick between spikes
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

/** Multiply by 1000, round half up, divide by 1000. */
double roundPrice(double price);
/** A standard normal draw by Box–Muller (u1 and u2 redrawn while exactly 0). */
double normalDraw(RandomSource& random);
/** A spike size drawn uniformly between the model's two sizes. */
double spikeSize(const SimModel& model, RandomSource& random);
/** The larger of the price and 0.3 × startPrice, rounded. */
double clampAndRound(const SimModel& model, double price);
/** The share of the drift a live tick gets `elapsedMs` after a spike: 0, rising linearly to 1 at 45 s. */
double driftFactor(int64_t elapsedMs);
/** One step of the history: a spike with the model's odds, else drift plus noise. */
double historyStep(const SimModel& model, double price, RandomSource& random);

}  // namespace quillon
