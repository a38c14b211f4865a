// How the page's script engine collects its garbage, set for the web processes before
// WebKit starts any.
//
// JavaScriptCore collects young objects often and the whole heap only when its own
// measure says so; with a page that keeps re-rendering (a price or a candle a second),
// every young collection promotes what is still referenced at that moment, and that
// measure grows with each one, so the old space filled with garbage and was never
// collected. Measured on the Dashboard with twelve streams (bench/run resources and a
// JSC_logGC trace): no full collection in seven minutes, the heap after each collection
// growing 7 → 92 MiB, the web process's PSS 124 → 240 MiB and still rising by ≈ 11 MiB a
// minute after a burst of ticks. With every collection a full one, the live heap stays
// near 7 MiB, a collection takes ≈ 3 ms, and the web process held 144 MiB after the same
// burst, flat afterwards. The price: ≈ 0.4 % of a core more for the web process on the
// Dashboard at market speed (≈ 4.2 % against ≈ 3.8 %).
//
// JavaScriptCore reads its options from JSC_* variables of the environment the web
// process inherits; one already set (for a trace or an experiment) is left as it is.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon {

/** The variables to set: name and value, for those not set already (`current` reads one). */
std::vector<std::pair<std::string, std::string>> scriptHeapSettings(
    const std::function<std::optional<std::string>(const std::string&)>& current);

/** Sets them in this process's environment; call before any thread or web process starts. */
void applyScriptHeapPolicy();

}  // namespace quillon
