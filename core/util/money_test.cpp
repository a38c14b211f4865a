/*
 * Pins the double-based cent roundings, including cases where binary error moves the result by a
 * cent, and how the two money formats treat signs.
 */
#include "core/util/money.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(Money, RoundingsWorkOnTheDoubleValue) {
  EXPECT_EQ(floorCents(0.10 * 5800 / 500), 1.15);  // the double lies just under 1.16
  EXPECT_EQ(floorCents(0.01 * 5800 / 100), 0.57);  // 0.58 times 100 lies just under 58
  // 1/58 is about 0.01724; times 100 it is 1.724, ceiling 2, so 0.02.
  EXPECT_EQ(ceilCents(1.00 * 100 / 5800), 0.02);
  // 58 / 0.9 is about 64.444; times 100 it is 6444.4, ceiling 6445, so 64.45.
  EXPECT_EQ(ceilCents(11.60 * 5 / 0.9), 64.45);
  EXPECT_EQ(roundCents(1.005), 1.0);  // 100.49999999999999 before rounding
  EXPECT_EQ(roundCents(0.125), 0.13);
  // -12.5 has floor -13 and fraction 0.5, so it rounds up to -12.
  EXPECT_EQ(roundCents(-0.125), -0.12);  // halves go toward positive infinity
  EXPECT_EQ(roundHalfUp(-2.5), -2);
  EXPECT_EQ(roundHalfUp(2.5), 3);
  // This is the largest double below 0.5, and its fraction is under a half, so it rounds to 0;
  // adding 0.5 and then flooring would give 1.
  EXPECT_EQ(roundHalfUp(0.49999999999999994), 0);
}

TEST(Money, FormatsWithSignDollarAndTwoDecimals) {
  EXPECT_EQ(formatMoney(12.5), "$12.50");
  EXPECT_EQ(formatMoney(-3.05), "-$3.05");
  EXPECT_EQ(formatMoney(0), "$0.00");
  // The rounded digits are "0.00", so formatMoney drops the minus.
  EXPECT_EQ(formatMoney(-0.001), "$0.00");
  EXPECT_EQ(formatMoney(1234.567), "$1234.57");
}

TEST(Money, KeepingMinusMarksEveryNegativeAmount) {
  EXPECT_EQ(formatMoneyKeepingMinus(-0.004), "-$0.00");
  EXPECT_EQ(formatMoneyKeepingMinus(-3.5), "-$3.50");
  EXPECT_EQ(formatMoneyKeepingMinus(0), "$0.00");
  EXPECT_EQ(formatMoneyKeepingMinus(12), "$12.00");
}

}  // namespace
}  // namespace quillon
