// The bot strategies' parameter model: for each of the four strategy types the
// runner knows, its fixed, ordered parameters with kind, minimum and default, and
// the strategy's label. A definition whose strategy type changes starts over with
// every parameter of the new type at its default; an unknown type has none.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

struct BotParam {
  std::string name;
  std::string kind;                  // "enum", "int", "float" or "symbol_list"
  std::optional<double> minimum;     // int and float
  std::vector<std::string> choices;  // enum values, or the symbol codes a list may hold
  nlohmann::json defaultValue;
};

struct StrategyModel {
  std::string type;
  std::string label;
  std::vector<BotParam> params;
};

/** The four strategy types, in a fixed order. */
const std::vector<StrategyModel>& strategyModels();
/** The model of a strategy type, or none for an unknown one. */
const StrategyModel* strategyModel(const std::string& strategyType);
/** Every parameter of the strategy type at its default (an empty record for an unknown type). */
nlohmann::json defaultBotParams(const std::string& strategyType);
/** Whether a value is allowed for the parameter: its kind, its choices and its minimum. */
bool botParamValueValid(const BotParam& param, const nlohmann::json& value);

}  // namespace quillon
