/*
 * Holds the fixed table of the four strategy models and the functions that read it: lookup by
 * type, default records built from each parameter's defaultValue, and checks of a value by kind,
 * choices and minimum. validateBotParams walks a model's parameters in table order and reports the
 * first present value that botParamValueValid refuses. changeStrategyType replaces a definition's
 * record with the new type's defaults.
 */
#include "core/automation/bot_params.h"

#include <algorithm>
#include <cmath>

#include "core/util/json_read.h"

namespace quillon {

namespace {

// Every direction parameter shares its name, kind and three choices and has no minimum. Only the
// default and the label vary.
BotParam direction(const std::string& fallback, const std::string& label) {
  return {"direction", "enum", std::nullopt, {"auto", "up", "down"}, fallback, label};
}
// The int fallback becomes a JSON integer, so the defaults compare equal to integer literals in
// the tests.
BotParam integer(const std::string& name, double minimum, int fallback, const std::string& label) {
  return {name, "int", minimum, {}, fallback, label};
}
BotParam number(const std::string& name, double minimum, double fallback, const std::string& label) {
  return {name, "float", minimum, {}, fallback, label};
}

// These are the codes a symbol list may hold and also its default, so a new Vedod Ezo definition
// watches all four.
const std::vector<std::string> kWatchableSymbols = {"BOOM500", "BOOM1000", "CRASH500", "CRASH1000"};

}  // namespace

const std::vector<StrategyModel>& strategyModels() {
  // A function-local static, built once on the first call. The pointers that strategyModel returns
  // into it stay valid for the rest of the program.
  static const std::vector<StrategyModel> models = {
      {"vizu_recovery",
       "Zavu Vazidada (trend + recovery ladder)",
       {direction("auto", "Trade direction (\"auto\" trades with the spike)"),
        number("baseStake", 0.01, 1, "Stake at recovery level 0"), integer("multiplier", 1, 300, "Contract multiplier"),
        number("takeProfit", 0.01, 0.5, "Take-profit amount of every trade"),
        number("stopLoss", 0.01, 2, "Stop-loss amount of every trade"),
        integer("maxLevels", 1, 4, "Highest recovery level"),
        number("stakeMultiplier", 1.01, 2.2, "Stake growth per level"),
        integer("cooldownAfterLosses", 1, 3, "Consecutive losses that start a cooldown"),
        integer("cooldownSeconds", 0, 300, "Length of the cooldown (seconds)")}},
      {"drift_rider",
       "Deduv Uvire (with-the-drift, spike-aware)",
       {direction("auto", "Trade direction (\"auto\" trades against the spike)"),
        number("stake", 0.01, 2, "Stake of every trade"), integer("multiplier", 1, 300, "Contract multiplier"),
        number("takeProfit", 0.01, 0.3, "Take-profit amount of every trade"),
        integer("maxHoldSeconds", 1, 180, "A trade still open after this many seconds is closed"),
        number("spikeThresholdPct", 0.01, 0.5, "Tick-to-tick move, in per cent, that counts as a spike"),
        integer("pauseAfterSpikeSeconds", 0, 60, "Wait for new entries after a spike (seconds)")}},
      {"session_guard",
       "Vurizid Arodo (monitor only, no trading)",
       {number("dailyLossLimit", 0.01, 20, "Today's summed session loss that blocks new sessions"),
        integer("maxSessions", 1, 6, "Number of sessions today that blocks new sessions")}},
      {"spike_pro_auto",
       "Vedod Ezo (MA/RSI signal, automatic trading)",
       {{"symbols", "symbol_list", std::nullopt, kWatchableSymbols, kWatchableSymbols, "Indices watched for setups"},
        number("lots", 0.01, 0.5, "Position size in lots"),
        number("rsiOversold", 0, 30, "RSI oversold level"),
        number("rsiOverbought", 0, 70, "RSI overbought level"),
        number("stopBufferPoints", 0.01, 10, "Stop buffer (points)"),
        number("targetRangeMultiple", 0.01, 1.5, "Target as a multiple of the range"),
        number("partialTargetFraction", 0.01, 0.5, "Fraction of the target taken early"),
        integer("rangeLookback", 1, 14, "Candles looked back for the range"),
        integer("granularitySeconds", 1, 60, "Candle length watched (seconds)")}},
  };
  return models;
}

// A linear, case-sensitive search over the four models; any other string gives null.
const StrategyModel* strategyModel(const std::string& strategyType) {
  for (const auto& model : strategyModels()) {
    if (model.type == strategyType) return &model;
  }
  return nullptr;
}

nlohmann::json defaultBotParams(const std::string& strategyType) {
  nlohmann::json params = nlohmann::json::object();
  if (const StrategyModel* model = strategyModel(strategyType)) {
    // Writes one key per parameter, so a new definition holds every parameter of the type and
    // nothing else.
    for (const auto& param : model->params) params[param.name] = param.defaultValue;
  }
  return params;
}

bool botParamValueValid(const BotParam& param, const nlohmann::json& value) {
  // Shared by both enum choices and symbol-list members.
  const auto allowed = [&param](const std::string& text) {
    return std::find(param.choices.begin(), param.choices.end(), text) != param.choices.end();
  };
  if (param.kind == "enum") return value.is_string() && allowed(value.get<std::string>());
  if (param.kind == "symbol_list") {
    if (!value.is_array()) return false;
    // all_of is true for an empty array, so an empty symbol list passes this check.
    return std::all_of(value.begin(), value.end(), [&allowed](const nlohmann::json& code) {
      return code.is_string() && allowed(code.get<std::string>());
    });
  }
  // Everything else is numeric. Strings, null and arrays fail here; for example, "1" fails for
  // baseStake and null fails for maxLevels.
  if (!value.is_number()) return false;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return false;
  // An int must be whole: 2.5 floors to 2, differs, and is refused.
  if (param.kind == "int" && number != std::floor(number)) return false;
  // The minimum is inclusive: stakeMultiplier 1.01 passes and 1.0 fails, and cooldownSeconds 0
  // passes. A parameter without a minimum accepts any finite number.
  return !param.minimum || number >= *param.minimum;
}

const BotParam* validateBotParams(const std::string& strategyType, const nlohmann::json& params) {
  const StrategyModel* model = strategyModel(strategyType);
  if (model == nullptr) return nullptr;
  for (const auto& param : model->params) {
    // An absent member gives null and is skipped, so only the values that are present are judged.
    const nlohmann::json* value = memberAt(params, param.name);
    // Returns a pointer into the static table, in model order. With both cooldownSeconds and
    // direction bad, direction comes first and is reported.
    if (value != nullptr && !botParamValueValid(param, *value)) return &param;
  }
  return nullptr;
}

void changeStrategyType(BotDefinitionParams& definition, const std::string& strategyType) {
  // The early return keeps the edited values when the type is unchanged.
  if (definition.strategyType == strategyType) return;
  definition.strategyType = strategyType;
  // Every old value is dropped, including one shared by both types; an unknown type leaves an
  // empty object.
  definition.params = defaultBotParams(strategyType);
}

}  // namespace quillon
