/*
 * Checks PriceChange. A table of favourite codes and price sequences is compared with the
 * snapshot's code, label, star, price text, change text and direction. Two more tests check that a
 * card with no price has null texts, and that setting the same favourite keeps the base while a
 * new one clears it.
 */
#include "core/market/price_change.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillon {
namespace {

struct PriceCase {
  const char* name;
  std::string favourite;
  std::vector<double> prices;
  std::string code, label;
  bool starred;
  std::string priceText, changeText;
  bool up;
};

// Each case gives the favourite, the prices fed in and the expected snapshot fields. The unknown
// code and the empty code show the row the object falls back to and whether it is starred.
TEST(PriceChange, FormatsPriceAndChangeBySymbol) {
  const PriceCase cases[] = {
      {"Boom 1000 at 2 decimals",
       "BOOM1000",
       {10234.5},
       "BOOM1000",
       "Boom 1000",
       true,
       "10234.50",
       "+0.00 (+0.00%)",
       true},
      {"Boom 500 at 3 decimals",
       "BOOM500",
       {5012.3456, 5013.3456},
       "BOOM500",
       "Boom 500",
       true,
       "5013.346",
       "+1.00 (+0.02%)",
       true},
      {"a fall reads down",
       "CRASH500",
       {200.0, 198.0},
       "CRASH500",
       "Crash 500",
       true,
       "198.000",
       "-2.00 (-1.00%)",
       false},
      {"unknown code shows Boom 500 unstarred",
       "XYZ",
       {100.0},
       "BOOM500",
       "Boom 500",
       false,
       "100.000",
       "+0.00 (+0.00%)",
       true},
      {"empty code is the default", "", {1.5}, "BOOM500", "Boom 500", true, "1.500", "+0.00 (+0.00%)", true},
  };
  for (const PriceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each case, so no base carries over from the case before.
    PriceChange change;
    change.setFavourite(c.favourite);
    for (double p : c.prices) change.price(p);
    nlohmann::json s = change.snapshot();
    EXPECT_EQ(s["code"], c.code);
    EXPECT_EQ(s["label"], c.label);
    EXPECT_EQ(s["starred"], c.starred);
    EXPECT_EQ(s["priceText"], c.priceText);
    EXPECT_EQ(s["changeText"], c.changeText);
    EXPECT_EQ(s["up"], c.up);
  }
}

// With no price yet, both texts are null.
TEST(PriceChange, NoPriceYetHasNoTexts) {
  PriceChange change;
  nlohmann::json s = change.snapshot();
  EXPECT_TRUE(s["priceText"].is_null());
  EXPECT_TRUE(s["changeText"].is_null());
}

// The base stays at 100, so 120 reads as +20 (+20%). CRASH1000 starts afresh, so 50 to 55 reads as
// +5 (+10%).
TEST(PriceChange, NewFavouriteResetsTheBaseAndTheSameOneKeepsIt) {
  PriceChange change;
  change.setFavourite("BOOM1000");
  change.price(100);
  change.price(110);
  EXPECT_FALSE(change.setFavourite("BOOM1000"));
  change.price(120);
  EXPECT_EQ(change.snapshot()["changeText"], "+20.00 (+20.00%)");

  EXPECT_TRUE(change.setFavourite("CRASH1000"));
  EXPECT_TRUE(change.snapshot()["priceText"].is_null());
  change.price(50);
  change.price(55);
  EXPECT_EQ(change.snapshot()["changeText"], "+5.00 (+10.00%)");
}

}  // namespace
}  // namespace quillon
