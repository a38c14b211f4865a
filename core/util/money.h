// Money and price roundings. They work on the double value, as the trading rules
// are defined: multiply, round to an integer, divide, each step in double
// precision. The result may differ by a cent from decimal arithmetic on purpose
// (0.10 × 5800 ÷ 500 lies just under 1.16, so it floors to 1.15).
#pragma once

#include <string>

namespace quillon {

/** The nearest integer, halves toward positive infinity (JavaScript's Math.round). */
double roundHalfUp(double value);

double roundCents(double value);  // × 100, round half up, ÷ 100
double floorCents(double value);  // × 100, round down, ÷ 100
double ceilCents(double value);   // × 100, round up, ÷ 100

/** "$12.50", "-$3.05": a minus sign when negative, "$" and two decimals. */
std::string formatMoney(double value);
/** Like formatMoney, but any negative amount keeps its minus, even one that rounds to zero (-0.004 → "-$0.00"). */
std::string formatMoneyKeepingMinus(double value);

}  // namespace quillon
