// The chart view's bridge methods over the ChartStore. The page owns what a drawing
// means; the core keeps the records so that they survive restarts.
//   chart.settings → {indicators, autoDraw, drawColor, lineSize}
//   chart.setSettings {indicators?, autoDraw?, drawColor?, lineSize?} → the settings after the change
//   chart.drawings {symbol, period} → [ChartDrawing]
//   chart.setDrawings {symbol, period, drawings} → null
// Every bad input (an unknown symbol or period, a value outside its list, a drawing
// that is not an object with a text `id`, a text `name` and an array `points`)
// answers "InvalidArgs" and writes nothing. Main thread only.
#pragma once

#include "core/app/bridge_methods.h"
#include "core/market/chart_store.h"

namespace quillon {

void addChartMethods(BridgeMethods& methods, ChartStore& store);

}  // namespace quillon
