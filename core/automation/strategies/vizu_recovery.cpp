// Zavu Vazidada: one trade after another with a take profit and a stop loss; a loss
// climbs the stake ladder, a win returns to the base stake, and a run of losses
// cools the bot down before it starts again at the base stake.
#include <algorithm>
#include <cmath>

#include "core/automation/strategies/bot_strategies.h"
#include "core/util/money.h"
#include "core/util/numbers.h"

namespace quillon {

namespace {

class VizuRecovery final : public BotStrategy {
 public:
  explicit VizuRecovery(BotRunner& runner) : runner_(runner) {}

  void begin() override { placeNext(); }

  void tradeClosed(const BotTrade& trade) override {
    if (runner_.checkSessionLimits()) return;
    if (trade.pl >= 0) {
      level_ = 0;
      losses_ = 0;
      runner_.log("Win - resetting to base stake", "good");
      placeNext();
      return;
    }
    ++losses_;
    const int cooldownAfter = static_cast<int>(botNumber(runner_, "cooldownAfterLosses", 3));
    if (losses_ >= cooldownAfter) {
      const double seconds = botNumber(runner_, "cooldownSeconds", 300);
      runner_.setState(BotState::kCooldown);
      level_ = 0;
      losses_ = 0;
      runner_.log(
          shortestNumber(cooldownAfter) + " losses in a row - cooling down for " + shortestNumber(seconds) + "s",
          "bad");
      cooldown_ = runner_.scheduler().after(static_cast<int64_t>(seconds * 1000), [this] {
        if (runner_.state() != BotState::kCooldown) return;
        runner_.setState(BotState::kRunning);
        runner_.log("Cooldown finished - resuming at base stake", "good");
        placeNext();
      });
      return;
    }
    level_ = std::min(level_ + 1, maxLevels());
    runner_.log("Loss - advancing the recovery ladder", "bad");
    placeNext();
  }

  // A trade that survived the pause is followed to its close, which places the next.
  void resumed() override {
    if (!runner_.anyLive()) placeNext();
  }
  void paused() override { cooldown_.cancel(); }
  void stopped() override { cooldown_.cancel(); }

 private:
  int maxLevels() const { return static_cast<int>(botNumber(runner_, "maxLevels", 4)); }

  std::string side() const {
    const std::string direction = botText(runner_, "direction", "auto");
    if (direction == "up") return "Buy";
    if (direction == "down") return "Sell";
    return runner_.config().spikes() == "up" ? "Buy" : "Sell";
  }

  double stake() const {
    const int level = std::min(level_, maxLevels());
    return roundCents(botNumber(runner_, "baseStake", 1) * std::pow(botNumber(runner_, "stakeMultiplier", 2.2), level));
  }

  void placeNext() {
    if (runner_.state() != BotState::kRunning) return;
    const double amount = stake();
    runner_.log("Recovery level " + std::to_string(level_) + "/" + std::to_string(maxLevels()) + " - staking " +
                shortestNumber(amount) + " " + runner_.config().currency);
    PlaceRequest request;
    request.side = side();
    request.stake = amount;
    request.tp = botNumber(runner_, "takeProfit");
    request.sl = botNumber(runner_, "stopLoss");
    Task<std::optional<nlohmann::json>> placing = runner_.place(request);
    (void)placing;
  }

  BotRunner& runner_;
  int level_ = 0;
  int losses_ = 0;
  Timer cooldown_;
};

}  // namespace

std::unique_ptr<BotStrategy> makeVizuRecovery(BotRunner& runner) { return std::make_unique<VizuRecovery>(runner); }

}  // namespace quillon
