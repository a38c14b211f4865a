/*
 * Chooses the strategy object for a runner from its configured strategy type, and reads runner
 * parameters as numbers or text, using a caller-given fallback when a parameter is absent.
 */
#include "core/automation/strategies/bot_strategies.h"

#include "core/util/json_read.h"

namespace quillon {

std::unique_ptr<BotStrategy> makeBotStrategy(BotRunner& runner) {
  const std::string& type = runner.config().strategyType;
  if (type == "vizu_recovery") return makeVizuRecovery(runner);
  if (type == "drift_rider") return makeDriftRider(runner);
  if (type == "session_guard") return makeSessionGuard(runner);
  if (type == "spike_pro_auto") return makeSpikeProAuto(runner);
  // Any type string not matched above yields null, so callers must check the result before use.
  return nullptr;
}

// Gives `fallback` whenever numberAt finds no number under `name`; botText does the same for text.
double botNumber(const BotRunner& runner, const char* name, double fallback) {
  return numberAt(runner.params(), name).value_or(fallback);
}

std::string botText(const BotRunner& runner, const char* name, const std::string& fallback) {
  return textAt(runner.params(), name).value_or(fallback);
}

}  // namespace quillon
