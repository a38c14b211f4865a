// Finding live batches again on the broker, settling what simulated runs left, and
// the service's session list.
#include "core/async/combinators.h"
#include "core/trading/manual_sessions.h"
#include "core/util/json_read.h"
#include "core/util/money.h"
#include "core/util/numbers.h"

namespace quillon {
namespace {

// A failed fetch, a missing profit, or one readNumber cannot read all count as 0.
double profitIn(const Result<nlohmann::json>& state) {
  if (!state.ok()) return 0;
  const nlohmann::json* profit = memberAt(state.value(), "profit");
  return (profit != nullptr ? readNumber(*profit) : std::nullopt).value_or(0);
}

// Empty only for one, so zero reads "0 trades".
std::string plural(int n) { return n == 1 ? "" : "s"; }

}  // namespace

void ManualSessions::reconcileSymbol(const std::string& symbolCode) {
  // Starts the reconciliation and drops the handle. Only reconcileAllTask uses the count.
  Task<ReconcileCount> reconciling = reconcileTask(weak_.weak(), symbolCode);
  (void)reconciling;
}

void ManualSessions::reconcileAll() {
  Task<Unit> reconciling = reconcileAllTask(weak_.weak());
  (void)reconciling;
}

Task<ManualSessions::ReconcileCount> ManualSessions::reconcileTask(WeakRef<ManualSessions> self, std::string symbol) {
  // A reconciliation of this symbol is already running. Zero counts add nothing to a caller's
  // total.
  if (self->reconciling_.count(symbol) != 0) co_return ReconcileCount{};
  std::optional<nlohmann::json> batch = self->records_.activeLiveBatch(symbol);
  if (!batch || !batch->is_object()) co_return ReconcileCount{};
  // Another login's batch: its contracts are not in this portfolio, and its record stays.
  std::optional<std::string> owner = textAt(*batch, "loginid");
  // A record with no loginid, or an empty one, is treated as this login's.
  if (owner && !owner->empty() && owner != self->broker_.activeLogin()) co_return ReconcileCount{};
  std::shared_ptr<Session> existing = self->sessionOf(symbol);
  if (existing && existing->placing) co_return ReconcileCount{};  // its batch keeps the record itself
  const nlohmann::json* ids = arrayAt(*batch, "contractIds");
  // With a session already present, an empty id list still goes on, and the symbol's trades are
  // rebuilt as empty.
  if (!existing && (ids == nullptr || ids->empty())) {
    // The program stopped before the batch bought anything: there is nothing to watch.
    self->records_.deleteActiveLiveBatch(symbol);
    co_return ReconcileCount{};
  }
  // The symbol is marked busy and any pending retry handle is dropped before the first await.
  self->reconciling_.insert(symbol);
  self->reconcileRetries_.erase(symbol);

  ExecutionEngine* engine = &self->engine_;
  Task<std::vector<nlohmann::json>> fetching =
      withRetry<std::vector<nlohmann::json>>(self->scheduler_, [engine] { return engine->fetchOpenContractIds(); });
  auto open = co_await fetching;
  // The sessions may be destroyed while suspended, so self is checked after every co_await.
  if (!self) co_return ReconcileCount{};
  if (!open.ok()) {
    self->reconciling_.erase(symbol);
    self->reconcileNote_ = kReconcileNote;
    // When the open-contract list cannot be fetched despite withRetry, the note is shown and the
    // symbol is tried again kReconcileRetryMs later. In the unit test, three failing calls 2000 ms
    // apart raise the note at 4000 ms, and the fourth call succeeds.
    self->reconcileRetries_[symbol] = self->scheduler_.after(kReconcileRetryMs, [weak = self, symbol] {
      if (weak) weak->reconcileSymbol(symbol);
    });
    self->changed();
    co_return ReconcileCount{};
  }
  self->reconcileNote_.reset();
  std::set<std::string> openKeys;
  for (const auto& id : open.value()) openKeys.insert(contractKey(id));

  // Looked up again because the session may have changed during the await. A new one takes the
  // record's target and limit, with 0 when either is absent.
  std::shared_ptr<Session> session = self->sessionOf(symbol);
  if (!session) {
    session = std::make_shared<Session>();
    session->target = numberAt(*batch, "target").value_or(0);
    session->limit = numberAt(*batch, "limit").value_or(0);
    self->sessions_[symbol] = session;
  }
  struct Found {
    nlohmann::json id;
    bool live;
    double pl;
  };
  std::vector<Found> found;
  ReconcileCount count;
  const nlohmann::json idList = ids != nullptr ? *ids : nlohmann::json::array();
  for (const auto& id : idList) {
    const bool live = openKeys.count(contractKey(id)) != 0;
    if (live) self->watch(session, id);  // only contracts not watched yet
    // Asked for every id, open or closed, one at a time. The result gives each trade's P/L; closed
    // ones add to closedPl.
    Task<nlohmann::json> asking = engine->fetchFinalContractState(id);
    auto state = co_await asking;
    if (!self) co_return ReconcileCount{};
    const double pl = profitIn(state);
    found.push_back(Found{id, live, pl});
    if (live) {
      ++count.open;
    } else {
      ++count.closed;
      count.closedPl += pl;
    }
  }

  // The symbol's trades become the record's, in its order; known ones keep their fields.
  std::vector<Trade> trades;
  for (const Found& item : found) {
    Trade trade;
    if (const Trade* known = self->findTrade(item.id)) {
      trade = *known;
    } else {
      trade.id = item.id;
      trade.symbolCode = symbol;
      trade.symbolLabel = textAt(*batch, "symbolLabel").value_or(symbol);
      trade.side = textAt(*batch, "side").value_or("");
      trade.stake = numberAt(*batch, "stake").value_or(0);
    }
    trade.pl = item.pl;
    trade.live = item.live;
    trades.push_back(std::move(trade));
  }
  // This symbol's trades are replaced wholesale in the record's order, then reindexed.
  std::erase_if(self->trades_, [&symbol](const Trade& trade) { return trade.symbolCode == symbol; });
  self->trades_.insert(self->trades_.end(), trades.begin(), trades.end());
  self->reindex();
  self->reconciling_.erase(symbol);
  // Runs after the busy mark is cleared, so the rebuilt P/L can end the session at once. In the
  // restart test, a later 12.25 plus the reconciled -2.25 reaches the target of 10.
  self->checkSession(symbol);
  if (!self) co_return count;
  self->changed();
  co_return count;
}

Task<Unit> ManualSessions::reconcileAllTask(WeakRef<ManualSessions> self) {
  // One sweep at a time; a second call while one runs returns at once.
  if (self->reconcilingAll_) co_return Unit{};
  self->reconcilingAll_ = true;
  ReconcileCount total;
  // A held copy, so records deleted during the awaits do not disturb the loop.
  const nlohmann::json batches = self->records_.activeLiveBatches();
  for (const auto& [symbol, batch] : batches.items()) {
    Task<ReconcileCount> reconciling = reconcileTask(self, symbol);
    auto count = co_await reconciling;
    if (!self) co_return Unit{};
    if (!count.ok()) continue;
    total.open += count.value().open;
    total.closed += count.value().closed;
    total.closedPl += count.value().closedPl;
  }
  self->reconcilingAll_ = false;
  // No toast when nothing was found, for example when every record belongs to another login.
  if (total.open + total.closed == 0) co_return Unit{};
  // For one open trade and one closed at -2.25 this gives "Synced. 1 trade still open, 1 closed
  // while offline (P/L -$2.25)." The sum is rounded to cents before formatting.
  self->broker_.toast("Synced. " + std::to_string(total.open) + " trade" + plural(total.open) + " still open, " +
                          std::to_string(total.closed) + " closed while offline (P/L " +
                          formatMoney(roundCents(total.closedPl)) + ").",
                      ToastKind::kGood, true);
  co_return Unit{};
}

Task<Unit> ManualSessions::simStartTask(WeakRef<ManualSessions> self) {
  // Settles what an earlier simulated run left stored. Only an object answer with a closedCount
  // above 0 leads to a toast.
  Task<nlohmann::json> reconciling = self->sim_->reconcileOfflineSimSessions();
  auto settled = co_await reconciling;
  if (!self || !settled.ok() || !settled.value().is_object()) co_return Unit{};
  const int closed = static_cast<int>(intAt(settled.value(), "closedCount").value_or(0));
  if (closed == 0) co_return Unit{};
  const double pl = numberAt(settled.value(), "closedPl").value_or(0);
  // Unlike the live sum, this closedPl is formatted as received, without rounding.
  self->broker_.toast("Synced. " + std::to_string(closed) + " simulated trade" + plural(closed) +
                          " closed while offline (P/L " + formatMoney(pl) + ").",
                      ToastKind::kGood, true);
  co_return Unit{};
}

Task<Unit> ManualSessions::fetchServiceSessions(WeakRef<ManualSessions> self) {
  // Without a service token nothing is requested.
  if (!self->service_.token()) co_return Unit{};
  Task<nlohmann::json> asking = self->service_.getSessionLog(kServiceSessionLogLimit);
  auto answer = co_await asking;
  if (!self || !answer.ok()) co_return Unit{};  // failures are ignored
  const nlohmann::json* sessions = arrayAt(answer.value(), "sessions");
  if (sessions == nullptr) co_return Unit{};
  // The list is replaced wholesale, then listeners are notified.
  self->serviceSessions_ = *sessions;
  self->serviceChanged_.notify();
  co_return Unit{};
}

}  // namespace quillon
