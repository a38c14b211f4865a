/*
 * Defines the fixed catalogue of bots and how each one appears in a manifest. catalogueBots builds
 * a function-local static vector once, on its first call, and returns it by reference, so the
 * pointers handed out by catalogueBot remain valid for the rest of the program. manifestEntry adds
 * default parameters only for bots that have a strategy type.
 */
#include "sandbox/service/bot_catalogue.h"

#include "core/automation/bot_params.h"

namespace quillon {

// A bot without a strategyType gets a null strategy_type and an empty params object.
// signals_per_day is added only when it is set, so bot-boom-spike shows 8 and bot-zavu-vazidada
// has no such key.
nlohmann::json BotDefinition::manifestEntry() const {
  nlohmann::json entry = {{"type", "bot"},
                          {"sku", sku},
                          {"name", name},
                          {"description", description},
                          {"icon", icon},
                          {"strategy_type", strategyType ? nlohmann::json(*strategyType) : nlohmann::json()},
                          {"params", strategyType ? defaultBotParams(*strategyType) : nlohmann::json::object()},
                          {"accent_color", accentColor}};
  if (signalsPerDay) entry["signals_per_day"] = *signalsPerDay;
  return entry;
}

const std::vector<BotDefinition>& catalogueBots() {
  static const std::vector<BotDefinition> bots = {
      {"bot-vedod-ezo", "Vedod Ezo",
       "Waits for a moving-average and RSI setup on the Boom and Crash indices and trades it with a planned stop and "
       "target. Signals also arrive on Telegram.",
       "ti-target-arrow", 6, "spike_pro_auto", "#f5a623"},
      {"bot-boom-spike", "Boom Spike", "Alerts on Boom indices when the ticks since the last spike suggest one is due.",
       "ti-trending-up", 8, std::nullopt, "#22c55e"},
      {"bot-crash-spike", "Crash Spike",
       "Alerts on Crash indices when the ticks since the last spike suggest one is due.", "ti-trending-down", 8,
       std::nullopt, "#ef4444"},
      {"bot-trend-rider", "Trend Rider", "Flags sustained drifts between spikes, for traders who ride the trend.",
       "ti-chart-line", 4, std::nullopt, "#3b82f6"},
      {"bot-zavu-vazidada", "Zavu Vazidada",
       "Trades with the trend and recovers losing runs with a bounded stake ladder and a cooldown.", "ti-robot",
       std::nullopt, "vizu_recovery", "#a855f7"},
      {"bot-deduv-uvire", "Deduv Uvire",
       "Rides the drift between spikes with small targets and pauses after every spike.", "ti-wave-sine", std::nullopt,
       "drift_rider", "#06b6d4"},
      {"bot-vurizid-arodo", "Vurizid Arodo",
       "Watches today's sessions and blocks new ones after too many sessions or too large a loss. It never trades.",
       "ti-shield-check", std::nullopt, "session_guard", "#f5a623"},
  };
  return bots;
}

// Searches linearly for an exact sku match and returns nullptr when none is found.
const BotDefinition* catalogueBot(const std::string& sku) {
  for (const auto& bot : catalogueBots()) {
    if (bot.sku == sku) return &bot;
  }
  return nullptr;
}

}  // namespace quillon
