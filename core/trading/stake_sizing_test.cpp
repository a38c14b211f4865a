/*
 * Checks stake sizing with exact values at a price of 5800, multipliers ×100 to ×500 and five
 * trades. The tests cover the worked sizing cases and their refusal messages, rounding on the
 * double value, the validation order and the search boundaries. They also cover the rounded
 * suggestions and stop loss, bounds parsed from broker messages, and the breakdown lines. Most
 * money results are compared with EXPECT_EQ, so each expected number must be the exact double the
 * code produces.
 */
#include "core/trading/stake_sizing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/util/money.h"

namespace quillon {
namespace {

// Ascending here; one test passes the same values unsorted.
const std::vector<double> kMultipliers = {100, 200, 300, 400, 500};

// Every request uses a price of 5800, 5 trades and the default 0.9 balance cap.
SizingRequest request(double lots, double balance, double minStake = 0, std::optional<double> maxStake = {}) {
  SizingRequest r;
  r.lots = lots;
  r.price = 5800;
  r.allowedMultipliers = kMultipliers;
  r.tradeCount = 5;
  r.usableBalance = balance;
  r.minStake = minStake;
  r.maxStake = maxStake;
  return r;
}

TEST(StakeSizing, TheWorkedExamples) {
  struct Case {
    const char* name;
    SizingRequest request;
    bool ok;
    double stake, multiplier, exposure;
    bool steppedUp;
    std::string error;
  };
  // Worked numbers: 0.10 lots give 5.80 at ×100 and 29.00 in all. At a balance of 60 the budget is
  // 54, and even ×500 exposes 58. 0.01 lots give a 0.58 stake, below 1.00. A 2.00 maximum skips
  // 5.80 and 2.90 and takes 1.93 at ×300.
  const Case cases[] = {
      {"0.10 lots fit at ×100", request(0.10, 1000), true, 5.80, 100, 29.00, false, ""},
      {"1.00 lots step up to ×400", request(1.00, 100), true, 14.50, 400, 72.50, true, ""},
      {"1.00 lots do not fit 60", request(1.00, 60), false, 0, 0, 0, false, "insufficient_balance"},
      {"0.01 lots under the minimum", request(0.01, 1000, 1.00), false, 0, 0, 0, false, "below_min_stake"},
      {"0.03 lots fit the whole balance", request(0.03, 9, 1.00), true, 1.74, 100, 8.70, false, ""},
      {"0.10 lots under a maximum of 2.00", request(0.10, 1000, 0, 2.00), true, 1.93, 300, 9.65, true, ""},
  };
  for (const Case& c : cases) {
    SizingResult r = sizeStakeForLots(c.request);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    // Refusals only have their error checked in this loop; their extra fields are checked below.
    if (!c.ok) continue;
    EXPECT_EQ(r.stake, c.stake) << c.name;
    EXPECT_EQ(r.multiplier, c.multiplier) << c.name;
    EXPECT_EQ(r.totalExposure, c.exposure) << c.name;
    EXPECT_EQ(r.steppedUp, c.steppedUp) << c.name;
    // The lowest multiplier is the front of the sorted list, whichever multiplier the case picked.
    EXPECT_EQ(r.lowestMultiplier, 100) << c.name;
  }
  SizingResult first = sizeStakeForLots(request(0.10, 1000));
  // 5.80 × 100 ÷ 5800 = 0.10 per point, and 5.80 ÷ 0.10 = 58 points.
  EXPECT_DOUBLE_EQ(first.dollarsPerPoint, 0.10);
  EXPECT_DOUBLE_EQ(first.survivalPoints, 58);

  SizingResult poor = sizeStakeForLots(request(1.00, 60));
  // 11.60 × 5 ÷ 0.9 ≈ 64.444, rounded up to cents; the message prints lots and trades in their
  // shortest form.
  EXPECT_EQ(poor.minBalanceNeeded, 64.45);
  EXPECT_EQ(poor.message, "Balance too low for 1 lots x 5 trades - need at least $64.45");

  SizingResult small = sizeStakeForLots(request(0.01, 1000, 1.00));
  // 1.00 × 100 ÷ 5800 ≈ 0.0172, rounded up to 0.02.
  EXPECT_EQ(small.minLots, 0.02);
  EXPECT_EQ(small.message,
            "This lot size needs a stake of at least $1.00 per trade on this symbol. Increase lots to at least 0.02 "
            "or reduce the number of trades.");

  // The third example uses more than 90 % of the balance after the second search.
  EXPECT_GT(sizeStakeForLots(request(0.03, 9, 1.00)).totalExposure, 9 * 0.9);
}

TEST(StakeSizing, RoundingsFollowTheDoubleValue) {
  // The exact quotient is 1.16, but the double computed here lies just below it, so flooring to
  // cents gives 1.15.
  EXPECT_EQ(floorCents(0.10 * 5800 / 500), 1.15);
  SizingRequest r = request(0.10, 1000);
  r.allowedMultipliers = {500};
  EXPECT_EQ(sizeStakeForLots(r).stake, 1.15);
  EXPECT_EQ(sizeStakeForLots(r).steppedUp, false);  // a single multiplier is never stepped up
}

TEST(StakeSizing, InvalidInputIsCheckedInOrder) {
  struct Case {
    double lots, price, trades;
    std::vector<double> multipliers;
    const char* message;
  };
  // Each case is invalid in its first checked field and possibly in later ones too. The message
  // must name the first, and NaN fails the same way as zero.
  const Case cases[] = {
      {0, 0, 0, {}, "Lots must be greater than 0"},
      {-1, 5800, 5, kMultipliers, "Lots must be greater than 0"},
      {std::nan(""), 5800, 5, kMultipliers, "Lots must be greater than 0"},
      {0.1, 0, 0, {}, "No live price yet"},
      {0.1, std::nan(""), 5, kMultipliers, "No live price yet"},
      {0.1, 5800, 0, {}, "Number of trades must be greater than 0"},
      {0.1, 5800, 5, {}, "No multipliers available for this symbol"},
  };
  for (const Case& c : cases) {
    SizingRequest r;
    r.lots = c.lots;
    r.price = c.price;
    r.tradeCount = c.trades;
    r.allowedMultipliers = c.multipliers;
    r.usableBalance = 1000;
    SizingResult result = sizeStakeForLots(r);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "invalid_input");
    EXPECT_EQ(result.message, c.message);
  }
}

TEST(StakeSizing, BoundariesOfTheSearch) {
  SizingRequest unsorted = request(1.00, 100);
  unsorted.allowedMultipliers = {500, 100, 400, 300, 200};
  // Because sizing sorts a copy, an unsorted list gives the same JSON.
  EXPECT_EQ(sizeStakeForLots(unsorted).toJson(), sizeStakeForLots(request(1.00, 100)).toJson());

  // Exposure exactly equal to the budget fits: 5 × 5.80 = 29.00 with a budget of 29.00.
  SizingRequest exact = request(0.10, 29.00);
  // A cap of 1 makes the budget the whole 29.00.
  exact.balanceUsageCap = 1;
  EXPECT_EQ(sizeStakeForLots(exact).multiplier, 100);

  // A stake equal to the minimum is accepted; one cent below is blocked.
  EXPECT_TRUE(sizeStakeForLots(request(0.10, 1000, 5.80)).ok);
  // At ×100 the 5.80 stake fits the budget, so the search stops there. A 5.81 minimum then blocks
  // it instead of trying ×200.
  EXPECT_EQ(sizeStakeForLots(request(0.10, 1000, 5.81)).error, "below_min_stake");

  // A maximum below every stake: insufficient balance, from the highest multiplier.
  SizingResult capped = sizeStakeForLots(request(1.00, 1000, 0, 1.00));
  EXPECT_EQ(capped.error, "insufficient_balance");
  // No stake gets under the 1.00 maximum (58 down to 11.60), and the needed balance still comes
  // from the ×500 stake of 11.60.
  EXPECT_EQ(capped.minBalanceNeeded, ceilCents(11.60 * 5 / 0.9));

  // A budget of 8.10 is 90 % of 9. At ×100 the exposure is 8.70, and ×200 fits with a stake of
  // 0.87, below the 1.00 minimum.
  FitResult fit = findFittingMultiplier(kMultipliers, 5800, 0.03, 5, 8.10, 1.00, std::nullopt);
  EXPECT_FALSE(fit.fitFound);
  EXPECT_TRUE(fit.blockedByMinStake);
}

TEST(StakeSizing, SuggestionsStopLossAndRoom) {
  struct Case {
    double total, target, loss;
  };
  // 0.4 × 29 = 11.6 and 0.6 × 29 = 17.4 round on 0.5 steps; 23.2 and 34.8 round on steps of 1; 116
  // and 174 round on steps of 5.
  for (const Case& c : {Case{29.00, 11.50, 17.50}, Case{58.00, 23.00, 35.00}, Case{290.00, 115.00, 175.00}}) {
    EXPECT_EQ(suggestedSessionTarget(c.total), c.target) << c.total;
    EXPECT_EQ(suggestedLossLimit(c.total), c.loss) << c.total;
  }
  EXPECT_EQ(niceRound(19.99), 20.0);  // step 0.5: 39.98 → 40 × 0.5
  // 19.7 ÷ 0.5 = 39.4, which rounds to 39 and gives 19.5.
  EXPECT_EQ(niceRound(19.7), 19.5);
  EXPECT_EQ(niceRound(20.4), 20.0);  // step 1
  EXPECT_EQ(niceRound(0), 0.0);
  EXPECT_EQ(niceRound(-3), 0.0);
  EXPECT_EQ(suggestedLossLimit(0.5), 0.5);  // never above the total stake (0.3 rounds to 0.5)

  // 10 ÷ 3 rounds to 3.33, and a zero count divides by 1.
  EXPECT_EQ(derivedStopLoss(10, 3), 3.33);
  EXPECT_EQ(derivedStopLoss(10, 0), 10.0);
  // 10 ÷ 5 = 2.00, which is below the 5.80 stake.
  EXPECT_EQ(usablePerTradeStopLoss(10, 5, 5.80), std::optional<double>(2.00));
  EXPECT_FALSE(usablePerTradeStopLoss(29, 5, 5.80).has_value());    // equal to the stake
  EXPECT_FALSE(usablePerTradeStopLoss(0.02, 5, 5.80).has_value());  // rounds to 0.00 each
  // 0.05 ÷ 5 = 0.01, exactly the smallest usable amount.
  EXPECT_EQ(usablePerTradeStopLoss(0.05, 5, 5.80), std::optional<double>(0.01));

  // At 0.10 per point, 5.80 allows 58 points.
  EXPECT_DOUBLE_EQ(roomInPoints(5.80, dollarsPerPoint(5.80, 100, 5800)), 58);
  EXPECT_EQ(roomInPoints(1, 0), 0);
  EXPECT_EQ(dollarsPerPoint(1, 100, 0), 0);
}

TEST(StakeSizing, StakeBoundsFromBrokerMessages) {
  // The "$" is skipped and the trailing sentence point is dropped.
  auto min = parseStakeBound(std::string("Stake must be higher than $0.35."));
  ASSERT_TRUE(min && min->min);
  EXPECT_EQ(*min->min, 0.35);
  EXPECT_FALSE(min->max.has_value());
  // Matching ignores case.
  auto max = parseStakeBound(std::string("Enter an amount LOWER THAN 2000"));
  ASSERT_TRUE(max && max->max);
  EXPECT_EQ(*max->max, 2000);
  // "higher than" wins even though "lower than" comes first in the text.
  auto both = parseStakeBound(std::string("lower than 50 and higher than 1.5"));
  ASSERT_TRUE(both && both->min);
  EXPECT_EQ(*both->min, 1.5);
  EXPECT_FALSE(both->max.has_value());
  EXPECT_FALSE(parseStakeBound(std::string("Something else went wrong")).has_value());
  EXPECT_FALSE(parseStakeBound(std::nullopt).has_value());
}

TEST(StakeSizing, BreakdownLines) {
  // A 400 multiplier against a lowest of 100 adds the stepped-up note, and a loss limit above 0
  // adds the stop loss line, for six lines in all.
  BreakdownInput in;
  in.symbolLabel = "Crash 1000";
  in.lots = 1;
  in.price = 5800;
  in.stake = 14.50;
  in.multiplier = 400;
  in.lowestMultiplier = 100;
  in.trades = 5;
  in.perTradeDollarsPerPoint = 1;
  in.lossLimit = 10;
  nlohmann::json b = sizingBreakdown(in);
  // Number segments are rendered as their JSON dump in angle brackets, so 5800 appears as 5800.0.
  auto line = [&](size_t i) {
    std::string out;
    for (const auto& segment : b["lines"][i]) {
      out += segment.contains("text") ? segment["text"].get<std::string>() : "<" + segment["number"].dump() + ">";
    }
    return out;
  };
  ASSERT_EQ(b["lines"].size(), 6u);
  EXPECT_EQ(line(0), "1.00 lots × <5800.0> = <5800.0> notional");
  EXPECT_EQ(line(1),
            "Multiplier chosen = lowest allowed on Crash 1000 that fits your balance → ×400 (stepped up from "
            "×100 to fit your balance)");
  EXPECT_EQ(line(2), "Stake = notional / multiplier = $5800.00 / 400 = $14.50 per trade");
  EXPECT_EQ(line(3),
            "Profit per point = stake × multiplier / price = $1.00 per point per trade ($5.00 across 5 trades)");
  EXPECT_EQ(line(4),
            "Per-trade stop loss = loss limit / trades = $10.00 / 5 = $2.00 - each trade closes at this loss, "
            "before its $14.50 stake is consumed");
  EXPECT_EQ(line(5),
            "Room = effective closing threshold / profit per point = $2.00 / $1.00 = ~2 points of adverse "
            "movement");
  EXPECT_EQ(b["note"],
            "Your lot size determines the stake automatically so that 1.00 lot always equals $1.00 per point, "
            "matching MT5.");
  // Without a price, only the loading line remains.
  in.price.reset();
  EXPECT_EQ(sizingBreakdown(in)["lines"][0][0]["text"], "Loading market data…");
}

}  // namespace
}  // namespace quillon
