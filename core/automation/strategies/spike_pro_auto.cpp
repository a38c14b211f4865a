// Vedod Ezo: one spike setup detector per watched index, fed by that index's closed
// candles; a confirmed setup opens one trade (one live trade at a time across all
// symbols) with a take profit and a stop loss from the setup's levels, the stop
// capped at what is left of the session loss limit. A setup that times out without
// moving sells only the trade opened on that setup.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "core/automation/candle_closer.h"
#include "core/automation/spike_detector.h"
#include "core/automation/strategies/bot_strategies.h"
#include "core/market/symbol_catalogue.h"
#include "core/util/json_read.h"
#include "core/util/money.h"
#include "core/util/numbers.h"
#include "core/util/weak_ref.h"

namespace quillon {

namespace {

// Filled from two sides: contractId comes from the placement answer and signalEventId from the
// lookup answer. A null signalEventId means the lookup has not answered usefully yet.
struct SignalMatch {
  std::optional<nlohmann::json> contractId;
  nlohmann::json signalEventId;
};

// Keeps one detector state and one candle subscription per watched symbol. Candle callbacks find
// their detector in detectors_ by code, so a detector must stay in the map while its subscription
// is live.
class SpikeProAuto final : public BotStrategy {
 public:
  explicit SpikeProAuto(BotRunner& runner) : runner_(runner) {}

  void begin() override {
    int granularity = static_cast<int>(botNumber(runner_, "granularitySeconds", 60));
    // A zero or negative granularity falls back to 60 s. The same value goes to the detector
    // options and to every candle subscription.
    if (granularity <= 0) granularity = 60;
    nlohmann::json overrides = nlohmann::json::object();
    for (const char* name : {"rsiOversold", "rsiOverbought", "stopBufferPoints", "targetRangeMultiple",
                             "partialTargetFraction", "rangeLookback"}) {
      // Only parameters that are present and not null are passed on, which leaves the rest to
      // mergeDetectorOptions.
      if (const nlohmann::json* value = memberAt(runner_.params(), name); value != nullptr && !value->is_null()) {
        overrides[name] = *value;
      }
    }
    overrides["granularitySeconds"] = granularity;
    auto merged = mergeDetectorOptions(overrides);
    // If merging fails, default detector options are used and watching still starts.
    const SpikeDetectorOptions options = merged.ok() ? merged.value() : SpikeDetectorOptions{};
    size_t listed = 0;
    if (const nlohmann::json* symbols = arrayAt(runner_.params(), "symbols")) {
      // The logged count includes every listed entry, even non-text, unknown or repeated codes
      // that are skipped below.
      listed = symbols->size();
      for (const auto& entry : *symbols) {
        auto code = asText(entry);
        if (!code) continue;
        auto info = findSymbol(*code);
        // Unknown symbols and repeated codes are skipped, so each code gets exactly one detector
        // and one subscription.
        if (!info || detectors_.count(*code) != 0) continue;
        watch(*code, std::string(info->spikes), granularity, options);
      }
    }
    runner_.log("Vedod Ezo watching " + std::to_string(listed) + " symbol(s) for setups");
  }

  // A close only rechecks the session limits. A new trade comes only from the next confirmed
  // setup.
  void tradeClosed(const BotTrade&) override { runner_.checkSessionLimits(); }
  // Clearing candles_ drops every subscription handle; detectors_ keep their state.
  void stopped() override { candles_.clear(); }

 private:
  void watch(const std::string& code, const std::string& spikes, int granularity, const SpikeDetectorOptions& options) {
    detectors_.emplace(code, createSpikeDetector(code, options));
    // Each closed candle steps this symbol's detector with the symbol's spike direction. Entry
    // events try to trade, and every other event is handled as a resolution.
    CandleHandler closer = makeCandleCloser([this, code, spikes](const Candle& candle) {
      SpikeStepResult step = stepSpikeDetector(detectors_.at(code), candle, spikes);
      for (const auto& event : step.events) {
        if (event.type == "entry") {
          onEntry(event);
        } else {
          onResolved(event);
        }
      }
    });
    CandleListener listener;
    listener.onCandle = closer;
    candles_.emplace_back(runner_.env().subscribeCandles(code, granularity, runner_.config().simulated, listener));
  }

  void onEntry(const SpikeEvent& event) {
    // A setup seen while paused, in cooldown or with a trade live is dropped, not queued.
    if (runner_.state() != BotState::kRunning || runner_.anyLive()) return;
    // Follows the setup's direction, so an up setup buys.
    const std::string side = event.direction == "up" ? "Buy" : "Sell";
    const double stake = botNumber(runner_, "stake");
    const SetupAmounts amounts = setupAmounts(event.entryPrice, event.stopLevel, event.tpLevel, stake,
                                              botNumber(runner_, "multiplier"), runner_.config().limit, runner_.pl());
    runner_.log("Vedod Ezo setup confirmed on " + event.symbol + " (" + side + ") - entering at " +
                shortestNumber(event.entryPrice));
    auto match = std::make_shared<SignalMatch>();
    // The lookup runs alongside the placement. Its answer is ignored on error, or when it has no
    // non-null signal_event_id.
    Task<nlohmann::json> lookup = runner_.env().signalLookup(event.symbol, event.direction, event.triggerEpoch);
    lookup.then([weak = weak_.weak(), match](const Result<nlohmann::json>& answer) {
      if (!answer.ok()) return;
      const nlohmann::json* id = memberAt(answer.value(), "signal_event_id");
      if (id == nullptr || id->is_null()) return;
      match->signalEventId = *id;
      if (weak) weak->applySignal(*match);
    });
    PlaceRequest request;
    request.side = side;
    request.stake = stake;
    request.symbolCode = event.symbol;
    // The setup epoch is stored with the trade so onResolved can find the trade opened on this
    // setup.
    request.setupEpoch = event.triggerEpoch;
    request.tp = amounts.tp;
    request.sl = amounts.sl;
    Task<std::optional<nlohmann::json>> placing = runner_.place(request);
    placing.then([weak = weak_.weak(), match](const Result<std::optional<nlohmann::json>>& placed) {
      if (!placed.ok() || !placed.value()) return;
      match->contractId = *placed.value();
      if (weak) weak->applySignal(*match);
    });
  }

  // Whichever of the placement and the lookup answers last joins them.
  void applySignal(const SignalMatch& match) {
    if (!match.contractId || match.signalEventId.is_null()) return;
    BotTrade* trade = runner_.findTrade(*match.contractId);
    // An id that no longer matches a trade leaves the link unset, and it is not tried again.
    if (trade == nullptr) return;
    trade->signalEventId = match.signalEventId;
    runner_.emit();
  }

  void onResolved(const SpikeEvent& event) {
    if (runner_.state() == BotState::kStopped) return;
    // Only a timeout without a move sells, and only the live trade that matches both the symbol
    // and the setup epoch. The first match returns before the resolution is logged.
    if (event.resolution == "timed_out_no_move") {
      for (const auto& trade : runner_.trades()) {
        if (!trade.live || trade.symbolCode != event.symbol || trade.setupEpoch != event.triggerEpoch) continue;
        const nlohmann::json id = trade.id;
        runner_.log("Closed - no favorable move within review window (contract #" + botContractKey(id) + ")");
        runner_.sell(id);
        return;
      }
    }
    std::string resolution = event.resolution;
    // For example, an unmatched timed_out_no_move is logged as "timed out no move".
    std::replace(resolution.begin(), resolution.end(), '_', ' ');
    // A result of exactly zero counts as ahead, so it gets a '+' and the good style.
    const bool ahead = event.pointsResult >= 0;
    runner_.log("Vedod Ezo signal on " + event.symbol + " resolved: " + resolution + " (" + (ahead ? "+" : "") +
                    toFixed(event.pointsResult, 2) + " pts)",
                ahead ? "good" : "bad");
  }

  BotRunner& runner_;
  std::map<std::string, SpikeDetectorState> detectors_;
  std::vector<ScopedUnsubscribe> candles_;
  WeakFactory<SpikeProAuto> weak_{this};  // last: invalidated first
};

}  // namespace

SetupAmounts setupAmounts(double entryPrice, double stopLevel, double tpLevel, double stake, double multiplier,
                          double limit, double pl) {
  SetupAmounts out;
  // Example: entry 1000, stake 10 and multiplier 100 give 1 per point, so a stop level of 990
  // means a stop of 10.
  out.perPoint = entryPrice != 0 ? stake * multiplier / entryPrice : 0;
  // A zero entry price, or a stake times multiplier that is not positive, leaves perPoint at 0 and
  // sets neither tp nor sl; the negated test also catches NaN.
  if (!(out.perPoint > 0)) return out;
  double stop = std::fabs(entryPrice - stopLevel) * out.perPoint;
  const double take = std::fabs(tpLevel - entryPrice) * out.perPoint;
  if (limit > 0) {
    // The room left of the session loss limit, so this trade cannot carry the bot past it.
    const double room = roundCents(limit + std::min(pl, 0.0));
    // Example: limit 50 and pl -45 leave a room of 5, so a stop of 10 becomes 5. A positive pl
    // counts as 0 and leaves the full 50.
    stop = std::min(stop, std::max(room, 0.0));
  }
  out.stopAmount = stop;
  // A stop of 0.004 is sent as 0.01, so a non-zero stop never rounds away. A room of 0 leaves sl
  // absent.
  if (stop > 0) out.sl = std::max(roundCents(stop), 0.01);
  if (take > 0) out.tp = std::max(roundCents(take), 0.01);
  return out;
}

std::unique_ptr<BotStrategy> makeSpikeProAuto(BotRunner& runner) { return std::make_unique<SpikeProAuto>(runner); }

}  // namespace quillon
