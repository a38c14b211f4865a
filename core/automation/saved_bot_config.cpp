/*
 * Saves and loads one bot configuration as JSON text under a fixed store key. Writing goes through
 * savedBotConfigJson and reading through parseSavedBotConfig, so a field added to one must also be
 * added to the other.
 */
#include "core/automation/saved_bot_config.h"

#include "core/util/json_read.h"

namespace quillon {
namespace {

// When objectAt finds nothing, the field becomes null rather than an empty object.
nlohmann::json objectOrNull(const nlohmann::json& record, const char* key) {
  const nlohmann::json* member = objectAt(record, key);
  return member != nullptr ? *member : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json savedBotConfigJson(const SavedBotConfig& config) {
  return {{"sku", config.sku},
          {"name", config.name},
          {"strategyType", config.strategyType},
          {"params", config.params},
          {"symbol", config.symbol},
          {"sessionLimits", config.sessionLimits},
          {"simulated", config.simulated},
          {"wallet", config.wallet},
          {"confirmedReal", config.confirmedReal}};
}

std::optional<SavedBotConfig> parseSavedBotConfig(const nlohmann::json& record) {
  auto sku = textAt(record, "sku");
  // A record without a text sku yields no config; every other field falls back to empty text,
  // false or null.
  if (!sku) return std::nullopt;
  SavedBotConfig config;
  config.sku = *sku;
  config.name = textAt(record, "name").value_or("");
  config.strategyType = textAt(record, "strategyType").value_or("");
  // params keeps its default when the member is missing.
  if (const nlohmann::json* params = objectAt(record, "params")) config.params = *params;
  config.symbol = objectOrNull(record, "symbol");
  config.sessionLimits = objectOrNull(record, "sessionLimits");
  config.simulated = boolAt(record, "simulated").value_or(false);
  config.wallet = objectOrNull(record, "wallet");
  config.confirmedReal = boolAt(record, "confirmedReal").value_or(false);
  return config;
}

// A missing key and unparsable text both read as no saved config.
std::optional<SavedBotConfig> readSavedBotConfig(const KeyValueStore& store) {
  const std::optional<std::string> text = store.get(kSavedBotConfigKey);
  if (!text) return std::nullopt;
  const std::optional<nlohmann::json> record = parseJson(*text);
  if (!record) return std::nullopt;
  return parseSavedBotConfig(*record);
}

Status writeSavedBotConfig(KeyValueStore& store, const SavedBotConfig& config) {
  return store.set(kSavedBotConfigKey, dumpJson(savedBotConfigJson(config)));
}

// Deletes the stored record under the same key that the read and write use.
Status removeSavedBotConfig(KeyValueStore& store) { return store.remove(kSavedBotConfigKey); }

}  // namespace quillon
