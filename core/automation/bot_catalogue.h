// The bot catalogue as the client reads it from the service's bots manifest: typed
// entries with the display fields, the strategy type and parameters of each bot, and
// its accent colour. The manifest comes from outside, and its `icon` and
// `accent_color` end up in the page's classes and styles, so both are kept only in
// their plain forms ("ti-" and lower-case letters, digits and hyphens; "#rrggbb")
// and replaced by the defaults otherwise. Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/async/result.h"

namespace quillon {

/** The seven catalogue bots' ids. */
namespace botSku {
inline constexpr const char* kVedodEzo = "bot-vedod-ezo";
inline constexpr const char* kBoomSpike = "bot-boom-spike";
inline constexpr const char* kCrashSpike = "bot-crash-spike";
inline constexpr const char* kTrendRider = "bot-trend-rider";
inline constexpr const char* kZavuVazidada = "bot-zavu-vazidada";
inline constexpr const char* kDeduvUvire = "bot-deduv-uvire";
inline constexpr const char* kVurizidArodo = "bot-vurizid-arodo";
}  // namespace botSku

inline constexpr const char* kDefaultAccentColor = "#f5a623";
inline constexpr const char* kDefaultBotIcon = "ti-robot";

struct CatalogueEntry {
  std::string sku;
  std::string name;
  std::string description;
  std::string icon = kDefaultBotIcon;
  std::string accentColor = kDefaultAccentColor;
  std::optional<int64_t> signalsPerDay;     // signal robots, when the service gives it
  std::optional<std::string> strategyType;  // none: no trading logic on the client
  nlohmann::json params = nlohmann::json::object();
};

/**
 * The bots of a manifest answer (`{bots: [...]}`), in the service's order. Entries whose
 * `type` is not "bot", without a text `sku` and `name`, or repeating an earlier sku, are
 * dropped; a manifest without a `bots` list fails with "InvalidManifest".
 */
Result<std::vector<CatalogueEntry>> readBotsManifest(const nlohmann::json& manifest);

/** The icon class when it is "ti-" followed by lower-case letters, digits and hyphens; else "ti-robot". */
std::string safeIconClass(const nlohmann::json& icon);
/** The colour when it is "#" and six hexadecimal digits; else "#f5a623". */
std::string safeAccentColor(const nlohmann::json& color);

/** The robots of the Signals screen: every entry but the three automated bots, in order. */
std::vector<CatalogueEntry> signalRobots(const std::vector<CatalogueEntry>& entries);
/** The entries whose strategy type the client can run, in order. */
std::vector<CatalogueEntry> runnableBots(const std::vector<CatalogueEntry>& entries);

}  // namespace quillon
