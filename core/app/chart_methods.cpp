/*
 * Registers four chart.* methods over a ChartStore. The two reads check the symbol and period and
 * answer from the store. The two writes first parse the whole request into plain values (a
 * ChartPlace, a ChartSettingsChange, a checked drawings array) and call the store only once all of
 * it is valid, so a bad member leaves the store unwritten. A settings change answers with the
 * store's settings read back after the save, so the page sees every member, changed or not.
 */
#include "core/app/chart_methods.h"

#include <algorithm>

#include "core/market/symbol_catalogue.h"

namespace quillon {
namespace {

Task<nlohmann::json> failed(const Error& error) { return readyTask<nlohmann::json>(error); }
Error invalid(const std::string& message) { return Error::make("InvalidArgs", message); }

// The settings object the page reads, with four members.
nlohmann::json settingsJson(const ChartSettings& settings) {
  return {{"indicators", settings.indicators},
          {"autoDraw", settings.autoDraw},
          {"drawColor", settings.drawColor},
          {"lineSize", settings.lineSize}};
}

struct ChartPlace {
  std::string symbol;
  std::string period;
};

// The symbol must be found by findSymbol, and the period must be in chartPeriods().
Result<ChartPlace> placeArgs(const nlohmann::json& params) {
  auto symbol = textArg(params, "symbol");
  if (!symbol) return symbol.error();
  if (!findSymbol(symbol.value())) return invalid("argument `symbol` must be a symbol of the catalogue");
  auto period = textArg(params, "period");
  if (!period) return period.error();
  auto periods = chartPeriods();
  if (std::find(periods.begin(), periods.end(), period.value()) == periods.end()) {
    return invalid("argument `period` must be one of 1m, 5m, 15m, 1h");
  }
  return ChartPlace{symbol.value(), period.value()};
}

// A non-array fails, and each item must be text naming a known indicator. Repeats are dropped and
// the first order is kept: ["RSI","MA","RSI"] becomes ["RSI","MA"]. An empty array is allowed and
// clears the list.
Result<std::vector<std::string>> indicatorsArg(const nlohmann::json& list) {
  if (!list.is_array()) return invalid("argument `indicators` must be an array of indicator ids");
  std::vector<std::string> out;
  auto known = chartIndicators();
  for (const nlohmann::json& item : list) {
    std::optional<std::string> id = asText(item);
    if (!id || std::find(known.begin(), known.end(), *id) == known.end()) {
      return invalid("argument `indicators` must hold only MA, EMA, BOLL, RSI or MACD");
    }
    if (std::find(out.begin(), out.end(), *id) == out.end()) out.push_back(*id);
  }
  return out;
}

// Reads every present member before anything is written.
Result<ChartSettingsChange> settingsChange(const nlohmann::json& params) {
  ChartSettingsChange change;
  // A null member counts as absent, so that setting stays unchanged.
  if (const nlohmann::json* list = memberAt(params, "indicators"); list != nullptr && !list->is_null()) {
    auto indicators = indicatorsArg(*list);
    if (!indicators) return indicators.error();
    change.indicators = indicators.value();
  }
  if (const nlohmann::json* flag = memberAt(params, "autoDraw"); flag != nullptr && !flag->is_null()) {
    auto autoDraw = boolArg(params, "autoDraw");
    if (!autoDraw) return autoDraw.error();
    change.autoDraw = autoDraw.value();
  }
  if (const nlohmann::json* colour = memberAt(params, "drawColor"); colour != nullptr && !colour->is_null()) {
    // A colour that is not text takes the same lookup as an unknown one; the canonical form is
    // stored, so "#ff7cd1" becomes "#FF7CD1".
    std::optional<std::string> canonical = canonicalChartColour(asText(*colour).value_or(""));
    if (!canonical) return invalid("argument `drawColor` must be one of the seven drawing colours");
    change.drawColor = *canonical;
  }
  if (const nlohmann::json* size = memberAt(params, "lineSize"); size != nullptr && !size->is_null()) {
    // asInt rejects 2.5 and "2", and the value must also be in chartLineSizes(), so the cast only
    // ever sees a listed size.
    std::optional<int64_t> value = asInt(*size);
    auto sizes = chartLineSizes();
    if (!value || std::find(sizes.begin(), sizes.end(), *value) == sizes.end()) {
      return invalid("argument `lineSize` must be 1, 2, 3 or 4");
    }
    change.lineSize = static_cast<int>(*value);
  }
  return change;
}

}  // namespace

void addChartMethods(BridgeMethods& methods, ChartStore& store) {
  methods.add("chart.settings", [&store](const nlohmann::json&) { return readyTask(settingsJson(store.settings())); });

  methods.add("chart.setSettings", [&store](const nlohmann::json& params) {
    auto change = settingsChange(params);
    if (!change) return failed(change.error());
    // A failed save is passed back as the answer.
    Status saved = store.save(change.value());
    if (!saved) return failed(saved.error());
    return readyTask(settingsJson(store.settings()));
  });

  methods.add("chart.drawings", [&store](const nlohmann::json& params) {
    auto place = placeArgs(params);
    if (!place) return failed(place.error());
    return readyTask(store.drawings(place.value().symbol, place.value().period));
  });

  methods.add("chart.setDrawings", [&store](const nlohmann::json& params) {
    auto place = placeArgs(params);
    if (!place) return failed(place.error());
    // A missing or non-array drawings member fails here.
    const nlohmann::json* drawings = arrayAt(params, "drawings");
    if (drawings == nullptr) return failed(invalid("argument `drawings` must be an array"));
    // Every drawing is checked before setDrawings, so one bad item leaves the stored list as it
    // was.
    for (const nlohmann::json& drawing : *drawings) {
      if (!isChartDrawing(drawing)) {
        return failed(
            invalid("argument `drawings` must hold objects with a text `id`, a text `name` and an "
                    "array `points`"));
      }
    }
    // Stores the given list under this symbol and period; other periods are kept apart.
    Status saved = store.setDrawings(place.value().symbol, place.value().period, *drawings);
    if (!saved) return failed(saved.error());
    return readyTask(nlohmann::json(nullptr));
  });
}

}  // namespace quillon
