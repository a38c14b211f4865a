// The account figures and the `positions` snapshot of the positions view, computed
// from the Trade screen's trade list, the active balance and the selected symbol's
// price. Every sum runs over the live trades in list order, as the page shows them;
// a figure that needs the balance is absent while the balance is unknown.
//
// Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/trading/manual_sessions.h"

namespace quillon {

struct AccountFigures {
  std::optional<double> balance;
  std::optional<double> equity;       // balance + running P/L
  std::optional<double> margin;       // the live stakes' sum, only when above 0
  std::optional<double> freeMargin;   // equity − margin
  std::optional<double> marginLevel;  // equity ÷ margin × 100
  double runningPl = 0;               // the live trades' P/L
  int liveCount = 0;
};

AccountFigures accountFigures(std::optional<double> balance, const std::vector<Trade>& trades);

/** The Trade screen's selected symbol and its current price. */
struct SelectedQuote {
  std::string code;
  double price = 0;
};

struct PositionsInputs {
  const std::vector<Trade>* trades = nullptr;  // none while no sessions run
  std::optional<double> balance;
  std::string currency;
  bool offline = false;
  std::optional<SelectedQuote> quote;
  int64_t historyVersion = 0;
};

/**
 * The `positions` state: {currency, balance, equity, margin, freeMargin, marginLevel,
 * runningPl, liveCount, trades, offline, historyVersion}; unknown figures are null.
 * `trades` holds the live trades in list order, each with `currentPrice` only when it
 * is on the selected symbol.
 */
nlohmann::json positionsSnapshot(const PositionsInputs& inputs);

}  // namespace quillon
