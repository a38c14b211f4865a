#include "core/automation/bot_params.h"

#include <algorithm>
#include <cmath>

namespace quillon {

namespace {

BotParam direction(const std::string& fallback) {
  return {"direction", "enum", std::nullopt, {"auto", "up", "down"}, fallback};
}
BotParam integer(const std::string& name, double minimum, int fallback) { return {name, "int", minimum, {}, fallback}; }
BotParam number(const std::string& name, double minimum, double fallback) {
  return {name, "float", minimum, {}, fallback};
}

const std::vector<std::string> kWatchableSymbols = {"BOOM500", "BOOM1000", "CRASH500", "CRASH1000"};

}  // namespace

const std::vector<StrategyModel>& strategyModels() {
  static const std::vector<StrategyModel> models = {
      {"vizu_recovery",
       "Zavu Vazidada (trend + recovery ladder)",
       {direction("auto"), number("baseStake", 0.01, 1), integer("multiplier", 1, 300), number("takeProfit", 0.01, 0.5),
        number("stopLoss", 0.01, 2), integer("maxLevels", 1, 4), number("stakeMultiplier", 1.01, 2.2),
        integer("cooldownAfterLosses", 1, 3), integer("cooldownSeconds", 0, 300)}},
      {"drift_rider",
       "Deduv Uvire (with-the-drift, spike-aware)",
       {direction("auto"), number("stake", 0.01, 2), integer("multiplier", 1, 300), number("takeProfit", 0.01, 0.3),
        integer("maxHoldSeconds", 1, 180), number("spikeThresholdPct", 0.01, 0.5),
        integer("pauseAfterSpikeSeconds", 0, 60)}},
      {"session_guard",
       "Vurizid Arodo (monitor only, no trading)",
       {number("dailyLossLimit", 0.01, 20), integer("maxSessions", 1, 6)}},
      {"spike_pro_auto",
       "Vedod Ezo (MA/RSI signal, automatic trading)",
       {{"symbols", "symbol_list", std::nullopt, kWatchableSymbols, kWatchableSymbols},
        number("lots", 0.01, 0.5),
        number("rsiOversold", 0, 30),
        number("rsiOverbought", 0, 70),
        number("stopBufferPoints", 0.01, 10),
        number("targetRangeMultiple", 0.01, 1.5),
        number("partialTargetFraction", 0.01, 0.5),
        integer("rangeLookback", 1, 14),
        integer("granularitySeconds", 1, 60)}},
  };
  return models;
}

const StrategyModel* strategyModel(const std::string& strategyType) {
  for (const auto& model : strategyModels()) {
    if (model.type == strategyType) return &model;
  }
  return nullptr;
}

nlohmann::json defaultBotParams(const std::string& strategyType) {
  nlohmann::json params = nlohmann::json::object();
  if (const StrategyModel* model = strategyModel(strategyType)) {
    for (const auto& param : model->params) params[param.name] = param.defaultValue;
  }
  return params;
}

bool botParamValueValid(const BotParam& param, const nlohmann::json& value) {
  const auto allowed = [&param](const std::string& text) {
    return std::find(param.choices.begin(), param.choices.end(), text) != param.choices.end();
  };
  if (param.kind == "enum") return value.is_string() && allowed(value.get<std::string>());
  if (param.kind == "symbol_list") {
    if (!value.is_array()) return false;
    return std::all_of(value.begin(), value.end(), [&allowed](const nlohmann::json& code) {
      return code.is_string() && allowed(code.get<std::string>());
    });
  }
  if (!value.is_number()) return false;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return false;
  if (param.kind == "int" && number != std::floor(number)) return false;
  return !param.minimum || number >= *param.minimum;
}

}  // namespace quillon
