// Deduv Uvire: one trade at a time against the spike, with a take profit and a
// maximum holding time; new entries wait after any tick that moves more than the
// spike threshold. One retry of a waiting entry is pending at most.
#include <algorithm>
#include <cmath>

#include "core/automation/strategies/bot_strategies.h"
#include "core/util/numbers.h"
#include "core/util/weak_ref.h"

namespace quillon {

namespace {

// Trades against the symbol's spike direction unless `direction` forces a side. The tick
// subscription, the hold timer and the retry timer are torn down on stop.
class DriftRider final : public BotStrategy {
 public:
  explicit DriftRider(BotRunner& runner) : runner_(runner) {}

  void begin() override {
    // Ticks only feed spike detection. Entries are attempted from begin, closed trades, resume and
    // retries.
    ticks_ = ScopedUnsubscribe(runner_.env().subscribeTicks(runner_.config().symbolCode(), runner_.config().simulated,
                                                            [this](double price, int64_t, int64_t) { onTick(price); }));
    tryPlace();
  }

  void tradeClosed(const BotTrade&) override {
    hold_.cancel();
    // A true answer from checkSessionLimits means no further trade is placed from this close.
    if (runner_.checkSessionLimits()) return;
    tryPlace();
  }

  void resumed() override { tryPlace(); }
  void paused() override {
    hold_.cancel();
    retry_.cancel();
  }
  void stopped() override {
    hold_.cancel();
    retry_.cancel();
    ticks_.reset();
  }

 private:
  void onTick(double price) {
    // The zero test keeps the division defined, and the first tick only records its price.
    if (previous_ && *previous_ != 0) {
      // Example: previous 100, price 100.6 gives a move of 0.6%, above the default 0.5, so entries
      // wait 60000 ms from now.
      const double move = std::fabs(price - *previous_) / *previous_ * 100;
      if (move > botNumber(runner_, "spikeThresholdPct", 0.5)) {
        const double pause = botNumber(runner_, "pauseAfterSpikeSeconds", 60);
        // Each new spike sets waitUntil_ again from now, even while an earlier pause is still
        // running.
        waitUntil_ = runner_.scheduler().now() + static_cast<int64_t>(pause * 1000);
        runner_.log(
            "Spike detected (" + toFixed(move, 3) + "%) - pausing new entries for " + shortestNumber(pause) + "s",
            "bad");
      }
    }
    previous_ = price;
  }

  std::string side() const {
    const std::string direction = botText(runner_, "direction", "auto");
    if (direction == "up") return "Buy";
    if (direction == "down") return "Sell";
    // With `direction` auto, trades opposite to the symbol's spikes, so an up-spike symbol gets
    // Sell.
    return runner_.config().spikes() == "up" ? "Sell" : "Buy";
  }

  void tryPlace() {
    // anyLive keeps it to one trade at a time; a trade still open makes this call a no-op.
    if (runner_.state() != BotState::kRunning || runner_.anyLive()) return;
    const int64_t now = runner_.scheduler().now();
    if (now < waitUntil_) {
      // The delay is at least 1000 ms, so with 300 ms of pause left the retry still comes after
      // 1000 ms.
      retry_ = runner_.scheduler().after(std::max<int64_t>(1000, waitUntil_ - now), [this] { tryPlace(); });
      return;
    }
    PlaceRequest request;
    request.side = side();
    request.stake = botNumber(runner_, "stake");
    request.tp = botNumber(runner_, "takeProfit");
    Task<std::optional<nlohmann::json>> placing = runner_.place(request);
    // The weak reference drops the answer if the strategy is gone. A failed or empty placement
    // starts no hold.
    placing.then([weak = weak_.weak()](const Result<std::optional<nlohmann::json>>& placed) {
      if (!weak || !placed.ok() || !placed.value()) return;
      weak->startHold(*placed.value());
    });
  }

  void startHold(const nlohmann::json& id) {
    // A trade landing after a pause or the stop is not held.
    if (runner_.state() != BotState::kRunning) return;
    const double seconds = botNumber(runner_, "maxHoldSeconds", 180);
    // The timer keeps the id and sells only if the trade is still found and live, because it may
    // already have closed at its take profit.
    hold_ = runner_.scheduler().after(static_cast<int64_t>(seconds * 1000), [this, id] {
      const BotTrade* trade = runner_.findTrade(id);
      if (trade == nullptr || !trade->live) return;
      runner_.log("Max hold time reached - closing contract #" + botContractKey(id));
      runner_.sell(id);
    });
  }

  BotRunner& runner_;
  std::optional<double> previous_;
  int64_t waitUntil_ = 0;
  Timer hold_;
  Timer retry_;
  ScopedUnsubscribe ticks_;
  WeakFactory<DriftRider> weak_{this};  // last: invalidated first
};

}  // namespace

std::unique_ptr<BotStrategy> makeDriftRider(BotRunner& runner) { return std::make_unique<DriftRider>(runner); }

}  // namespace quillon
