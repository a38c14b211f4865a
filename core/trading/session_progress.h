// The session progress bar's figures for a symbol's running session: how the track
// splits between the loss limit and the profit target, where the marker of the
// combined profit sits, and the three labels under the track. Pure functions; the
// page only draws what they answer.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillon {

inline constexpr double kProgressMarkerMin = 2;
inline constexpr double kProgressMarkerMax = 98;

struct SessionProgress {
  double lossShare = 0;       // percent of the track left of the start point
  double profitShare = 0;     // the rest
  double marker = 0;          // percent from the left, kept within 2 … 98
  bool up = true;             // combined ≥ 0
  std::string lossLabel;      // "-$20.00"
  std::string combinedLabel;  // "-$5.00"
  std::string targetLabel;    // "+$10.00", or "no target"

  nlohmann::json toJson() const;
};

/** The bar for `combined` (already in cents); none when both target and limit are 0 or less. */
std::optional<SessionProgress> sessionProgress(double combined, double target, double limit);

}  // namespace quillon
