// The trade list, the update handler, the session check, the close operations and
// the `trade` snapshot. Batches and closing are in manual_sessions_batch.cpp,
// reconciliation and the start in manual_sessions_reconcile.cpp.
#include "core/trading/manual_sessions.h"

#include <algorithm>

#include "core/market/symbol_catalogue.h"
#include "core/trading/session_progress.h"
#include "core/util/json_read.h"
#include "core/util/money.h"
#include "core/util/numbers.h"

namespace quillon {
namespace {

nlohmann::json orNull(const std::optional<double>& value) { return value ? nlohmann::json(*value) : nlohmann::json(); }

// `is_sold` reads true for true or 1, as the broker writes either.
bool soldIn(const nlohmann::json& update) {
  // A boolean `true` answers at once; otherwise the member is read as a number, so only a value
  // that reads as 1.0 counts as sold, and any other value or a missing member counts as not sold.
  if (boolAt(update, "is_sold") == true) return true;
  const nlohmann::json* sold = memberAt(update, "is_sold");
  return sold != nullptr && readNumber(*sold) == 1.0;
}

}  // namespace

// Text ids are used as they are and whole numbers by their decimal digits, so the number 123 and
// the text "123" share the key "123"; any other JSON falls back to its dump.
std::string contractKey(const nlohmann::json& id) {
  if (auto text = asText(id)) return *text;
  if (auto whole = asInt(id)) return std::to_string(*whole);
  return dumpJson(id);
}

nlohmann::json Trade::toJson() const {
  return {{"id", id},
          {"symbolCode", symbolCode},
          {"symbolLabel", symbolLabel},
          {"side", side},
          {"stake", stake},
          {"pl", pl},
          {"live", live},
          {"entryPrice", orNull(entryPrice)},
          {"tpPrice", orNull(tpPrice)},
          {"slPrice", orNull(slPrice)},
          {"openTime", openTime ? nlohmann::json(*openTime) : nlohmann::json()}};
}

// `lastState_` starts from the broker's current state, so the first reported state is compared
// with a real earlier one and not with a default.
ManualSessions::ManualSessions(ManualSessionsDeps deps)
    : scheduler_(deps.scheduler),
      engine_(deps.engine),
      sim_(deps.sim),
      records_(deps.records),
      service_(deps.service),
      broker_(deps.broker),
      playSound_(std::move(deps.playSound)),
      lastState_(deps.broker.connectionState()) {
  // Every symbol that is untradable by default starts as not offered; failed placements add more
  // later.
  for (std::string_view code : untradableByDefault()) notOffered_.insert(std::string(code));
  if (sim_ != nullptr) {
    signals_ = std::make_unique<DemoSignals>(
        scheduler_, deps.random, service_,
        DemoSignals::Hooks{[this](const std::string& symbol, const std::string& side) {
                             // This hook tells the demo signals whether a live trade already
                             // exists on that symbol and side.
                             for (const Trade& trade : trades_) {
                               if (trade.live && trade.symbolCode == symbol && trade.side == side) return true;
                             }
                             return false;
                           },
                           std::move(deps.forceSpike), [this] { changed_.notify(); }});
  }
  // The subscription ends when `connectionWatch_` is destroyed.
  connectionWatch_ =
      ScopedUnsubscribe(broker_.onConnectionState([this](ConnectionState state) { onConnectionState(state); }));
}

// `weak_` is invalidated before the pending answer completes, so the resumed batch coroutine finds
// `self` empty and returns its count without touching members.
ManualSessions::~ManualSessions() {
  // Waiting coroutines resume now and find this gone; a pending question ends unanswered.
  weak_.invalidate();
  if (answer_) answer_->complete(false);
  for (auto& [symbol, session] : sessions_) {
    for (auto& [key, leave] : session->watched) leave();
    session->watched.clear();
    session->watching = false;
    // Both timers are cancelled, so no record or remove callback fires after destruction.
    session->recordTimer.cancel();
    session->removeTimer.cancel();
  }
}

void ManualSessions::start() {
  if (sim_ != nullptr) {
    // The returned tasks are dropped on purpose; they hold only a weak reference, so they stop by
    // themselves once this object is gone.
    Task<Unit> settling = simStartTask(weak_.weak());
    (void)settling;
    signals_->start();
  } else {
    reconcileAll();
  }
  Task<Unit> fetching = fetchServiceSessions(weak_.weak());
  (void)fetching;
}

std::shared_ptr<ManualSessions::Session> ManualSessions::sessionOf(const std::string& symbol) const {
  auto found = sessions_.find(symbol);
  return found == sessions_.end() ? nullptr : found->second;
}

// The returned pointer points into `trades_` and is valid only until the vector next grows or
// shrinks.
Trade* ManualSessions::findTrade(const nlohmann::json& id) {
  auto found = tradeIndex_.find(contractKey(id));
  return found == tradeIndex_.end() ? nullptr : &trades_[found->second];
}

void ManualSessions::reindex() {
  tradeIndex_.clear();
  // The positions are rebuilt from scratch because erasing trades shifts every later index; for
  // duplicate keys, the later position wins.
  for (size_t i = 0; i < trades_.size(); ++i) tradeIndex_[contractKey(trades_[i].id)] = i;
}

// Closed trades count too, so a session's total keeps the profit of contracts that have already
// sold. For example, 0.1 + 0.2 sums to just over 0.3, and rounding gives 0.30.
double ManualSessions::combined(const std::string& symbol) const {
  double sum = 0;
  for (const Trade& trade : trades_) {
    if (trade.symbolCode == symbol) sum += trade.pl;
  }
  // In cents: a raw sum of cent amounts can land a hair below an exact target.
  return roundCents(sum);
}

std::string ManualSessions::labelOf(const std::string& symbol) const {
  for (const Trade& trade : trades_) {
    // The first listed trade of the symbol supplies the label; with no trade, the code itself is
    // used.
    if (trade.symbolCode == symbol) return trade.symbolLabel;
  }
  return symbol;
}

bool ManualSessions::anyLive() const {
  for (const Trade& trade : trades_) {
    if (trade.live) return true;
  }
  return false;
}

void ManualSessions::watch(const std::shared_ptr<Session>& session, const nlohmann::json& id) {
  const std::string key = contractKey(id);
  // Nothing is subscribed once the session stops watching, and a contract already present in
  // `watched` is not subscribed a second time.
  if (!session->watching || session->watched.count(key) != 0) return;
  // The key is reserved before the asynchronous subscription resolves, so a repeated call for the
  // same contract returns at the check above.
  session->watched[key] = Unsubscribe();
  Task<Unsubscribe> subscribing =
      engine_.subscribeContractUpdates(id, [self = weak_.weak(), id](const nlohmann::json& update) {
        if (self) self->onTradeUpdate(id, update);
      });
  std::weak_ptr<Session> weakSession = session;
  subscribing.then([self = weak_.weak(), weakSession, key](const Result<Unsubscribe>& result) {
    // A failed subscription leaves the reserved entry in place and gets no updates.
    if (!result.ok()) return;
    auto held = weakSession.lock();
    // Subscribed after the session stopped watching (or everything stopped): leave at once.
    if (!self || !held || !held->watching) {
      result.value()();
      return;
    }
    // The real unsubscribe replaces the reservation, so the destructor and `recordSession` end
    // this subscription.
    held->watched[key] = result.value();
  });
}

void ManualSessions::onTradeUpdate(const nlohmann::json& id, const nlohmann::json& update) {
  Trade* trade = findTrade(id);
  if (trade == nullptr) return;
  const nlohmann::json* profit = memberAt(update, "profit");
  // A missing or unreadable profit sets the trade's profit to 0.
  trade->pl = (profit != nullptr ? readNumber(*profit) : std::nullopt).value_or(0);
  const bool sold = soldIn(update);
  trade->live = !sold;
  // Insertion succeeds only the first time, so a contract that reports sold again adds no second
  // history entry and no second credit.
  const bool firstSale = sold && recordedIds_.insert(contractKey(trade->id)).second;
  if (firstSale) {
    ClosedTrade closed{trade->id,    trade->symbolLabel, trade->symbolCode, trade->side,
                       trade->stake, trade->entryPrice,  trade->openTime};
    records_.recordClosedTrade(historyEntry(closed, update, scheduler_.now()));
  }
  // The check may sell other trades (and so come back here): keep what is needed.
  const std::string symbol = trade->symbolCode;
  const double stake = trade->stake;
  const double pl = trade->pl;
  checkSession(symbol);
  if (firstSale) {
    if (std::optional<std::string> login = broker_.activeLogin()) {
      if (sim_ != nullptr) {
        // A simulated sale returns stake plus profit to the balance. For example, a balance of 90
        // with stake 10 and profit 2.5 becomes 102.5; live balances are fetched again from the
        // broker instead.
        if (auto latest = broker_.balance(*login)) broker_.setBalanceValue(*login, *latest + stake + pl);
      } else {
        broker_.refreshBalance(*login);
      }
    }
  }
  changed();
}

// Only a session that exists, is active and is not closing is checked. The target comes first,
// then the loss limit, then the case where every trade has finished. A target or limit of 0
// disables that check. For example, with limit 3, a total of -3.00 closes the session, but not
// while a demo signal is current.
void ManualSessions::checkSession(const std::string& symbol) {
  std::shared_ptr<Session> session = sessionOf(symbol);
  if (!session || !session->active || session->closed) return;
  const double total = combined(symbol);
  bool live = false;
  for (const Trade& trade : trades_) {
    if (trade.symbolCode == symbol && trade.live) live = true;
  }
  const bool signalCurrent = signals_ && signals_->current();
  if (session->target > 0 && total >= session->target) {
    closeSession(symbol, "Session target reached — closing all trades", ToastKind::kGood);
  } else if (session->limit > 0 && total <= -session->limit && !signalCurrent) {
    closeSession(symbol, "Session loss limit reached — closing all trades", ToastKind::kBad);
  } else if (!live) {
    closeSession(symbol, "All trades finished at their TP/SL", ToastKind::kInfo);
  }
}

void ManualSessions::closeSession(const std::string& symbol, const std::string& message, ToastKind kind) {
  // The close runs as a detached coroutine that holds only a weak reference; its first steps mark
  // the session closed.
  Task<Unit> closing = closeTask(weak_.weak(), symbol, message, kind);
  (void)closing;
}

// Symbols are gathered without duplicates in trade-list order. A session without listed trades is
// not reached, and sessions already closing are skipped.
void ManualSessions::closeAllSessions() {
  std::vector<std::string> symbols;
  for (const Trade& trade : trades_) {
    if (std::find(symbols.begin(), symbols.end(), trade.symbolCode) == symbols.end()) {
      symbols.push_back(trade.symbolCode);
    }
  }
  for (const std::string& symbol : symbols) {
    std::shared_ptr<Session> session = sessionOf(symbol);
    if (session && !session->closed) closeSession(symbol, "Closed all trades", ToastKind::kInfo);
  }
}

Task<Unit> ManualSessions::closeTrade(const nlohmann::json& id) {
  // The checks run in order: unknown trade, then not live, then offline. Each returns an already
  // failed task.
  const Trade* trade = findTrade(id);
  const std::string shown = contractKey(id);
  if (trade == nullptr) return readyTask<Unit>(Error::make("UnknownTrade", "No trade #" + shown + " in the list"));
  if (!trade->live) return readyTask<Unit>(Error::make("TradeNotLive", "Trade #" + shown + " is already closed"));
  if (broker_.connectionState() == ConnectionState::kOffline) {
    return readyTask<Unit>(Error::make("Offline", "Unavailable offline"));
  }
  // The listed trade's own id is sold, not the argument, so the id keeps the form the engine gave
  // it.
  return sellOne(weak_.weak(), trade->id);
}

// The balance returned by the sale is ignored here. The sound plays only when the sale succeeds.
Task<Unit> ManualSessions::sellOne(WeakRef<ManualSessions> self, nlohmann::json id) {
  Task<std::optional<double>> selling = self->engine_.sellContract(id);
  auto sold = co_await selling;
  if (!self) co_return Unit{};
  if (sold.ok()) {
    if (self->playSound_) self->playSound_("close");
  } else {
    // The session hears of a successful sale through the update handler.
    self->broker_.toast("Could not close #" + contractKey(id) + ": " + sold.error().message, ToastKind::kBad, false);
  }
  co_return Unit{};
}

Status ManualSessions::answerMidBatch(bool close) {
  if (!answer_) return Error::make("NoQuestion", "No mid-batch question is waiting for an answer");
  // The question is copied and cleared before it is completed, so code that runs on completion
  // finds no question waiting.
  TaskSource<bool> answer = *answer_;
  answer_.reset();
  answer.complete(close);
  return okStatus();
}

void ManualSessions::recordSession(const std::string& symbol, const std::shared_ptr<Session>& session) {
  // A session that no longer owns the symbol is not recorded; the check compares object identity,
  // not contents.
  if (sessionOf(symbol) != session) return;
  int count = 0;
  for (const Trade& trade : trades_) {
    // The count covers every listed trade of the symbol, both sold and live.
    if (trade.symbolCode == symbol) ++count;
  }
  SessionRecord record;
  record.symbol = labelOf(symbol);
  record.trades = count;
  record.result = combined(symbol);
  record.simulated = sim_ != nullptr;
  records_.recordSession(record);
  // The service's session list is fetched again 800 ms after recording.
  serviceListTimer_ = scheduler_.after(kServiceListDelayMs, [self = weak_.weak()] {
    if (!self) return;
    Task<Unit> fetching = fetchServiceSessions(self);
    (void)fetching;
  });
  for (auto& [key, leave] : session->watched) leave();
  session->watched.clear();
  session->watching = false;
  // The trades stay listed for another 3000 ms. Until then `hasSession` keeps refusing new batches
  // on the symbol.
  session->removeTimer = scheduler_.after(kSessionRemoveDelayMs, [self = weak_.weak(), symbol, session] {
    if (self) self->removeSession(symbol, session);
  });
}

void ManualSessions::removeSession(const std::string& symbol, const std::shared_ptr<Session>& session) {
  if (sessionOf(symbol) != session) return;
  // The trades are erased before `reindex`; otherwise `tradeIndex_` would still point at positions
  // that have moved.
  std::erase_if(trades_, [&symbol](const Trade& trade) { return trade.symbolCode == symbol; });
  reindex();
  sessions_.erase(symbol);
  changed();
}

void ManualSessions::onConnectionState(ConnectionState state) {
  const ConnectionState before = lastState_;
  lastState_ = state;
  // Live engines reconcile only when the state changes to online from another state; repeated
  // online reports do nothing.
  if (sim_ == nullptr && state == ConnectionState::kOnline && before != ConnectionState::kOnline) reconcileAll();
  changed_.notify();
}

// The broker hears about live sessions only when the any-live flag actually flips.
void ManualSessions::changed() {
  const bool live = anyLive();
  if (live != lastAnyLive_) {
    lastAnyLive_ = live;
    broker_.setAnyLiveSession(live);
  }
  if (signals_) signals_->tradesChanged();
  changed_.notify();
}

nlohmann::json ManualSessions::snapshot() const {
  nlohmann::json trades = nlohmann::json::array();
  for (const Trade& trade : trades_) trades.push_back(trade.toJson());
  nlohmann::json sessions = nlohmann::json::object();
  for (const auto& [symbol, session] : sessions_) {
    const double total = combined(symbol);
    // `progress` is null whenever `sessionProgress` returns nothing for this total, target and
    // limit.
    auto bar = sessionProgress(total, session->target, session->limit);
    sessions[symbol] = {{"state", session->closed ? "closing" : "running"},
                        {"target", session->target},
                        {"limit", session->limit},
                        {"combined", total},
                        {"progress", bar ? bar->toJson() : nlohmann::json()}};
  }
  return {{"engine", sim_ != nullptr ? "simulated" : "live"},
          {"trades", std::move(trades)},
          {"anyLive", anyLive()},
          {"sessions", std::move(sessions)},
          {"placing", placing_},
          {"question", question_ ? nlohmann::json{{"message", *question_}} : nlohmann::json()},
          {"reconcileNote", reconcileNote_ ? nlohmann::json(*reconcileNote_) : nlohmann::json()},
          {"notOffered", notOffered_},
          {"demoSignal", signals_ ? signals_->card() : nlohmann::json()}};
}

}  // namespace quillon
