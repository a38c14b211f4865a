// The spike setup detector: a pure, synchronous state machine over the closed
// candles of one Boom or Crash index. It reports a trade setup in the index's
// spike direction (entry), follows it candle by candle, and reports how it ended
// (resolved: stopped out, target hit, or timed out without movement). It owns no
// timers, network or orders. One state per watched symbol, owned by its caller
// and stepped from one candle stream only; constant time per candle apart from
// the average range.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/async/result.h"
#include "core/automation/indicators.h"
#include "core/market/candle.h"

namespace quillon {

struct SpikeDetectorOptions {
  std::array<int, 3> maPeriods{21, 50, 200};
  int rsiPeriod = 14;
  double rsiOversold = 30;
  double rsiOverbought = 70;
  double stopBufferPoints = 10;
  double targetRangeMultiple = 1.5;
  double partialTargetFraction = 0.5;
  int invalidationCandles = 5;
  int rangeLookback = 14;
  int granularitySeconds = 60;
};

/**
 * The defaults with every field the JSON object names replaced (field by field); null
 * or absent members keep their defaults, unknown members are ignored. A member of the
 * wrong type, or a period, lookback, time-out or granularity that is not a whole
 * number in its range, is refused with "InvalidArgs" naming it.
 */
Result<SpikeDetectorOptions> mergeDetectorOptions(const nlohmann::json& overrides);

/** The price value of one point for a symbol code (0.001 for every index). */
double spikePointSize(const std::string& symbolCode);

struct PendingSetup {
  int64_t triggerEpoch = 0;
  Candle triggerCandle;
  double triggerRsi = 0;
};

struct OpenSetup {
  std::string direction;  // "up" or "down"
  int64_t entryEpoch = 0;
  double entryPrice = 0;
  double stopPrice = 0, targetFull = 0, targetPartial = 0;
  int64_t invalidationDeadlineEpoch = 0;
  int candlesSinceEntry = 0;
  bool partialTargetTouched = false;
  int64_t triggerEpoch = 0;
  double triggerPrice = 0;
  double triggerRsi = 0;
};

struct IndicatorValues {
  std::optional<double> smma21, smma50, smma200, rsi, avgRange;
};

struct SpikeDetectorState {
  std::string symbolCode;
  SpikeDetectorOptions config;
  SmoothedMovingAverage smma21, smma50, smma200;
  WilderRsi rsi;
  AverageRange range;
  bool warmed = false;
  std::string phase = "watching";  // "watching", "triggered" or "confirmed"
  std::optional<PendingSetup> pendingSetup;
  std::optional<OpenSetup> openPosition;
  IndicatorValues last;
};

/** An entry or a resolved event, with exactly the members of its kind (see toJson). */
struct SpikeEvent {
  std::string type;  // "entry" or "resolved"
  std::string symbol;
  std::string direction;
  double entryPrice = 0;
  double stopLevel = 0;
  double tpLevel = 0;
  int64_t timestamp = 0;
  int64_t triggerEpoch = 0;
  // entry only
  double tpPartialLevel = 0;
  int invalidationCandles = 0;
  int64_t invalidationDeadlineEpoch = 0;
  double currentPrice = 0;
  double expectedRangeLow = 0, expectedRangeHigh = 0;
  double triggerRsi = 0;
  double triggerPrice = 0;
  // resolved only
  std::string resolution;  // "stopped_out", "target_hit" or "timed_out_no_move"
  double resolvedPrice = 0;
  double pointsResult = 0;
  int64_t entryEpoch = 0;

  nlohmann::json toJson() const;
};

struct SpikeStepResult {
  std::vector<SpikeEvent> events;  // zero or one
};

SpikeDetectorState createSpikeDetector(const std::string& symbolCode, const SpikeDetectorOptions& options = {});
/** Feeds one closed candle (in time order, each once) with the index's spike direction. */
SpikeStepResult stepSpikeDetector(SpikeDetectorState& state, const Candle& candle, const std::string& direction);
/** Back to "watching" without a pending or open setup; the indicators keep their values. */
void resetSpikeDetector(SpikeDetectorState& state);

}  // namespace quillon
