// Vurizid Arodo: trades nothing; it watches today's recorded sessions and blocks
// manual sessions while the day's summed loss or the number of sessions has reached
// its limit. The block is evaluated at begin and at every recorded session.
#include <cmath>

#include "core/automation/strategies/bot_strategies.h"
#include "core/util/json_read.h"
#include "core/util/numbers.h"

namespace quillon {

namespace {

class SessionGuard final : public BotStrategy {
 public:
  explicit SessionGuard(BotRunner& runner) : runner_(runner) {}

  void begin() override {
    evaluate();
    sessions_ = ScopedUnsubscribe(runner_.env().onSessionsChanged([this] { evaluate(); }));
  }
  void stopped() override { sessions_.reset(); }

 private:
  void evaluate() {
    if (runner_.state() == BotState::kStopped) return;
    const nlohmann::json sessions = runner_.env().todaysSessions();
    double total = 0;
    int count = 0;
    if (sessions.is_array()) {
      for (const auto& session : sessions) {
        const nlohmann::json* result = memberAt(session, "result");
        total += result != nullptr ? readNumber(*result).value_or(0) : 0;
        ++count;
      }
    }
    const double lossLimit = std::fabs(botNumber(runner_, "dailyLossLimit", 20));
    const double maxSessions = botNumber(runner_, "maxSessions", 6);
    std::optional<std::string> reason;
    if (total <= -lossLimit) {
      reason = "Daily loss limit reached (" + toFixed(total, 2) + " / -" + shortestNumber(lossLimit) + ")";
    } else if (count >= maxSessions) {
      reason = "Max sessions reached (" + std::to_string(count) + "/" + shortestNumber(maxSessions) + ")";
    }
    const bool was = runner_.blocked();
    runner_.setBlock(reason.has_value(), reason);
    if (reason && !was) {
      runner_.log(*reason, "bad");
    } else {
      runner_.emit();
    }
  }

  BotRunner& runner_;
  ScopedUnsubscribe sessions_;
};

}  // namespace

std::unique_ptr<BotStrategy> makeSessionGuard(BotRunner& runner) { return std::make_unique<SessionGuard>(runner); }

}  // namespace quillon
