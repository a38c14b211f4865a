// PositionsView is the core side of the positions and history views: it publishes the
// `positions` state (the account figures and the live trades of the Trade screen's
// manual sessions, whether the connection is offline, and `historyVersion`, which
// moves whenever the trade history, the local sessions or the service's session list
// change) and answers `positions.history {period}` and `positions.viewChart
// {symbolCode}`. Closing goes through `trade.closeAll` and `trade.closeTrade`.
//
// The Trade screen's sessions come and go with the signed-in user: the owner calls
// `refresh` after anything that may have started or stopped them, or changed the
// account (balance, connection state). The selected symbol and its price come through
// functions, so this builds without the order desk.
//
// Owned by ClientCore after the records, the state hub and the Trade screen; main
// loop only. Publishes at most once per turn.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/app/bridge_methods.h"
#include "core/app/state_hub.h"
#include "core/async/scheduler.h"
#include "core/trading/history_view.h"
#include "core/trading/manual_sessions.h"
#include "core/trading/positions_figures.h"
#include "core/trading/trade_records.h"

namespace quillon {

/** The active account as the positions view shows it. */
struct PositionsAccount {
  std::optional<double> balance;  // none while unknown
  std::string currency;
  bool offline = false;
};

struct PositionsSources {
  Scheduler& scheduler;
  TradeRecords& records;
  StateHub& states;
  /** The Trade screen's running sessions, or null. */
  std::function<ManualSessions*()> sessions;
  std::function<PositionsAccount()> account;
  std::function<void(const std::string& page)> setNav;
  /** The Trade screen's selected symbol and its price, while the price is known. */
  std::function<std::optional<SelectedQuote>()> selectedQuote;
  /** Selects a symbol on the Trade screen; false for a code not in the catalogue. */
  std::function<bool(const std::string& code)> selectSymbol;
  /** Tells of a change of the selected symbol or its price. */
  std::function<Unsubscribe(std::function<void()>)> onQuoteChange;
};

class PositionsView {
 public:
  explicit PositionsView(PositionsSources sources);
  PositionsView(const PositionsView&) = delete;
  PositionsView& operator=(const PositionsView&) = delete;

  /** Follows the sessions running now and republishes. */
  void refresh();
  void addMethods(BridgeMethods& methods);

  nlohmann::json snapshot() const;
  nlohmann::json history(HistoryPeriod period) const;

 private:
  void schedulePublish();
  void publish();
  void historyChanged();

  PositionsSources sources_;
  ManualSessions* followed_ = nullptr;
  int64_t historyVersion_ = 0;
  ScopedUnsubscribe tradeWatch_, serviceWatch_, recordsWatch_, quoteWatch_;
  Timer publishTimer_;
};

}  // namespace quillon
