/*
 * Table-driven checks that number reading treats JSON numbers and decimal text alike, and that
 * shortestNumber and toFixed produce JavaScript's text, including layout thresholds and
 * binary-rounding cases.
 */
#include "core/util/numbers.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillon {
namespace {

TEST(Numbers, ReadsNumbersAndDecimalTextAlike) {
  using nlohmann::json;
  struct Case {
    json value;
    std::optional<double> read;
  };
  // Text is trimmed and may carry a sign or an exponent; trailing junk, empty text, "inf", null,
  // booleans and arrays read as nothing.
  const Case cases[] = {
      {json(12.5), 12.5},
      {json("12.5"), 12.5},
      {json(" 7 "), 7.0},
      {json("-0.25"), -0.25},
      {json("1e3"), 1000.0},
      {json("+3"), 3.0},
      {json(3), 3.0},
      {json(""), std::nullopt},
      {json("12abc"), std::nullopt},
      {json("abc"), std::nullopt},
      {json(nullptr), std::nullopt},
      {json(true), std::nullopt},
      {json("inf"), std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(readNumber(c.value), c.read) << c.value.dump();
}

TEST(Numbers, ShortestTextFollowsJavaScript) {
  struct Case {
    double value;
    const char* text;
  };
  // The cases straddle the layout thresholds: 1e21 and 1e-7 switch to exponent form, while
  // 123456789012345680000 and 0.000001 do not.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5800.123, "5800.123"},
      {1e21, "1e+21"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e-7, "1e-7"},
      {0.000001, "0.000001"},
      {1.5e-7, "1.5e-7"},
      {2e22, "2e+22"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(shortestNumber(c.value), c.text) << c.text;
}

TEST(Numbers, ToFixedRoundsTheExactBinaryValueHalfUp) {
  struct Case {
    double value;
    int digits;
    const char* text;
  };
  // 1.45 is stored slightly below 1.45, so one decimal gives "1.4"; 99.995 carries into a new
  // integer digit.
  const Case cases[] = {
      {1.005, 2, "1.00"},  // 1.005 is just under 1.005 in binary
      {0.125, 2, "0.13"},  // an exact tie goes up
      {2.5, 0, "3"},        {1.45, 1, "1.4"}, {99.995, 2, "100.00"},      {-1.5, 2, "-1.50"},
      {-0.001, 2, "-0.00"}, {0, 3, "0.000"},  {1234.5678, 3, "1234.568"},
  };
  for (const Case& c : cases) EXPECT_EQ(toFixed(c.value, c.digits), c.text) << c.text;
}

}  // namespace
}  // namespace quillon
