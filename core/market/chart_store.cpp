/*
 * Keeps the chart's settings and drawings in a KeyValueStore, one key per setting plus one key
 * that holds every drawing list. The fixed menus live in static arrays that the public functions
 * expose as spans; the first colour and the first width are the defaults. settings() reads each
 * key through its own rule and falls back to the default for anything it cannot use, so reads
 * never fail. Writes store whole values and return the store's Status. The drawing lists sit in a
 * single JSON object under keys of the form "symbol:period", filtered on read and rewritten whole
 * on write.
 */
#include "core/market/chart_store.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/util/json_read.h"

namespace quillon {
namespace {

// The menus; the first colour and the first line size are the defaults settings() falls back to.
constexpr std::array<std::string_view, 4> kPeriods = {"1m", "5m", "15m", "1h"};
constexpr std::array<std::string_view, 5> kIndicators = {"MA", "EMA", "BOLL", "RSI", "MACD"};
constexpr std::array<std::string_view, 7> kColours = {"#4B8DFF", "#FFB224", "#16C784", "#F6465D",
                                                      "#B87CFF", "#3DD6D0", "#FF7CD1"};
constexpr std::array<int, 4> kLineSizes = {1, 2, 3, 4};

// Case-blind equality; the four-iterator std::equal also requires equal lengths. The unsigned char
// cast keeps tolower defined for bytes above 127.
bool sameLetters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// For example, "BOOM500" and "1m" give "BOOM500:1m".
std::string drawingsKey(const std::string& symbol, const std::string& period) { return symbol + ":" + period; }

// Known ids in stored order, each once; anything else is left out.
std::vector<std::string> indicatorList(const nlohmann::json& stored) {
  // For example, ["VOL","MACD",7,"MA","MACD"] gives ["MACD","MA"]: the number and the unknown id
  // are skipped, and the second MACD is a repeat.
  std::vector<std::string> out;
  if (!stored.is_array()) return out;
  for (const nlohmann::json& item : stored) {
    std::optional<std::string> id = asText(item);
    if (!id) continue;
    bool known = std::find(kIndicators.begin(), kIndicators.end(), *id) != kIndicators.end();
    if (known && std::find(out.begin(), out.end(), *id) == out.end()) out.push_back(*id);
  }
  return out;
}

// Whole decimal text naming one of the widths; 1 otherwise.
int lineSizeFrom(const std::optional<std::string>& text) {
  // Two digits at most, so value stays below 100. "2.5" fails the length test and "-3" fails the
  // digit test.
  if (!text || text->empty() || text->size() > 2) return kLineSizes.front();
  int value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return kLineSizes.front();
    value = value * 10 + (c - '0');
  }
  // "0" and "5" parse but are not on the menu, so they read as 1.
  bool listed = std::find(kLineSizes.begin(), kLineSizes.end(), value) != kLineSizes.end();
  return listed ? value : kLineSizes.front();
}

}  // namespace

// The spans view static arrays, so they stay valid for the whole run.
std::span<const std::string_view> chartPeriods() { return kPeriods; }
std::span<const std::string_view> chartIndicators() { return kIndicators; }
std::span<const std::string_view> chartColours() { return kColours; }
std::span<const int> chartLineSizes() { return kLineSizes; }

// Returns the menu's own spelling: "#b87cff" gives "#B87CFF".
std::optional<std::string> canonicalChartColour(std::string_view colour) {
  for (std::string_view known : kColours) {
    if (sameLetters(known, colour)) return std::string(known);
  }
  return std::nullopt;
}

bool isChartDrawing(const nlohmann::json& drawing) {
  return textAt(drawing, "id").has_value() && textAt(drawing, "name").has_value() &&
         arrayAt(drawing, "points") != nullptr;
}

ChartSettings ChartStore::settings() const {
  ChartSettings out;
  // A stored value that is not an array, such as {"0":"MA"}, gives no indicators.
  out.indicators = indicatorList(store_.readJson(chartKeys::kIndicators, nlohmann::json::array()));
  out.autoDraw = store_.readFlag(chartKeys::kAutoDraw);
  std::optional<std::string> colour = store_.get(chartKeys::kDrawColor);
  // A missing key becomes "", which matches no colour, so the result is the first colour.
  out.drawColor = canonicalChartColour(colour.value_or("")).value_or(std::string(kColours.front()));
  out.lineSize = lineSizeFrom(store_.get(chartKeys::kLineSize));
  return out;
}

// Writes the values as given and checks none of them. Indicators are stored as JSON array text,
// the flag through writeFlag and the width as decimal text.
Status ChartStore::save(const ChartSettingsChange& change) {
  if (change.indicators) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& id : *change.indicators) list.push_back(id);
    QUILLON_TRY(store_.set(chartKeys::kIndicators, dumpJson(list)));
  }
  if (change.autoDraw) QUILLON_TRY(store_.writeFlag(chartKeys::kAutoDraw, *change.autoDraw));
  if (change.drawColor) QUILLON_TRY(store_.set(chartKeys::kDrawColor, *change.drawColor));
  if (change.lineSize) QUILLON_TRY(store_.set(chartKeys::kLineSize, std::to_string(*change.lineSize)));
  return okStatus();
}

nlohmann::json ChartStore::drawings(const std::string& symbol, const std::string& period) const {
  nlohmann::json out = nlohmann::json::array();
  const nlohmann::json all = store_.readJson(chartKeys::kDrawings, nlohmann::json::object());
  // A null result covers both a missing key and a value that is not an array, such as "x"; both
  // give an empty list.
  const nlohmann::json* list = arrayAt(all, drawingsKey(symbol, period));
  if (list == nullptr) return out;
  for (const nlohmann::json& drawing : *list) {
    if (isChartDrawing(drawing)) out.push_back(drawing);
  }
  return out;
}

Status ChartStore::setDrawings(const std::string& symbol, const std::string& period, const nlohmann::json& drawings) {
  nlohmann::json all = store_.readJson(chartKeys::kDrawings, nlohmann::json::object());
  // A parsed value that is not an object, such as [1,2] or a string, is replaced by an empty
  // object, so saving one list drops it.
  if (!all.is_object()) all = nlohmann::json::object();
  // The list is stored exactly as given; records are only filtered when drawings() reads them.
  all[drawingsKey(symbol, period)] = drawings;
  return store_.set(chartKeys::kDrawings, dumpJson(all));
}

}  // namespace quillon
