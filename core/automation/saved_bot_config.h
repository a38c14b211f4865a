// The attached bot's saved configuration: one JSON record in the local store under
// `quillon_bot_config`, written whole when a bot is attached and removed when the user
// stops or detaches it, read once when the bot runner's provider mounts. That provider
// is its only writer. A value that is missing, not JSON, or not an object with a text
// `sku` reads as no saved configuration; the other members are read leniently (a
// member of the wrong type reads as its empty form). Functions over the caller's
// store; main thread only.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/async/result.h"
#include "core/store/local_store.h"

namespace quillon {

inline constexpr const char* kSavedBotConfigKey = "quillon_bot_config";

struct SavedBotConfig {
  std::string sku;
  std::string name;
  std::string strategyType;
  nlohmann::json params = nlohmann::json::object();
  nlohmann::json symbol = nullptr;         // the symbol row: code, label, spikes, avg
  nlohmann::json sessionLimits = nullptr;  // target, limit
  bool simulated = false;
  nlohmann::json wallet = nullptr;  // the simulated account
  bool confirmedReal = false;
};

/** The stored record as written. */
nlohmann::json savedBotConfigJson(const SavedBotConfig& config);
/** A record read back; none unless it is an object with a text `sku`. */
std::optional<SavedBotConfig> parseSavedBotConfig(const nlohmann::json& record);

std::optional<SavedBotConfig> readSavedBotConfig(const KeyValueStore& store);
Status writeSavedBotConfig(KeyValueStore& store, const SavedBotConfig& config);
Status removeSavedBotConfig(KeyValueStore& store);

}  // namespace quillon
