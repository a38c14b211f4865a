/*
 * Works out the session progress bar from the combined profit, the target and the loss limit, and
 * serializes the result for the page. The track split and the marker are both percents of target
 * plus limit.
 */
#include "core/trading/session_progress.h"

#include <algorithm>

#include "core/util/money.h"

namespace quillon {

nlohmann::json SessionProgress::toJson() const {
  return {{"lossShare", lossShare}, {"profitShare", profitShare},     {"marker", marker},          {"up", up},
          {"lossLabel", lossLabel}, {"combinedLabel", combinedLabel}, {"targetLabel", targetLabel}};
}

std::optional<SessionProgress> sessionProgress(double combined, double target, double limit) {
  if (target <= 0 && limit <= 0) return std::nullopt;
  double range = target + limit;
  if (range == 0) range = 1;
  SessionProgress bar;
  // Example: target 10, limit 20, combined −5 gives range 30, lossShare 66.67, profitShare 33.33
  // and marker 66.67 − 16.67 = 50. When target + limit is 0 (for example target 5, limit −5), the
  // range becomes 1 so nothing is divided by zero.
  bar.lossShare = limit / range * 100;
  bar.profitShare = 100 - bar.lossShare;
  bar.marker = std::clamp(limit / range * 100 + combined / range * 100, kProgressMarkerMin, kProgressMarkerMax);
  bar.up = combined >= 0;
  bar.lossLabel = "-" + formatMoney(limit);
  bar.combinedLabel = formatMoney(combined);
  bar.targetLabel = target == 0 ? "no target" : "+" + formatMoney(target);
  return bar;
}

}  // namespace quillon
