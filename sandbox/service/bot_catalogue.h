// The seven catalogue bots as the service holds them: display fields, the
// strategy each runs (none for the signal robots whose trading logic lives only
// on the service), its parameters at their defaults, and the accent colour.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

struct BotDefinition {
  std::string sku;
  std::string name;
  std::string description;
  std::string icon;
  std::optional<int> signalsPerDay;         // signal robots only
  std::optional<std::string> strategyType;  // none: no client-side strategy
  std::string accentColor = "#f5a623";

  /** The manifest entry: `type` "bot", display fields, strategy type and parameters. */
  nlohmann::json manifestEntry() const;
};

const std::vector<BotDefinition>& catalogueBots();
const BotDefinition* catalogueBot(const std::string& sku);

}  // namespace quillon
