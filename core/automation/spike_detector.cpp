/*
 * Turns detector settings from JSON into SpikeDetectorOptions and runs a per-symbol state machine
 * over closed candles that moves from "watching" to "triggered" to "confirmed" and back.
 * mergeDetectorOptions starts from the struct's defaults and overlays each named member, refusing
 * the first bad one. createSpikeDetector sizes the three smoothed averages, the RSI and the
 * average range from those options. stepSpikeDetector feeds every candle to all five indicators
 * and stays silent until each has a value; after that the phase decides whether to look for a
 * trigger, confirm it into an entry event, or follow the open setup until it resolves.
 * resetSpikeDetector drops any pending or open setup but leaves the indicators warm.
 */
#include "core/automation/spike_detector.h"

#include "core/util/json_read.h"

namespace quillon {
namespace {

using Json = nlohmann::json;

constexpr int64_t kMostCandles = 10'000;  // periods, lookback and time-out: far beyond any useful setting
// Upper bound for granularitySeconds: one day in seconds, so 86,401 is refused.
constexpr int64_t kMostGranularity = 86'400;

// Every refusal carries the code "InvalidArgs" and a message that names the option, e.g. option
// `rsiPeriod` must be a whole number from 1 to 10000; callers and tests look for the name in it.
Error refused(const std::string& name, const std::string& wanted) {
  return Error::make("InvalidArgs", "option `" + name + "` must be " + wanted);
}

// A whole number from 1 to `most`, or absent (null counts as absent).
Result<std::optional<int>> wholeOption(const Json& value, const std::string& name, int64_t most) {
  // An empty optional rather than an error, so the caller keeps its default.
  if (value.is_null()) return std::optional<int>();
  auto whole = asInt(value);
  // asInt must yield a whole value; the tests show 3.0 accepted while 14.5 and the string "60" are
  // refused. Both bounds are inclusive, so 1 and `most` pass while 0 and most + 1 fail.
  if (!whole || *whole < 1 || *whole > most) {
    return refused(name, "a whole number from 1 to " + std::to_string(most));
  }
  // The range check above keeps the value well within int, so the narrowing cast is exact.
  return std::optional<int>(static_cast<int>(*whole));
}

// Overlays one whole-number option onto `field`. An absent or null member leaves the field as it
// was, a valid one replaces it, and a bad one returns the error without touching the field.
Status mergeWhole(const Json& overrides, const char* name, int64_t most, int& field) {
  const Json* member = memberAt(overrides, name);
  if (member == nullptr) return okStatus();
  auto read = wholeOption(*member, name, most);
  if (!read.ok()) return read.error();
  if (read.value()) field = *read.value();
  return okStatus();
}

// Overlays a real-valued option. No range is checked, so zero or a negative value is taken as
// given; only a non-number is refused.
Status mergeNumber(const Json& overrides, const char* name, double& field) {
  const Json* member = memberAt(overrides, name);
  if (member == nullptr || member->is_null()) return okStatus();
  auto number = asNumber(*member);
  if (!number) return refused(name, "a number");
  field = *number;
  return okStatus();
}

}  // namespace

Result<SpikeDetectorOptions> mergeDetectorOptions(const nlohmann::json& overrides) {
  SpikeDetectorOptions options;
  if (overrides.is_null()) return options;
  // Any other non-object, a bare string included, is refused as a whole before any member is read.
  if (!overrides.is_object()) return Error::make("InvalidArgs", "detector options must be an object");
  // When present, maPeriods must be a three-element array. Each slot may be null to keep its
  // default, so {null, 60, null} changes only the middle period; a list of two is refused
  // outright.
  if (const Json* periods = memberAt(overrides, "maPeriods"); periods != nullptr && !periods->is_null()) {
    if (!periods->is_array() || periods->size() != 3) return refused("maPeriods", "a list of three periods");
    for (size_t i = 0; i < 3; ++i) {
      auto period = wholeOption((*periods)[i], "maPeriods", kMostCandles);
      if (!period.ok()) return period.error();
      if (period.value()) options.maPeriods[i] = *period.value();
    }
  }
  // Every merge in the braced list runs, left to right, before the loop looks at any result; the
  // loop then returns the first failure in list order. The partly merged options are dropped
  // together with that error.
  for (const Status& merged : {
           mergeWhole(overrides, "rsiPeriod", kMostCandles, options.rsiPeriod),
           mergeNumber(overrides, "rsiOversold", options.rsiOversold),
           mergeNumber(overrides, "rsiOverbought", options.rsiOverbought),
           mergeNumber(overrides, "stopBufferPoints", options.stopBufferPoints),
           mergeNumber(overrides, "targetRangeMultiple", options.targetRangeMultiple),
           mergeNumber(overrides, "partialTargetFraction", options.partialTargetFraction),
           mergeWhole(overrides, "invalidationCandles", kMostCandles, options.invalidationCandles),
           mergeWhole(overrides, "rangeLookback", kMostCandles, options.rangeLookback),
           mergeWhole(overrides, "granularitySeconds", kMostGranularity, options.granularitySeconds),
       }) {
    if (!merged.ok()) return merged.error();
  }
  return options;
}

double spikePointSize(const std::string&) {
  // BOOM500, BOOM1000, CRASH500 and CRASH1000 are 0.001, as is every other code.
  return 0.001;
}

// An entry serializes 16 members and anything else 12. Fields that belong only to the other kind
// are left out rather than written as zero.
nlohmann::json SpikeEvent::toJson() const {
  if (type == "entry") {
    return {{"type", type},
            {"symbol", symbol},
            {"direction", direction},
            {"entryPrice", entryPrice},
            {"stopLevel", stopLevel},
            {"tpLevel", tpLevel},
            {"tpPartialLevel", tpPartialLevel},
            {"invalidationCandles", invalidationCandles},
            {"invalidationDeadlineEpoch", invalidationDeadlineEpoch},
            {"timestamp", timestamp},
            {"currentPrice", currentPrice},
            {"expectedRangeLow", expectedRangeLow},
            {"expectedRangeHigh", expectedRangeHigh},
            {"triggerRsi", triggerRsi},
            {"triggerEpoch", triggerEpoch},
            {"triggerPrice", triggerPrice}};
  }
  return {{"type", type},
          {"symbol", symbol},
          {"direction", direction},
          {"resolution", resolution},
          {"entryPrice", entryPrice},
          {"stopLevel", stopLevel},
          {"tpLevel", tpLevel},
          {"resolvedPrice", resolvedPrice},
          {"pointsResult", pointsResult},
          {"timestamp", timestamp},
          {"triggerEpoch", triggerEpoch},
          {"entryEpoch", entryEpoch}};
}

// Positional aggregate initialization, so the values must follow the member order of
// SpikeDetectorState. The indicators take their sizes from the options, so smma21 has whatever
// period maPeriods[0] holds, not necessarily 21.
SpikeDetectorState createSpikeDetector(const std::string& symbolCode, const SpikeDetectorOptions& options) {
  return SpikeDetectorState{symbolCode,
                            options,
                            SmoothedMovingAverage(options.maPeriods[0]),
                            SmoothedMovingAverage(options.maPeriods[1]),
                            SmoothedMovingAverage(options.maPeriods[2]),
                            WilderRsi(options.rsiPeriod),
                            AverageRange(options.rangeLookback),
                            false,
                            "watching",
                            std::nullopt,
                            std::nullopt,
                            {}};
}

// The indicators, `warmed` and `last` are left alone, so the next candle can trigger again without
// a new warm-up.
void resetSpikeDetector(SpikeDetectorState& state) {
  state.phase = "watching";
  state.pendingSetup.reset();
  state.openPosition.reset();
}

namespace {

// pointsResult is signed in the trade's favour. For an "up" setup entered at 5000 and stopped at
// 4998.49 it is -1.51; for "down" the subtraction is reversed.
SpikeEvent resolvedEvent(const SpikeDetectorState& state, const OpenSetup& open, const std::string& resolution,
                         double price, int64_t epoch) {
  SpikeEvent event;
  event.type = "resolved";
  event.symbol = state.symbolCode;
  event.direction = open.direction;
  event.resolution = resolution;
  event.entryPrice = open.entryPrice;
  event.stopLevel = open.stopPrice;
  event.tpLevel = open.targetFull;
  event.resolvedPrice = price;
  event.pointsResult = open.direction == "up" ? price - open.entryPrice : open.entryPrice - price;
  event.timestamp = epoch;
  event.triggerEpoch = open.triggerEpoch;
  event.entryEpoch = open.entryEpoch;
  return event;
}

}  // namespace

SpikeStepResult stepSpikeDetector(SpikeDetectorState& state, const Candle& candle, const std::string& direction) {
  const SpikeDetectorOptions& o = state.config;
  // Every indicator sees every candle, whatever the phase.
  state.last.smma21 = state.smma21.update(candle.close);
  state.last.smma50 = state.smma50.update(candle.close);
  state.last.smma200 = state.smma200.update(candle.close);
  state.last.rsi = state.rsi.update(candle.close);
  state.last.avgRange = state.range.update(candle);
  const IndicatorValues& v = state.last;
  // Until every indicator has a value, the phase is not examined, so no trigger can form during
  // warm-up. With maPeriods {2, 3, 4}, rsiPeriod 2 and rangeLookback 1, the fourth candle is the
  // first to get past this.
  if (!v.smma21 || !v.smma50 || !v.smma200 || !v.rsi || !v.avgRange) {
    state.warmed = false;
    return {};
  }
  state.warmed = true;
  const double f21 = *v.smma21, f50 = *v.smma50, s200 = *v.smma200, r = *v.rsi, a = *v.avgRange;
  const bool up = direction == "up";

  if (state.phase == "watching") {
    // For "up", both faster averages must sit below the slowest one; "down" mirrors this.
    const bool trend = up ? (f21 < s200 && f50 < s200) : (f21 > s200 && f50 > s200);
    // The candle's low (or high, for "down") is compared with either fast average. Both this touch
    // and the RSI test are inclusive: a low exactly equal to the first average, or an RSI exactly
    // at rsiOversold, counts.
    const bool touch = up ? ((candle.low <= f21 || candle.low <= f50) && r <= o.rsiOversold)
                          : ((candle.high >= f21 || candle.high >= f50) && r >= o.rsiOverbought);
    if (trend && touch) {
      state.phase = "triggered";
      // The trigger candle and its RSI are kept for the next step, which places the stop from this
      // candle's low or high.
      state.pendingSetup = PendingSetup{candle.epoch, candle, r};
    }
    return {};
  }

  if (state.phase == "triggered") {
    // The very next candle must close strictly beyond its own open, so a close equal to the open
    // fails, and also beyond the first average.
    const bool confirmed =
        up ? (candle.close > candle.open && candle.close > f21) : (candle.close < candle.open && candle.close < f21);
    if (!confirmed) {
      // A failed confirmation discards the trigger. This candle is not itself tested as a new
      // trigger; that waits for the next candle.
      resetSpikeDetector(state);
      return {};
    }
    const PendingSetup pending = *state.pendingSetup;
    // The target distance is a multiple of the average range, which already includes this
    // confirming candle. Example: a range of 0.8 over a lookback of 1 with multiple 1.5 gives g =
    // 1.2, and 10 points × 0.001 gives b = 0.01.
    const double g = o.targetRangeMultiple * a;
    const double b = o.stopBufferPoints * spikePointSize(state.symbolCode);
    const double e = candle.close;
    OpenSetup open;
    open.direction = up ? "up" : "down";
    open.entryEpoch = candle.epoch;
    open.entryPrice = e;
    // The stop sits beyond the trigger candle's extreme, not the entry candle's: a trigger low of
    // 4998.5 minus 0.01 gives 4998.49 for "up".
    open.stopPrice = up ? pending.triggerCandle.low - b : pending.triggerCandle.high + b;
    // With entry 5000 and g = 1.2, the full target is 5001.2 and, at fraction 0.5, the partial
    // target is 5000.6; "down" subtracts instead.
    open.targetFull = up ? e + g : e - g;
    open.targetPartial = up ? e + g * o.partialTargetFraction : e - g * o.partialTargetFraction;
    // The deadline is computed in 64 bits as the entry epoch plus invalidationCandles bars of
    // granularitySeconds: 240 + 5 × 60 = 540. It is only reported; the time-out below counts
    // candles instead.
    open.invalidationDeadlineEpoch = candle.epoch + int64_t{o.invalidationCandles} * o.granularitySeconds;
    open.triggerEpoch = pending.triggerEpoch;
    open.triggerPrice = pending.triggerCandle.close;
    open.triggerRsi = pending.triggerRsi;
    state.phase = "confirmed";
    state.pendingSetup.reset();
    state.openPosition = open;

    SpikeEvent event;
    event.type = "entry";
    event.symbol = state.symbolCode;
    event.direction = open.direction;
    event.entryPrice = e;
    event.stopLevel = open.stopPrice;
    event.tpLevel = open.targetFull;
    event.tpPartialLevel = open.targetPartial;
    event.invalidationCandles = o.invalidationCandles;
    event.invalidationDeadlineEpoch = open.invalidationDeadlineEpoch;
    event.timestamp = candle.epoch;
    event.currentPrice = e;
    // The expected range is always given low to high, so for "down" the full target is the low
    // end.
    event.expectedRangeLow = up ? e : open.targetFull;
    event.expectedRangeHigh = up ? open.targetFull : e;
    event.triggerRsi = open.triggerRsi;
    event.triggerEpoch = open.triggerEpoch;
    event.triggerPrice = open.triggerPrice;
    return {{event}};
  }

  // "confirmed": follow the open setup.
  OpenSetup& open = *state.openPosition;
  // Reached for any phase other than the two above. The triggered branch sets "confirmed" together
  // with openPosition, and the dereference just above relies on that pairing. From here on the
  // stored direction is used, not the argument.
  const bool openUp = open.direction == "up";
  // Counts candles after the entry candle, so the first candle following entry makes this 1.
  open.candlesSinceEntry += 1;
  // The stop is checked before the target, so a candle that spans both ends the setup as
  // stopped_out. The resolved price is the level itself, not the candle's low or high.
  if (openUp ? candle.low <= open.stopPrice : candle.high >= open.stopPrice) {
    SpikeEvent event = resolvedEvent(state, open, "stopped_out", open.stopPrice, candle.epoch);
    resetSpikeDetector(state);
    return {{event}};
  }
  if (openUp ? candle.high >= open.targetFull : candle.low <= open.targetFull) {
    SpikeEvent event = resolvedEvent(state, open, "target_hit", open.targetFull, candle.epoch);
    resetSpikeDetector(state);
    return {{event}};
  }
  // The partial touch is sticky and is recorded before the time-out test, so a touch on the fifth
  // candle still prevents the time-out.
  if (openUp ? candle.high >= open.targetPartial : candle.low <= open.targetPartial) open.partialTargetTouched = true;
  // Once the partial target has been touched there is no time-out, and only the stop or the full
  // target can end the setup. Otherwise, with the default of 5, the fifth candle after entry
  // resolves the setup at its close.
  if (open.candlesSinceEntry >= o.invalidationCandles && !open.partialTargetTouched) {
    SpikeEvent event = resolvedEvent(state, open, "timed_out_no_move", candle.close, candle.epoch);
    resetSpikeDetector(state);
    return {{event}};
  }
  return {};
}

}  // namespace quillon
