/*
 * Rounds amounts to cents in plain double arithmetic with halves going up, and formats them as
 * dollar text through toFixed.
 */
#include "core/util/money.h"

#include <cmath>

#include "core/util/numbers.h"

namespace quillon {

double roundHalfUp(double value) {
  // NaN and infinities pass through unchanged.
  if (!std::isfinite(value)) return value;
  // floor, not truncation, so negatives round correctly: -2.5 has floor -3 and fraction 0.5,
  // giving -2.
  double lower = std::floor(value);
  // value - floor(value) is exact, so the comparison sees the true fraction.
  return value - lower >= 0.5 ? lower + 1 : lower;
}

double roundCents(double value) { return roundHalfUp(value * 100) / 100; }
// Floors after scaling, so a product that lies just under a whole cent loses that cent.
double floorCents(double value) { return std::floor(value * 100) / 100; }
double ceilCents(double value) { return std::ceil(value * 100) / 100; }

std::string formatMoney(double value) {
  std::string digits = toFixed(std::fabs(value), 2);
  // The sign is dropped when the rounded digits are all zero, so -0.001 prints "$0.00".
  return (value < 0 && digits != "0.00" ? "-$" : "$") + digits;
}

// Goes by the raw sign, not the rounded digits.
std::string formatMoneyKeepingMinus(double value) { return (value < 0 ? "-$" : "$") + toFixed(std::fabs(value), 2); }

}  // namespace quillon
