/*
 * Checks accountFigures and positionsSnapshot on small lists that mix live and finished trades on
 * two symbols, with both an unknown balance and a missing trade list.
 */
#include "core/trading/positions_figures.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// Builds a trade with a fixed side and entry price; the label is chosen from the code.
Trade trade(int id, const std::string& code, double stake, double pl, bool live = true) {
  Trade t;
  t.id = id;
  t.symbolCode = code;
  t.symbolLabel = code == "BOOM500" ? "Boom 500" : "Crash 500";
  t.side = "Buy";
  t.stake = stake;
  t.pl = pl;
  t.live = live;
  t.entryPrice = 1000.25;
  return t;
}

TEST(AccountFigures, SumLiveTradesAndLeaveOutWhatNeedsAnUnknownBalance) {
  const std::vector<Trade> example = {trade(1, "BOOM500", 5.80, -1.00), trade(2, "BOOM500", 5.80, 0.50),
                                      trade(3, "BOOM500", 40, 9, /*live=*/false)};
  // The two live 5.80 stakes make an 11.60 margin and a −0.50 running P/L. The finished trade's 40
  // stake and 9 profit are left out.
  AccountFigures f = accountFigures(1000, example);
  EXPECT_DOUBLE_EQ(*f.equity, 999.50);
  EXPECT_DOUBLE_EQ(*f.margin, 11.60);
  EXPECT_DOUBLE_EQ(*f.freeMargin, 987.90);
  EXPECT_NEAR(*f.marginLevel, 8616.379310, 1e-6);
  EXPECT_DOUBLE_EQ(f.runningPl, -0.50);
  EXPECT_EQ(f.liveCount, 2);

  // Only finished trades: no margin rows, the equity is the balance.
  AccountFigures idle = accountFigures(1000, {trade(3, "BOOM500", 40, 9, false)});
  EXPECT_DOUBLE_EQ(*idle.equity, 1000);
  EXPECT_FALSE(idle.margin || idle.freeMargin || idle.marginLevel);
  EXPECT_EQ(idle.liveCount, 0);

  // Balance unknown: the margin stands, everything built on the balance is absent.
  AccountFigures unknown = accountFigures(std::nullopt, example);
  EXPECT_FALSE(unknown.balance || unknown.equity || unknown.freeMargin || unknown.marginLevel);
  EXPECT_DOUBLE_EQ(*unknown.margin, 11.60);
  EXPECT_DOUBLE_EQ(unknown.runningPl, -0.50);
}

TEST(PositionsSnapshot, ListsLiveTradesWithThePriceOnlyOnTheSelectedSymbol) {
  const std::vector<Trade> trades = {trade(1, "BOOM500", 5, 1), trade(2, "CRASH500", 5, -2),
                                     trade(3, "BOOM500", 5, 3, false)};
  PositionsInputs inputs;
  // The margin of 10 is the two live 5 stakes, and the running P/L is 1 − 2 = −1. Only BOOM500's
  // live trade gets the quote price.
  inputs.trades = &trades;
  inputs.currency = "USD";
  inputs.quote = SelectedQuote{"BOOM500", 1001.5};
  inputs.historyVersion = 4;
  nlohmann::json s = positionsSnapshot(inputs);
  ASSERT_EQ(s["trades"].size(), 2u);
  EXPECT_EQ(s["trades"][0]["id"], 1);
  EXPECT_EQ(s["trades"][0]["currentPrice"], 1001.5);
  EXPECT_EQ(s["trades"][0]["entryPrice"], 1000.25);
  EXPECT_EQ(s["trades"][1]["symbolLabel"], "Crash 500");
  EXPECT_TRUE(s["trades"][1]["currentPrice"].is_null());
  EXPECT_TRUE(s["balance"].is_null());
  EXPECT_TRUE(s["equity"].is_null());
  EXPECT_EQ(s["margin"], 10.0);
  EXPECT_EQ(s["liveCount"], 2);
  EXPECT_EQ(s["runningPl"], -1.0);
  EXPECT_EQ(s["historyVersion"], 4);
  EXPECT_EQ(s["offline"], false);

  // No sessions running: no trades, the balance alone.
  PositionsInputs idle;
  idle.balance = 250;
  nlohmann::json none = positionsSnapshot(idle);
  EXPECT_TRUE(none["trades"].empty());
  EXPECT_EQ(none["equity"], 250.0);
  EXPECT_TRUE(none["margin"].is_null());
}

}  // namespace
}  // namespace quillon
