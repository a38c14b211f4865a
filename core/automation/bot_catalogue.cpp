/*
 * Reads the service's bots manifest into catalogue entries and filters them. Each item must be a
 * "bot" with a text sku and name and a sku not seen before. Its icon and accent colour go through
 * safeIconClass and safeAccentColor, and its optional fields are copied only when their JSON types
 * fit. signalRobots and runnableBots then keep the read entries in their order. The first keeps
 * every entry outside the three automated skus; the second keeps entries whose strategy type has a
 * model in bot_params.
 */
#include "core/automation/bot_catalogue.h"

#include <set>

#include "core/automation/bot_params.h"
#include "core/util/json_read.h"

namespace quillon {
namespace {

// Both letter cases count, so "#22C55e" passes as an accent colour.
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Upper case, spaces and quotes are not allowed, so "ti-Robot" and "ti-robot bad-class" fall back
// to the default icon.
bool isIconChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Exact, case-sensitive comparison with the three automated skus.
bool isAutomatedBot(const std::string& sku) {
  return sku == botSku::kZavuVazidada || sku == botSku::kDeduvUvire || sku == botSku::kVurizidArodo;
}

}  // namespace

std::string safeIconClass(const nlohmann::json& icon) {
  const std::optional<std::string> text = asText(icon);
  // A length of 3 or less rejects a bare "ti-". The prefix itself also passes the character loop
  // below, since 't', 'i' and '-' are icon characters.
  if (!text || text->size() <= 3 || text->compare(0, 3, "ti-") != 0) return kDefaultBotIcon;
  for (char c : *text) {
    if (!isIconChar(c)) return kDefaultBotIcon;
  }
  return *text;
}

std::string safeAccentColor(const nlohmann::json& color) {
  const std::optional<std::string> text = asText(color);
  // Exactly seven characters, so the short form "#fff" and any trailing text such as
  // ";background:..." fall back to the default.
  if (!text || text->size() != 7 || (*text)[0] != '#') return kDefaultAccentColor;
  for (size_t i = 1; i < text->size(); ++i) {
    if (!isHexDigit((*text)[i])) return kDefaultAccentColor;
  }
  return *text;
}

Result<std::vector<CatalogueEntry>> readBotsManifest(const nlohmann::json& manifest) {
  // The tests show that a missing member, a `bots` that is not an array, and a manifest that is
  // not an object all end here as null.
  const nlohmann::json* bots = arrayAt(manifest, "bots");
  if (bots == nullptr) return Error::make("InvalidManifest", "the bots manifest holds no list of bots");
  std::vector<CatalogueEntry> entries;
  std::set<std::string> seen;
  for (const auto& item : *bots) {
    auto sku = textAt(item, "sku");
    auto name = textAt(item, "name");
    // The checks short-circuit, so a sku is inserted into `seen` only once type, sku and name
    // pass. A dropped item never shadows a later valid one, and the first of a repeated sku
    // stands.
    if (textAt(item, "type") != "bot" || !sku || !name || !seen.insert(*sku).second) continue;
    CatalogueEntry entry;
    entry.sku = *sku;
    entry.name = *name;
    entry.description = textAt(item, "description").value_or("");
    const nlohmann::json* icon = memberAt(item, "icon");
    // An absent member is passed as JSON null, which asText rejects, so the default icon is used.
    entry.icon = safeIconClass(icon != nullptr ? *icon : nlohmann::json());
    const nlohmann::json* accent = memberAt(item, "accent_color");
    entry.accentColor = safeAccentColor(accent != nullptr ? *accent : nlohmann::json());
    // Only a non-negative integer is kept; the tests show that "8", 2.5 and -1 all leave the field
    // empty.
    if (auto perDay = intAt(item, "signals_per_day"); perDay && *perDay >= 0) entry.signalsPerDay = perDay;
    entry.strategyType = textAt(item, "strategy_type");
    // A non-object `params` leaves the entry's default empty object.
    if (const nlohmann::json* params = objectAt(item, "params")) entry.params = *params;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<CatalogueEntry> signalRobots(const std::vector<CatalogueEntry>& entries) {
  std::vector<CatalogueEntry> robots;
  for (const auto& entry : entries) {
    if (!isAutomatedBot(entry.sku)) robots.push_back(entry);
  }
  return robots;
}

std::vector<CatalogueEntry> runnableBots(const std::vector<CatalogueEntry>& entries) {
  std::vector<CatalogueEntry> runnable;
  for (const auto& entry : entries) {
    // An entry without a strategy type, or with a type that has no model (such as "martingale"),
    // is left out.
    if (entry.strategyType && strategyModel(*entry.strategyType) != nullptr) runnable.push_back(entry);
  }
  return runnable;
}

}  // namespace quillon
