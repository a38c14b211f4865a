/*
 * Builds the `positions` state and answers the two positions bridge methods. Watches on the
 * records, the quote, and the current sessions' trade and service-list changes all lead to
 * schedulePublish. schedulePublish merges any number of changes into one zero-delay timer, and
 * publish then pushes snapshot(). historyVersion_ moves whenever a history source changes or the
 * followed sessions object changes, so the page can tell when to fetch history again. The session
 * watches only cover the object seen at the last refresh, so refresh has to run again whenever
 * that object may have changed.
 */
#include "core/app/positions_methods.h"

namespace quillon {
namespace {

Task<nlohmann::json> failed(Error error) { return readyTask<nlohmann::json>(std::move(error)); }

}  // namespace

PositionsView::PositionsView(PositionsSources sources) : sources_(std::move(sources)) {
  // The records watch is taken once and ignores its string argument, so any record change counts
  // as a history change.
  recordsWatch_ = ScopedUnsubscribe(sources_.records.onChange([this](const std::string&) { historyChanged(); }));
  // onQuoteChange is optional; without it a new price is only shown when some other change
  // publishes.
  if (sources_.onQuoteChange) quoteWatch_ = ScopedUnsubscribe(sources_.onQuoteChange([this] { schedulePublish(); }));
  refresh();
  // Publishing directly makes the first state available at once; publish also cancels the timer
  // that refresh just set, so no second publish follows.
  publish();
}

void PositionsView::refresh() {
  ManualSessions* now = sources_.sessions();
  // Subscribing again each time also covers new sessions built where the old ones were.
  tradeWatch_ = now != nullptr ? ScopedUnsubscribe(now->onChange([this] { schedulePublish(); })) : ScopedUnsubscribe();
  serviceWatch_ =
      now != nullptr ? ScopedUnsubscribe(now->onServiceSessions([this] { historyChanged(); })) : ScopedUnsubscribe();
  // Only a change of pointer moves the version; a refresh with the same sessions only republishes.
  if (now != followed_) {
    followed_ = now;
    ++historyVersion_;  // another user's service list (or none)
  }
  schedulePublish();
}

void PositionsView::historyChanged() {
  ++historyVersion_;
  schedulePublish();
}

void PositionsView::schedulePublish() {
  // A pending publish will read the latest state anyway, so many changes in one turn give a single
  // publish.
  if (publishTimer_.active()) return;
  publishTimer_ = sources_.scheduler.after(0, [this] { publish(); });
}

void PositionsView::publish() {
  // Cancelling here means a direct call also drops any pending publish, which would only repeat
  // the same state.
  publishTimer_.cancel();
  sources_.states.publish("positions", snapshot());
}

nlohmann::json PositionsView::snapshot() const {
  const PositionsAccount account = sources_.account();
  ManualSessions* sessions = sources_.sessions();
  PositionsInputs inputs;
  // With no sessions the trades pointer is null, and the snapshot lists no trades.
  inputs.trades = sessions != nullptr ? &sessions->trades() : nullptr;
  inputs.balance = account.balance;
  inputs.currency = account.currency;
  inputs.offline = account.offline;
  inputs.quote = sources_.selectedQuote ? sources_.selectedQuote() : std::nullopt;
  inputs.historyVersion = historyVersion_;
  return positionsSnapshot(inputs);
}

nlohmann::json PositionsView::history(HistoryPeriod period) const {
  ManualSessions* sessions = sources_.sessions();
  // Without sessions, history still shows the local records, with an empty array in place of the
  // service list.
  const nlohmann::json none = nlohmann::json::array();
  const nlohmann::json tradeHistory = sources_.records.tradeHistory();
  const nlohmann::json local = sources_.records.sessions();
  return historyView(
      period, sources_.scheduler.now(),
      {tradeHistory, local, sessions != nullptr ? sessions->serviceSessions() : none, sources_.account().balance});
}

void PositionsView::addMethods(BridgeMethods& methods) {
  methods.add("positions.history", [this](const nlohmann::json& params) {
    auto text = textArg(params, "period");
    if (!text) return failed(text.error());
    const std::optional<HistoryPeriod> period = historyPeriodFrom(text.value());
    if (!period) {
      return failed(Error::make("InvalidArgs", "argument `period` must be \"today\", \"week\", \"month\" or \"all\""));
    }
    return readyTask(history(*period));
  });
  methods.add("positions.viewChart", [this](const nlohmann::json& params) {
    auto code = textArg(params, "symbolCode");
    if (!code) return failed(code.error());
    // An unknown code leaves the selection as it is and only switches the screen.
    if (sources_.selectSymbol) (void)sources_.selectSymbol(code.value());
    // setNav is called without a check, so every PositionsSources must supply it.
    sources_.setNav("trade");
    return readyTask(nlohmann::json(nullptr));
  });
}

}  // namespace quillon
