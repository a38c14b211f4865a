// The four strategies a bot runner executes, by strategy type: "vizu_recovery"
// (Zavu Vazidada), "drift_rider" (Deduv Uvire), "session_guard" (Vurizid Arodo)
// and "spike_pro_auto" (Vedod Ezo). Each is owned by its runner and acts through it;
// main loop only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/automation/bot_runner.h"

namespace quillon {

std::unique_ptr<BotStrategy> makeVizuRecovery(BotRunner& runner);
std::unique_ptr<BotStrategy> makeDriftRider(BotRunner& runner);
std::unique_ptr<BotStrategy> makeSessionGuard(BotRunner& runner);
std::unique_ptr<BotStrategy> makeSpikeProAuto(BotRunner& runner);

/** The strategy of the runner's strategy type, or null for an unknown type. */
std::unique_ptr<BotStrategy> makeBotStrategy(BotRunner& runner);

/** What a Vedod Ezo entry sends: take profit and stop loss in the account currency, each absent when 0. */
struct SetupAmounts {
  double perPoint = 0;
  double stopAmount = 0;  // before rounding to cents
  std::optional<double> tp;
  std::optional<double> sl;
};
/**
 * The amounts of an entry at `entryPrice` with its stop and full target, for a stake and
 * multiplier; the stop is capped at the room left of the session loss limit (limit +
 * min(pl, 0), in cents) when there is a limit, and a positive stop under 0.01 is sent as 0.01.
 */
SetupAmounts setupAmounts(double entryPrice, double stopLevel, double tpLevel, double stake, double multiplier,
                          double limit, double pl);

/** A number parameter of the runner (after the defaults were filled in), or `fallback`. */
double botNumber(const BotRunner& runner, const char* name, double fallback = 0);
std::string botText(const BotRunner& runner, const char* name, const std::string& fallback = "");

}  // namespace quillon
