// Placing a batch and closing a session.
#include "core/async/combinators.h"
#include "core/trading/manual_sessions.h"
#include "core/util/json_read.h"

namespace quillon {
namespace {

// Adds a contract id to the symbol's live batch record, when the record still exists:
// an id bought after its session began closing does not bring the record back.
void addRecordedId(TradeRecords& records, const std::string& symbol, const nlohmann::json& id) {
  // A missing or non-array `contractIds` member is replaced with an empty array before the id is
  // appended; the record is then written back whole.
  std::optional<nlohmann::json> batch = records.activeLiveBatch(symbol);
  if (!batch || !batch->is_object()) return;
  if (!(*batch)["contractIds"].is_array()) (*batch)["contractIds"] = nlohmann::json::array();
  (*batch)["contractIds"].push_back(id);
  records.writeActiveLiveBatch(symbol, *batch);
}

}  // namespace

// The take profit goes to both engines, and simulated orders go to the "demo" wallet unless the
// batch names one.
Order engineOrder(const BatchOrder& batch, bool live) {
  Order order;
  order.symbolCode = batch.symbolCode;
  order.side = batch.side;
  order.stake = batch.stake;
  order.multiplier = batch.multiplier;
  order.currency = batch.currency;
  order.tp = batch.tp;
  // Simulated batches place no per-trade stop loss; their stake cap and the session limits still apply.
  if (live) order.sl = batch.sl;
  if (!live) order.wallet = batch.wallet.value_or("demo");
  return order;
}

// A count below 1 is refused before any state changes. After that, `placing_` and the new session
// are set up before the first placement awaits, so a second call is refused at once.
Task<int> ManualSessions::startBatch(BatchOrder order) {
  if (order.count < 1) return readyTask<int>(Error::make("InvalidArgs", "argument `count` must be at least 1"));
  // The old session keeps its trades until it is gone; a new batch would mix with them.
  if (placing_ || hasSession(order.symbolCode)) {
    return readyTask<int>(Error::make("SessionRunning", "A session is already running on " + order.symbolLabel));
  }
  placing_ = true;
  auto session = std::make_shared<Session>();
  session->live = sim_ == nullptr;
  session->placing = true;
  session->target = order.target;
  session->limit = order.limit;
  session->wallet = order.wallet.value_or("demo");
  sessions_[order.symbolCode] = session;
  if (session->live) {
    // The live record is written before any placement, with no contract ids yet. `addRecordedId`
    // appends each id as it is placed.
    records_.writeActiveLiveBatch(order.symbolCode, {{"symbolLabel", order.symbolLabel},
                                                     {"side", order.side},
                                                     {"stake", order.stake},
                                                     {"multiplier", order.multiplier},
                                                     {"currency", order.currency},
                                                     {"count", order.count},
                                                     {"tp", order.tp.value_or(0)},
                                                     {"sl", order.sl.value_or(0)},
                                                     {"target", order.target},
                                                     {"limit", order.limit},
                                                     {"startedAt", scheduler_.now()},
                                                     {"contractIds", nlohmann::json::array()},
                                                     {"loginid", broker_.activeLogin().value_or("")}});
  }
  changed();
  return runBatch(weak_.weak(), &records_, std::move(order), std::move(session));
}

// `records` is passed as a raw pointer so a placement finishing after destruction can still be
// stored; `self` is checked again after every await.
Task<int> ManualSessions::runBatch(WeakRef<ManualSessions> self, TradeRecords* records, BatchOrder order,
                                   std::shared_ptr<Session> session) {
  const std::string symbol = order.symbolCode;
  std::optional<double> startBalance;
  // The starting balance is read once; simulated placements without a reported balance are charged
  // against it.
  if (auto login = self->broker_.activeLogin()) startBalance = self->broker_.balance(*login);
  int count = 0;
  bool failed = false;
  for (int i = 1; i <= order.count; ++i) {
    // The check runs before each placement, so a close started between placements stops the loop.
    if (session->closed) break;  // nothing more is placed once closing has begun
    TaskSource<Unit> listed;
    // `listed` is completed on every path out of this iteration, so a `closeTask` waiting on
    // `inFlight` always resumes.
    session->inFlight = listed.task();
    Task<PlacementResult> placing = self->engine_.placeMultiplierContract(engineOrder(order, session->live));
    Result<PlacementResult> result = co_await placing;
    if (!self) {
      // Stopped meanwhile: the contract is still recorded, so the next start finds it.
      if (result.ok() && session->live) addRecordedId(*records, symbol, result.value().contractId);
      listed.complete(Unit{});
      co_return count;
    }
    // The loop stops at the first failure; `i` counts from 1, so the third placement failing
    // reports "Trade 3".
    if (!result.ok()) {
      listed.complete(Unit{});
      self->placementFailed(order, i, result.error());
      failed = true;
      break;
    }
    ++count;
    self->placed(order, session, result.value(), count, startBalance);
    listed.complete(Unit{});  // a close waiting for this placement sells its contract too
    if (!self) co_return count;
  }
  session->placing = false;
  self->changed();
  // When nothing was placed, the session and its live record are removed and no question is asked.
  // The session is erased only if it still owns the symbol.
  if (count == 0) {
    self->placing_ = false;
    if (self->sessionOf(symbol) == session) self->sessions_.erase(symbol);
    if (session->live) self->records_.deleteActiveLiveBatch(symbol);
    self->changed();
    co_return 0;
  }
  // The question is asked only after a failure, with some trades placed and the session not
  // closing. For example, a count of 5 where the third placement fails asks about 2 trades.
  // `placing_` stays true while it waits.
  if (failed && count < order.count && !session->closed) {
    TaskSource<bool> answer;
    self->answer_ = answer;
    self->question_ = std::to_string(count) + " trade(s) were already placed on " + order.symbolLabel +
                      " before this failure. Close them now?";
    self->questionSymbol_ = symbol;
    self->changed();
    Task<bool> answering = answer.task();
    Result<bool> close = co_await answering;
    if (!self) co_return count;
    self->question_.reset();
    self->questionSymbol_.reset();
    // A "no" answer, a withdrawal by `closeTask` or a failed wait all fall through to the summary
    // toast below.
    if (close.ok() && close.value()) {
      self->closeSession(symbol, "Closed after a mid-batch placement failure", ToastKind::kInfo);
      self->placing_ = false;
      self->changed();
      co_return count;
    }
  }
  self->broker_.toast(std::to_string(count) + " " + order.side + " trades placed on " + order.symbolLabel,
                      ToastKind::kGood, false);
  self->placing_ = false;
  self->changed();
  co_return count;
}

void ManualSessions::placed(const BatchOrder& order, const std::shared_ptr<Session>& session,
                            const PlacementResult& result, int count, std::optional<double> startBalance) {
  Trade trade;
  trade.id = result.contractId;
  trade.symbolCode = order.symbolCode;
  trade.symbolLabel = order.symbolLabel;
  trade.side = order.side;
  trade.stake = order.stake;
  trade.entryPrice = result.entryPrice;
  trade.tpPrice = result.tpPrice;
  trade.slPrice = result.slPrice;
  trade.openTime = scheduler_.now();
  trades_.push_back(trade);
  // The new trade's position is set directly; appending moves no other trade, so a full `reindex`
  // is not needed.
  tradeIndex_[contractKey(trade.id)] = trades_.size() - 1;
  if (count == 1 && playSound_) playSound_("open");
  if (std::optional<std::string> login = broker_.activeLogin()) {
    // A balance reported by the engine is preferred. Otherwise a simulated balance is estimated:
    // start 100, stake 10, third trade gives 70.
    if (result.balanceAfter) {
      broker_.setBalanceValue(*login, *result.balanceAfter);
    } else if (sim_ != nullptr && startBalance) {
      broker_.setBalanceValue(*login, *startBalance - order.stake * count);
    }
  }
  if (session->live) addRecordedId(records_, order.symbolCode, result.contractId);
  watch(session, result.contractId);
  changed();
}

void ManualSessions::placementFailed(const BatchOrder& order, int index, const Error& error) {
  // An "InvalidInputAsset" error marks the symbol as not offered. Market-data errors are shown as
  // they are; any other error reads like "Trade 3 failed [code]: message".
  if (error.code == "InvalidInputAsset") notOffered_.insert(order.symbolCode);
  std::string text = error.message;
  if (!error.marketData) {
    text = "Trade " + std::to_string(index) + " failed" + (error.code.empty() ? "" : " [" + error.code + "]") + ": " +
           error.message;
  }
  broker_.toast(text, ToastKind::kBad, false);
}

Task<Unit> ManualSessions::closeTask(WeakRef<ManualSessions> self, std::string symbol, std::string message,
                                     ToastKind kind) {
  std::shared_ptr<Session> session = self->sessionOf(symbol);
  if (!session || session->closed) co_return Unit{};
  // Both flags are set before the first await, so a second close returns at the check above and
  // `checkSession` ignores this session.
  session->closed = true;
  session->active = false;
  // The live record is deleted at once, so a later reconcile does not take up this batch again.
  if (session->live) self->records_.deleteActiveLiveBatch(symbol);
  // A closed session asks nothing: a question still open about it is withdrawn.
  if (self->answer_ && self->questionSymbol_ == symbol) {
    Status withdrawn = self->answerMidBatch(false);
    (void)withdrawn;
    if (!self) co_return Unit{};
  }
  self->broker_.toast(message + " — " + self->labelOf(symbol), kind, false);
  if (self->playSound_) self->playSound_("close");
  self->changed();

  // The placement under way is sold with the others, so it is recorded and settled too.
  if (session->inFlight && !session->inFlight->done()) {
    Task<Unit> listing = *session->inFlight;
    auto listed = co_await listing;
    (void)listed;
    if (!self) co_return Unit{};
  }
  std::vector<Task<std::optional<double>>> sales;
  std::vector<nlohmann::json> ids;
  // Ids of every listed trade, sold or live, are collected for settlement, but only live ones are
  // sold.
  for (const Trade& trade : self->trades_) {
    if (trade.symbolCode != symbol) continue;
    ids.push_back(trade.id);
    if (trade.live) sales.push_back(self->engine_.sellContract(trade.id));
  }
  Task<std::vector<Result<std::optional<double>>>> selling = allSettled(std::move(sales));
  auto sold = co_await selling;
  if (!self) co_return Unit{};
  // A failed sale is left alone: the contract's own limits remain on the broker.
  std::optional<double> lastBalance;
  // The last sale that reported a balance sets the shown balance.
  for (const auto& sale : sold.value()) {
    if (sale.ok() && sale.value()) lastBalance = sale.value();
  }
  std::optional<std::string> login = self->broker_.activeLogin();
  if (lastBalance && login) self->broker_.setBalanceValue(*login, *lastBalance);

  if (self->sim_ != nullptr) {
    Task<nlohmann::json> settling = self->sim_->settleClosedContracts(session->wallet, ids);
    auto settled = co_await settling;
    if (!self) co_return Unit{};
    if (!settled.ok()) {
      self->broker_.toast(kSimSettleFailedText, ToastKind::kBad, false);
    } else if (settled.value().is_object()) {
      const nlohmann::json& account = settled.value();
      // The settlement reply can update the balance of both the real and the demo login when it
      // names them.
      for (const char* side : {"real", "demo"}) {
        auto loginid = textAt(account, std::string(side) + "_loginid");
        auto balance = numberAt(account, std::string(side) + "_balance");
        if (loginid && balance) self->broker_.setBalanceValue(*loginid, *balance);
      }
    }
  }
  // The record is made 1500 ms after sales and any settlement end; the timer holds the session,
  // and `recordSession` checks that it still owns the symbol.
  session->recordTimer = self->scheduler_.after(kSessionRecordDelayMs, [weak = self, symbol, session] {
    if (weak) weak->recordSession(symbol, session);
  });
  co_return Unit{};
}

}  // namespace quillon
