// The order desk: selection, prices, sizing after each change, and placing.
#include "core/trading/order_desk.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/market/symbol_catalogue.h"
#include "core/util/json_read.h"
#include "core/util/log.h"
#include "core/util/money.h"
#include "core/util/numbers.h"

namespace quillon {
namespace {

// Fallback multiplier list, used when the fetch fails, returns an empty list or loses the race
// against the timer.
const std::vector<double> kDefaultMultipliers = {100, 200, 300, 400, 500};

// Argument errors from setField, quickLot and place all carry the code "InvalidArgs".
Error invalid(const std::string& message) { return Error::make("InvalidArgs", message); }

// Falls back to the code itself when the catalogue has no entry for it.
std::string labelOf(const std::string& code) {
  auto info = findSymbol(code);
  return info ? std::string(info->label) : code;
}

// Market-data errors are shown as they are; any other error gets a prefix, so an empty message
// becomes "Could not validate trade: unknown error".
std::string failureText(const Error& error) {
  if (error.marketData) return error.message;
  return "Could not validate trade: " + (error.message.empty() ? std::string("unknown error") : error.message);
}

}  // namespace

// The estimator is built with a lambda that routes its tick subscriptions through the market
// dependency, so it never subscribes on its own.
OrderDesk::OrderDesk(OrderDeskDeps deps)
    : scheduler_(deps.scheduler),
      records_(deps.records),
      local_(deps.local),
      block_(deps.block),
      account_(deps.account),
      market_(deps.market),
      symbol_(defaultSymbol()),
      gaps_([this](const std::string& symbol, TickListener listener) {
        return market_.subscribeTicks(symbol, std::move(listener));
      }) {
  // The breakdown counts as open only when the stored value is exactly "1"; a missing or different
  // value leaves it closed.
  breakdownOpen_ = local_.get(kBreakdownOpenKey) == std::optional<std::string>("1");
  // Seeding the balance first means the onAccount call at the end does not treat start-up as a
  // balance change and settle for it.
  lastBalance_ = account_.view().balance;
  loadPrefs();
  accountWatch_ = ScopedUnsubscribe(account_.onChange([this] { onAccount(); }));
  blockWatch_ = ScopedUnsubscribe(block_.onChange([this] { changed(); }));
  // Picks up a pending symbol that was already waiting before the desk existed, then notifies.
  onAccount();
}

// Stops the candle and tick feeds first, so neither calls back into the desk while its members are
// torn down.
OrderDesk::~OrderDesk() {
  candles_.reset();
  gaps_.unbind();
}

// Re-points the desk at new sessions, or detaches with null: the old sessions listener goes first,
// a pending confirmation is dropped, and the price is cleared because the feed may switch between
// simulated and broker candles.
void OrderDesk::attach(ManualSessions* sessions, ExecutionEngine* engine, bool demo) {
  sessionsWatch_.reset();
  sessions_ = sessions;
  // Engine and demo flag are kept only together with sessions, so a detached desk can never place.
  engine_ = sessions ? engine : nullptr;
  demo_ = sessions && demo;
  confirming_.reset();
  confirmBusy_ = false;
  if (sessions_) sessionsWatch_ = ScopedUnsubscribe(sessions_->onChange([this] { changed(); }));
  form_.price.reset();
  priceAt_.reset();
  watchMarket();
  // Fetched only when no list is loaded yet; selectSymbol clears the list and requests its own.
  if (sessions_ && form_.multipliers.empty()) requestMultipliers();
  settleNow();
  changed();
}

// Unknown codes return false and change nothing. Otherwise every per-symbol part of the form is
// reset before the symbol's stored preferences and learned bounds are applied.
bool OrderDesk::selectSymbol(const std::string& code) {
  if (!findSymbol(code)) return false;
  symbol_ = code;
  loadPrefs();
  form_.manualOverride = false;
  form_.tpEach.clear();
  form_.slEach.clear();
  form_.noTarget = false;
  form_.riskAck = false;
  form_.capNotice = false;
  form_.price.reset();
  priceAt_.reset();
  form_.multipliers.clear();
  form_.multiplier.reset();
  form_.refusal.reset();
  // operator[] inserts a default bound the first time a symbol is selected.
  form_.bounds = bounds_[symbol_];
  watchMarket();
  // Without sessions no fetch is made; attach fetches later because the list stays empty.
  if (sessions_) requestMultipliers();
  settleNow();
  changed();
  return true;
}

// Missing preferences default to 0.10 lots, a count of 5 and empty target and limit. Because
// lastPrefs_ mirrors what was read, the following settle writes nothing unless something actually
// changed.
void OrderDesk::loadPrefs() {
  const nlohmann::json prefs = records_.tradePrefs(symbol_);
  form_.lots = textAt(prefs, "lots").value_or("0.10");
  form_.count = textAt(prefs, "count").value_or("5");
  form_.target = textAt(prefs, "sessionTarget").value_or("");
  form_.limit = textAt(prefs, "sessionLossLimit").value_or("");
  form_.targetTyped = boolAt(prefs, "targetDirty").value_or(false);
  form_.limitTyped = boolAt(prefs, "limitDirty").value_or(false);
  lastPrefs_ = nullptr;  // what was read is not written back unless it changes
  lastPrefs_ = {{"lots", form_.lots},
                {"count", form_.count},
                {"sessionTarget", form_.target},
                {"sessionLossLimit", form_.limit},
                {"targetDirty", form_.targetTyped},
                {"limitDirty", form_.limitTyped}};
}

// Writes only on change. Selecting a symbol and settling without any edit leaves the store
// untouched.
void OrderDesk::writePrefs() {
  nlohmann::json prefs = {{"lots", form_.lots},
                          {"count", form_.count},
                          {"sessionTarget", form_.target},
                          {"sessionLossLimit", form_.limit},
                          {"targetDirty", form_.targetTyped},
                          {"limitDirty", form_.limitTyped}};
  if (prefs == lastPrefs_) return;
  lastPrefs_ = prefs;
  records_.writeTradePrefs(symbol_, prefs);
}

// Without sessions there is no series and no feed, so onCandles returns at its series check. The
// demo flag selects simulated candles.
void OrderDesk::watchMarket() {
  candles_.reset();
  gaps_.unbind();
  series_.reset();
  if (!sessions_) return;
  series_ = std::make_unique<ChartSeries>();
  candles_ = ScopedUnsubscribe(market_.subscribeCandles(
      symbol_, demo_, CandleListener{[this](const nlohmann::json& message) { onCandles(message); }, nullptr}));
  gaps_.bind(symbol_);
}

// Ignores messages that change nothing or carry a non-finite close. Passing the current count and
// lots as the previous ones means suggestions rerun only if automatic sizing itself moves them,
// while a stake change still reruns the cap.
void OrderDesk::onCandles(const nlohmann::json& message) {
  if (!series_) return;
  const ChartSeries::Change change = series_->apply(message);
  if (change.kind == ChartSeries::Change::Kind::kNone || !change.lastClose || !std::isfinite(*change.lastClose)) {
    return;
  }
  const double prevStake = form_.stake;
  form_.price = change.lastClose;
  priceAt_ = scheduler_.now();
  settle(prevStake, readCount(form_.count), readDecimal(form_.lots));
  changed();
}

// The timer and the fetch race on a shared token; whichever finishes first bumps it, so the other
// one sees a mismatch. Example: request 3 times out, the token becomes 4, and the late answer
// tagged 3 is dropped.
void OrderDesk::requestMultipliers() {
  const int request = ++multiplierRequest_;
  // The symbol is copied so the answer can be checked against the selection made at request time.
  const std::string symbol = symbol_;
  multiplierTimer_ = scheduler_.after(kMultiplierTimeoutMs, [this, request] {
    if (request != multiplierRequest_) return;
    ++multiplierRequest_;  // the answer that may still come is dropped
    useMultipliers(kDefaultMultipliers);
  });
  Task<std::vector<double>> fetch = market_.fetchMultipliers(symbol);
  fetch.then([self = weak_.weak(), request, symbol](const Result<std::vector<double>>& answer) {
    // The answer is dropped if the desk is gone, a newer request exists or the symbol has changed.
    if (!self || request != self->multiplierRequest_ || symbol != self->symbol_) return;
    ++self->multiplierRequest_;
    self->multiplierTimer_.cancel();
    // A failure is only logged, and the defaults are used; an empty answer also falls back to the
    // defaults.
    if (!answer) {
      logWarn("[Trade] multipliers of " + symbol + " failed: " + answer.error().code);
    }
    self->useMultipliers(answer && !answer.value().empty() ? answer.value() : kDefaultMultipliers);
  });
}

// Sorted ascending whatever the source. The stake from before is passed so that a sizing change of
// the stake reruns the cap.
void OrderDesk::useMultipliers(std::vector<double> list) {
  std::sort(list.begin(), list.end());
  const double prevStake = form_.stake;
  form_.multipliers = std::move(list);
  settle(prevStake, readCount(form_.count), readDecimal(form_.lots));
  changed();
}

// Automatic sizing runs first. Suggestions run only when lots or count differ from the given
// previous values, and the cap only when stake or count differ. Example: count going from "5" to
// "6" runs both steps.
void OrderDesk::settle(double prevStake, int prevN, double prevLots) {
  const FormContext c = context();
  runAutoSizing(form_, c);
  const int n = readCount(form_.count);
  const double lots = readDecimal(form_.lots);
  if (lots != prevLots || n != prevN) suggestAmounts(form_, c);
  if (form_.stake != prevStake || n != prevN) capLimit(form_);
  writePrefs();
}

// The pending symbol is consumed even when it is already selected or not in the catalogue, in
// which case selectSymbol returns false. Only a real balance change resizes the form.
void OrderDesk::onAccount() {
  const DeskAccountView view = account_.view();
  if (view.pendingSymbol) {
    const std::string pending = *view.pendingSymbol;
    account_.clearPendingSymbol();
    if (pending != symbol_) selectSymbol(pending);
  }
  if (view.balance != lastBalance_) {
    lastBalance_ = view.balance;
    settleNow();
  }
  changed();
}

// An empty currency becomes "USD". The symbol counts as busy if a session exists for it or any
// live trade is on it. Without sessions, "not offered" comes from the default untradable list.
FormContext OrderDesk::context() const {
  const DeskAccountView view = account_.view();
  FormContext c;
  c.balance = view.balance;
  c.currency = view.currency.empty() ? "USD" : view.currency;
  c.isVirtual = view.isVirtual;
  c.demoUser = demo_;
  c.advancedMode = view.advancedMode;
  c.connection = view.connection;
  c.block = block_.current();
  c.symbolCode = symbol_;
  c.symbolLabel = labelOf(symbol_);
  if (sessions_) {
    c.notOffered = sessions_->notOffered().count(symbol_) != 0;
    c.placing = sessions_->placing();
    c.symbolBusy = sessions_->hasSession(symbol_);
    for (const Trade& trade : sessions_->trades()) {
      if (trade.live && trade.symbolCode == symbol_) c.symbolBusy = true;
    }
  } else {
    for (std::string_view code : untradableByDefault()) c.notOffered = c.notOffered || code == symbol_;
  }
  c.validating = validating_;
  return c;
}

Status OrderDesk::setField(const std::string& field, const nlohmann::json& value) {
  // These fields take text only; any other JSON type is rejected before anything changes.
  static const std::set<std::string> texts = {"lots", "count", "target", "limit", "stake", "tpEach", "slEach"};
  if (texts.count(field) != 0) {
    auto text = asText(value);
    if (!text) return invalid("argument `value` must be a text for " + field);
    // Previous values are read before the edit, so settle can tell which inputs moved.
    const double prevStake = form_.stake;
    const int prevN = readCount(form_.count);
    const double prevLots = readDecimal(form_.lots);
    if (field == "lots") {
      form_.lots = *text;
      // Typing lots by hand ends the manual override, just as quickLot does.
      form_.manualOverride = false;
    } else if (field == "count") {
      form_.count = *text;
    } else if (field == "target") {
      form_.target = *text;
      form_.targetTyped = true;
    } else if (field == "limit") {
      form_.limit = *text;
      form_.limitTyped = true;
    } else if (field == "stake") {
      typeStake(form_, *text);
    } else if (field == "tpEach") {
      form_.tpEach = *text;
    } else {
      form_.slEach = *text;
    }
    settle(prevStake, prevN, prevLots);
  } else if (field == "multiplier") {
    auto number = asNumber(value);
    if (!number) return invalid("argument `value` must be a number for multiplier");
    const double prevStake = form_.stake;
    const double prevLots = readDecimal(form_.lots);
    // An unoffered multiplier returns an error with no settle and no notification.
    if (!chooseMultiplier(form_, *number)) {
      return invalid("multiplier " + shortestNumber(*number) + " is not offered for " + symbol_);
    }
    settle(prevStake, readCount(form_.count), prevLots);
  } else if (field == "noTarget" || field == "riskAck") {
    // Only a JSON boolean is accepted, so 1 or "true" is rejected.
    if (!value.is_boolean()) return invalid("argument `value` must be true or false for " + field);
    const bool on = value == true;
    if (field == "riskAck") {
      form_.riskAck = on;
    } else {
      form_.noTarget = on;
      // Turning noTarget on clears the target and marks it typed; turning it off does not restore
      // the cleared value. riskAck is neither persisted nor settled.
      if (on) {
        form_.target.clear();
        form_.targetTyped = true;
      }
      writePrefs();
    }
  } else {
    return invalid("unknown field `" + field + "`");
  }
  changed();
  return okStatus();
}

// Exact floating match against the quick lots; the value is stored with two decimals, for example
// 0.25 becomes "0.25".
Status OrderDesk::quickLot(double lots) {
  if (std::find(std::begin(kQuickLots), std::end(kQuickLots), lots) == std::end(kQuickLots)) {
    return invalid("argument `lots` must be 0.10, 0.25, 0.50 or 1.00");
  }
  const double prevStake = form_.stake;
  const int prevN = readCount(form_.count);
  const double prevLots = readDecimal(form_.lots);
  form_.lots = toFixed(lots, 2);
  form_.manualOverride = false;
  settle(prevStake, prevN, prevLots);
  changed();
  return okStatus();
}

// Only the display unit changes: there is no settle and no preferences write.
void OrderDesk::switchUnit() {
  quillon::switchUnit(form_, context());
  changed();
}

// The store's result is ignored, so the flag changes in memory whatever the write does.
void OrderDesk::setBreakdownOpen(bool open) {
  breakdownOpen_ = open;
  (void)local_.set(kBreakdownOpenKey, open ? "1" : "0");
  changed();
}

// The side is checked before availability; both failures return a task that is already complete
// with the error.
Task<Unit> OrderDesk::place(const std::string& side) {
  if (side != "Buy" && side != "Sell") return readyTask<Unit>(invalid("argument `side` must be \"Buy\" or \"Sell\""));
  if (!sessions_ || !engine_) {
    return readyTask<Unit>(Error::make("NotRunning", "Trading is not available until you are signed in"));
  }
  return placeTask(weak_.weak(), side);
}

// Static coroutine holding only a weak reference; after each await it stops if the desk is gone.
// Flow: refusal, build, preview, an optional single retry with a learned bound, then confirmation
// or start.
Task<Unit> OrderDesk::placeTask(WeakRef<OrderDesk> self, std::string side) {
  FormContext c = self->context();
  FormFigures figures = computeFigures(self->form_, c);
  if (auto refusal = placingRefusal(self->form_, c, figures)) {
    // Plain refusals show as info toasts, the others as bad ones.
    self->account_.toast(refusal->message, refusal->plain ? ToastKind::kInfo : ToastKind::kBad);
    co_return Unit{};
  }
  BatchOrder order = buildOrder(self->form_, c, figures, side);
  // The symbol is captured so learned bounds are filed under the order's symbol even if the user
  // switches during the await.
  const std::string symbol = self->symbol_;
  self->validating_ = true;
  self->changed();
  Task<nlohmann::json> check = self->engine_->previewProposal(engineOrder(order, !self->demo_));
  Result<nlohmann::json> checked = co_await check;
  if (!self) co_return Unit{};
  if (!checked) {
    // Only errors whose message yields a stake bound are retried. Min and max are merged
    // separately, so a side learned earlier is kept.
    if (auto bound = parseStakeBound(checked.error().message)) {
      StakeBound& known = self->bounds_[symbol];
      if (bound->min) known.min = bound->min;
      if (bound->max) known.max = bound->max;
      if (self->symbol_ == symbol) self->form_.bounds = known;
      // Resizing works on a copy, so the live form changes only if the same symbol is still
      // selected.
      FormState sizing = self->form_;
      sizing.bounds = known;
      const SizingResult sized = sizeForm(sizing, c, figures.lots, figures.n);
      // validating_ is cleared here because this early return skips the common reset below.
      if (!sized.ok) {
        self->validating_ = false;
        self->account_.toast(sized.message, ToastKind::kBad);
        self->changed();
        co_return Unit{};
      }
      if (self->symbol_ == symbol) {
        self->form_.stake = sized.stake;
        self->form_.multiplier = sized.multiplier;
        self->form_.stakeText = toFixed(sized.stake, 2);
      }
      // The retry order uses the resized stake and multiplier.
      order = buildOrder(sizing, c, figures, side, sized.stake, sized.multiplier);
      self->changed();
      if (!self->engine_) co_return Unit{};
      Task<nlohmann::json> again = self->engine_->previewProposal(engineOrder(order, !self->demo_));
      checked = co_await again;
      if (!self) co_return Unit{};
    }
  }
  self->validating_ = false;
  self->changed();
  // This is reached by a first failure without a bound, or by a failed retry.
  if (!checked) {
    self->account_.toast(failureText(checked.error()), ToastKind::kBad);
    co_return Unit{};
  }
  if (!self->sessions_) co_return Unit{};
  // Real-money orders are frozen for confirm(); demo and virtual accounts start at once.
  if (!self->demo_ && !c.isVirtual) {
    self->confirming_ = std::move(order);
    self->changed();
    co_return Unit{};
  }
  Task<Unit> start = startTask(self, std::move(order), false);
  co_await start;
  co_return Unit{};
}

// From the dialog, the busy flag makes confirm and cancelConfirm refuse while placing. The dialog
// closes whether or not the batch started, and failures are info toasts.
Task<Unit> OrderDesk::startTask(WeakRef<OrderDesk> self, BatchOrder order, bool fromDialog) {
  if (!self->sessions_) co_return Unit{};
  if (fromDialog) {
    self->confirmBusy_ = true;
    self->changed();
  }
  Task<int> batch = self->sessions_->startBatch(order);
  Result<int> placed = co_await batch;
  if (!self) co_return Unit{};
  if (!placed) self->account_.toast(placed.error().message, ToastKind::kInfo);
  if (fromDialog) {
    self->confirmBusy_ = false;
    self->confirming_.reset();
  }
  self->changed();
  co_return Unit{};
}

// Starts from a copy of the frozen order without awaiting it; the status only reports that placing
// began.
Status OrderDesk::confirm() {
  if (!confirming_) return Status(Error::make("NothingToConfirm", "No order is waiting for confirmation"));
  if (confirmBusy_) return Status(Error::make("Busy", "The batch is being placed"));
  Task<Unit> started = startTask(weak_.weak(), *confirming_, true);
  (void)started;
  return okStatus();
}

// Cancelling is refused while the batch is being placed; otherwise the frozen order is dropped.
Status OrderDesk::cancelConfirm() {
  if (confirmBusy_) return Status(Error::make("Busy", "The batch is being placed"));
  confirming_.reset();
  changed();
  return okStatus();
}

// Each catalogue symbol gets a tab whose "up" flag means the summed P/L of its live trades is at
// least zero. A tab with no trades counts as up.
nlohmann::json OrderDesk::snapshot() const {
  using nlohmann::json;
  const FormContext c = context();
  std::optional<SpikeGapEstimate> gap;
  if (sessions_) gap = gaps_.estimate();
  json tabs = json::array();
  for (const SymbolInfo& info : symbolCatalogue()) {
    bool active = false;
    double pl = 0;
    if (sessions_) {
      for (const Trade& trade : sessions_->trades()) {
        if (!trade.live || trade.symbolCode != info.code) continue;
        active = true;
        pl += trade.pl;
      }
    }
    tabs.push_back({{"code", info.code},
                    {"label", info.label},
                    {"selected", info.code == symbol_},
                    {"active", active},
                    {"up", pl >= 0}});
  }
  const auto info = findSymbol(symbol_);
  json confirmDialog;
  if (confirming_) {
    const BatchOrder& o = *confirming_;
    // Example text: "Placing 5 Buy trades risking …", with the total at risk, target and limit
    // formatted as money.
    confirmDialog = {{"side", o.side},
                     {"busy", confirmBusy_},
                     {"text", "Placing " + std::to_string(o.count) + " " + o.side + " trades risking " +
                                  formatMoney(o.totalAtRisk) + " total. Session ends automatically at +" +
                                  formatMoney(o.target) + " profit or -" + formatMoney(o.limit) + " loss."},
                     {"profitPerPoint", "Profit per point: " + formatMoney(o.totalProfitPerPoint)}};
  }
  json spike;
  // spikeGap stays null without sessions or without an estimate.
  if (gap)
    spike = {{"avgGapPoints", gap->avgGapPoints}, {"sampleCount", gap->sampleCount}, {"isEstimate", gap->isEstimate}};
  return {{"form", formSnapshot(form_, c, gap, breakdownOpen_, confirming_.has_value())},
          {"symbol",
           {{"code", symbol_},
            {"label", c.symbolLabel},
            {"spikes", info ? std::string(info->spikes) : std::string()},
            {"avg", info ? info->avg : 0}}},
          {"price", form_.price ? json(*form_.price) : json()},
          {"priceAt", priceAt_ ? json(*priceAt_) : json()},
          {"tabs", tabs},
          {"levels", sessions_ ? levelLines(sessions_->trades(), symbol_) : json::array()},
          {"spikeGap", spike},
          {"confirm", confirmDialog},
          {"demo", demo_}};
}

// Listeners run synchronously inside this call.
void OrderDesk::changed() { changed_.notify(); }

}  // namespace quillon
