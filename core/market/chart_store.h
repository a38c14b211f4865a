// ChartStore keeps the chart view's persistent settings in the local store: the
// drawings per symbol and period, the enabled indicators, auto-draw, the drawing
// colour and the line width. Every value is read with its parse rule (a value that
// does not parse reads as its default) and written whole. The page owns what a
// drawing record means; the store only checks its outline (a text `id`, a text
// `name`, an array `points`) and keeps it so that drawings survive restarts.
//
// Owned by whoever registers the chart methods (ClientCore); main thread only.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/result.h"
#include "core/store/local_store.h"

namespace quillon {

struct ChartSettings {
  std::vector<std::string> indicators;  // enabled ids in the order of enabling
  bool autoDraw = false;
  std::string drawColor;  // one of chartColours()
  int lineSize = 1;       // one of chartLineSizes()
  bool operator==(const ChartSettings&) const = default;
};

/** A change of some settings; absent members stay as they are. */
struct ChartSettingsChange {
  std::optional<std::vector<std::string>> indicators;
  std::optional<bool> autoDraw;
  std::optional<std::string> drawColor;
  std::optional<int> lineSize;
};

/** The chart view's periods: "1m" "5m" "15m" "1h". */
std::span<const std::string_view> chartPeriods();
/** The kit's indicators the view offers: "MA" "EMA" "BOLL" "RSI" "MACD". */
std::span<const std::string_view> chartIndicators();
/** The drawing colours in menu order; the first is the default. */
std::span<const std::string_view> chartColours();
/** The line widths in pixels: 1 to 4. */
std::span<const int> chartLineSizes();
/** The colour as written in chartColours() when it is one of them (any letter case). */
std::optional<std::string> canonicalChartColour(std::string_view colour);
/** Whether a value has the outline of a stored drawing: an object with text `id`, text `name`, array `points`. */
bool isChartDrawing(const nlohmann::json& drawing);

namespace chartKeys {
inline constexpr const char* kDrawings = "quillon_chart_drawings";
inline constexpr const char* kIndicators = "quillon_chart_indicators";
inline constexpr const char* kAutoDraw = "quillon_chart_autodraw";
inline constexpr const char* kDrawColor = "quillon_chart_draw_color";
inline constexpr const char* kLineSize = "quillon_chart_line_size";
}  // namespace chartKeys

class ChartStore {
 public:
  explicit ChartStore(KeyValueStore& store) : store_(store) {}

  ChartSettings settings() const;
  /** Writes each present member; the caller has checked the values. */
  Status save(const ChartSettingsChange& change);

  /** The drawings stored under "SYMBOL:period", in drawing order; records without the outline are left out. */
  nlohmann::json drawings(const std::string& symbol, const std::string& period) const;
  /** Replaces the list under "SYMBOL:period" and keeps every other key (a stored value that is not an object is
   * started afresh). */
  Status setDrawings(const std::string& symbol, const std::string& period, const nlohmann::json& drawings);

 private:
  KeyValueStore& store_;
};

}  // namespace quillon
