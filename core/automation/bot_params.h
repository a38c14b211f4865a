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
  std::string label;  // what a form shows beside the field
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

/**
 * The first parameter of the strategy type, in model order, whose present value its
 * kind, choices or minimum refuses; none when every present value is allowed. Absent
 * parameters and members the model does not know are not judged here; an unknown
 * strategy type has no parameters to refuse.
 */
const BotParam* validateBotParams(const std::string& strategyType, const nlohmann::json& params);

/** A bot definition's strategy type and its parameter record, as an editor holds them. */
struct BotDefinitionParams {
  std::string strategyType;
  nlohmann::json params = nlohmann::json::object();
};

/**
 * Gives the definition another strategy type: it then holds every parameter of the
 * new type at its default and nothing of the old. The same type changes nothing.
 */
void changeStrategyType(BotDefinitionParams& definition, const std::string& strategyType);

}  // namespace quillon
