/*
 * Builds the positions view's account figures and its JSON snapshot from the trade list.
 * accountFigures makes one pass over the live trades to sum P/L and stakes, then derives equity
 * and the margin figures from the balance. positionsSnapshot calls it and lists the same live
 * trades in order. Only trades on the selected quote's symbol get a current price.
 */
#include "core/trading/positions_figures.h"

namespace quillon {
namespace {

// Writes an absent figure as JSON null so the page can tell an unknown value from zero.
nlohmann::json orNull(const std::optional<double>& value) { return value ? nlohmann::json(*value) : nlohmann::json(); }

}  // namespace

AccountFigures accountFigures(std::optional<double> balance, const std::vector<Trade>& trades) {
  AccountFigures figures;
  figures.balance = balance;
  double stakes = 0;
  for (const Trade& trade : trades) {
    // Finished trades count toward no sum and no count.
    if (!trade.live) continue;
    figures.runningPl += trade.pl;
    stakes += trade.stake;
    ++figures.liveCount;
  }
  // With no live stake the margin stays absent, so an idle account shows no margin rows.
  if (stakes > 0) figures.margin = stakes;
  // Without a balance, only the margin, the running P/L and the count are returned.
  if (!balance) return figures;
  const double equity = *balance + figures.runningPl;
  figures.equity = equity;
  // Free margin and margin level need a positive stake sum, which also keeps the level from
  // dividing by zero. Example: balance 1000, stakes 11.60, P/L −0.50 give equity 999.50, free
  // margin 987.90 and level 999.50 ÷ 11.60 × 100 ≈ 8616.38.
  if (figures.margin) {
    figures.freeMargin = equity - stakes;
    figures.marginLevel = equity / stakes * 100;
  }
  return figures;
}

nlohmann::json positionsSnapshot(const PositionsInputs& inputs) {
  static const std::vector<Trade> kNone;
  // A null trade pointer is read as an empty list, backed by a static vector.
  const std::vector<Trade>& trades = inputs.trades != nullptr ? *inputs.trades : kNone;
  const AccountFigures figures = accountFigures(inputs.balance, trades);
  nlohmann::json live = nlohmann::json::array();
  for (const Trade& trade : trades) {
    if (!trade.live) continue;
    nlohmann::json row = {{"id", trade.id},
                          {"symbolCode", trade.symbolCode},
                          {"symbolLabel", trade.symbolLabel},
                          {"side", trade.side},
                          {"stake", trade.stake},
                          {"pl", trade.pl},
                          {"entryPrice", orNull(trade.entryPrice)},
                          {"currentPrice", nullptr}};
    // Only a trade on the quote's symbol gets its price; every other row keeps a null
    // currentPrice.
    if (inputs.quote && inputs.quote->code == trade.symbolCode) row["currentPrice"] = inputs.quote->price;
    live.push_back(std::move(row));
  }
  return {{"currency", inputs.currency},
          {"balance", orNull(figures.balance)},
          {"equity", orNull(figures.equity)},
          {"margin", orNull(figures.margin)},
          {"freeMargin", orNull(figures.freeMargin)},
          {"marginLevel", orNull(figures.marginLevel)},
          {"runningPl", figures.runningPl},
          {"liveCount", figures.liveCount},
          {"trades", std::move(live)},
          {"offline", inputs.offline},
          {"historyVersion", inputs.historyVersion}};
}

}  // namespace quillon
