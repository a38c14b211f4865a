/*
 * Implements the Trade screen. Adapters present the broker session and the price sources through
 * the interfaces ManualSessions and OrderDesk need. TradeScreen creates a ManualSessions on start
 * and destroys it on stop, while the order desk lives as long as the screen. Changes from the
 * sessions and the desk schedule one zero-delay publish that merges the sessions' snapshot, or an
 * idle placeholder, with the desk's snapshot into the `trade` state. The bridge methods check
 * arguments, refuse session calls with NotRunning while nothing runs, and answer with null or the
 * error.
 */
#include "core/app/trade_methods.h"

#include "core/async/combinators.h"
#include "core/market/symbol_catalogue.h"

namespace quillon {
namespace {

Task<nlohmann::json> done() { return readyTask(nlohmann::json(nullptr)); }
Task<nlohmann::json> failed(Error error) { return readyTask<nlohmann::json>(std::move(error)); }
Error notRunning() { return Error::make("NotRunning", "Trading is not available until you are signed in"); }

// The `trade` state while no user's sessions run.
nlohmann::json idleTrade() {
  // The not-offered codes are copied into strings so the JSON array can be built from them.
  std::vector<std::string> notOffered;
  for (std::string_view code : untradableByDefault()) notOffered.emplace_back(code);
  // Only the sessions' part comes from here; publish merges the desk's members on top.
  return {{"engine", nullptr},        {"trades", nlohmann::json::array()},
          {"anyLive", false},         {"sessions", nlohmann::json::object()},
          {"placing", false},         {"question", nullptr},
          {"reconcileNote", nullptr}, {"notOffered", notOffered},
          {"demoSignal", nullptr}};
}

}  // namespace

// last_ starts at the current state, so a session change that keeps the state notifies no one.
BrokerSessionLink::BrokerSessionLink(BrokerSession& session) : session_(session), last_(session.connectionState()) {
  // Only a change of connection state is passed on, whatever else caused onChange to fire.
  watch_ = ScopedUnsubscribe(session_.onChange([this] {
    const ConnectionState now = session_.connectionState();
    if (now == last_) return;
    last_ = now;
    stateListeners_.notify(now);
  }));
}

// An unknown login gives nullopt rather than zero.
std::optional<double> BrokerSessionLink::balance(const std::string& loginid) const {
  auto found = session_.balances().find(loginid);
  if (found == session_.balances().end()) return std::nullopt;
  return found->second.balance;
}

void BrokerSessionLink::toast(const std::string& msg, ToastKind kind, bool sound) {
  ToastOptions options;
  options.sound = sound;
  session_.toast(msg, kind, options);
}

DeskAccountView BrokerDeskAccount::view() const {
  DeskAccountView view;
  // Balance and currency come only from the active login. Without one, or without a balance entry
  // for it, the view keeps its defaults.
  if (const auto& login = session_.activeLogin()) {
    if (auto found = session_.balances().find(*login); found != session_.balances().end()) {
      view.balance = found->second.balance;
      // An empty currency leaves the view's default in place.
      if (!found->second.currency.empty()) view.currency = found->second.currency;
    }
  }
  view.isVirtual = session_.auth() && session_.auth()->isVirtual;
  view.connection = session_.connectionState();
  const nlohmann::json snapshot = session_.snapshot();
  // Missing snapshot flags default to advanced mode off and the browser online.
  view.advancedMode = boolAt(snapshot, "advancedMode").value_or(false);
  view.browserOnline = boolAt(snapshot, "browserOnline").value_or(true);
  view.pendingSymbol = textAt(snapshot, "pendingSymbol");
  return view;
}

TradeScreen::TradeScreen(Deps deps)
    : deps_(std::move(deps)),
      link_(deps_.broker),
      deskAccount_(deps_.broker),
      deskMarket_(deps_.market, deps_.feed, deps_.ws),
      desk_(OrderDeskDeps{deps_.scheduler, deps_.records, deps_.local, deps_.block, deskAccount_, deskMarket_}) {
  // The first publish is immediate, so `trade` exists before any start.
  deskChanges_ = ScopedUnsubscribe(desk_.onChange([this] { schedulePublish(); }));
  publish();
}

TradeScreen::~TradeScreen() {
  // Desk notifications stop first, then the desk is detached and the session listeners dropped,
  // and only then are the sessions destroyed. This way no listener runs against sessions being
  // destroyed.
  deskChanges_ = ScopedUnsubscribe();
  desk_.attach(nullptr, nullptr, false);
  changes_ = ScopedUnsubscribe();
  serviceChanges_ = ScopedUnsubscribe();
  sessions_.reset();
}

void TradeScreen::start(bool demo) {
  // Any earlier run is torn down first, so start can switch between demo and live.
  stop();
  // Demo uses the simulated engine and also hands the sim to the sessions; live hands null there.
  ExecutionEngine& engine = demo ? static_cast<ExecutionEngine&>(deps_.sim) : deps_.live;
  sessions_ = std::make_unique<ManualSessions>(ManualSessionsDeps{deps_.scheduler, engine, demo ? &deps_.sim : nullptr,
                                                                  deps_.records, deps_.service, link_, random_,
                                                                  deps_.playSound, deps_.forceSpike});
  // Every contract update changes the state: a tick of many contracts builds it once.
  changes_ = ScopedUnsubscribe(sessions_->onChange([this] { schedulePublish(); }));
  // The session list is published at once as sessionLog, not through the coalescing timer. An
  // empty JSON value is published if sessions_ is null.
  serviceChanges_ = ScopedUnsubscribe(sessions_->onServiceSessions(
      [this] { deps_.states.publish("sessionLog", sessions_ ? sessions_->serviceSessions() : nlohmann::json()); }));
  sessions_->start();
  // The desk is attached only after the sessions start, so it places through running sessions.
  desk_.attach(sessions_.get(), &engine, demo);
  publish();
}

void TradeScreen::stop() {
  // Stopping twice, or before any start, does nothing.
  if (!sessions_) return;
  desk_.attach(nullptr, nullptr, false);
  changes_ = ScopedUnsubscribe();
  serviceChanges_ = ScopedUnsubscribe();
  sessions_.reset();
  // With the sessions gone, the broker is told no live session remains and the log is emptied.
  link_.setAnyLiveSession(false);
  deps_.states.publish("sessionLog", nlohmann::json::array());
  publish();
}

void TradeScreen::publish() {
  // Cancelling the timer lets a direct publish absorb any scheduled one.
  publishTimer_.cancel();
  nlohmann::json state = sessions_ ? sessions_->snapshot() : idleTrade();
  nlohmann::json desk = desk_.snapshot();
  // Desk members overwrite same-named keys in the sessions' state.
  for (auto& [name, value] : desk.items()) state[name] = std::move(value);
  deps_.states.publish("trade", std::move(state));
}

void TradeScreen::schedulePublish() {
  // For example, three contract updates in one turn start one timer and produce one publish.
  if (publishTimer_.active()) return;
  publishTimer_ = deps_.scheduler.after(0, [this] { publish(); });
}

void TradeScreen::addMethods(BridgeMethods& methods) {
  methods.add("trade.closeAll", [this](const nlohmann::json&) {
    if (!sessions_) return failed(notRunning());
    sessions_->closeAllSessions();
    return done();
  });
  methods.add("trade.closeTrade", [this](const nlohmann::json& params) {
    const nlohmann::json* id = memberAt(params, "id");
    // Contract ids may be text or whole numbers. The id is checked before the running check, so a
    // bad id gives InvalidArgs even when nothing runs.
    if (id == nullptr || !(id->is_string() || id->is_number_integer() || id->is_number_unsigned())) {
      return failed(Error::make("InvalidArgs", "argument `id` must be a contract id"));
    }
    if (!sessions_) return failed(notRunning());
    // closeTrade's Unit result becomes null; its error passes through unchanged.
    return mapResult(sessions_->closeTrade(*id),
                     [](const Unit&) -> Result<nlohmann::json> { return nlohmann::json(nullptr); });
  });
  methods.add("trade.answerMidBatch", [this](const nlohmann::json& params) {
    auto close = boolArg(params, "close");
    if (!close) return failed(close.error());
    if (!sessions_) return failed(notRunning());
    // A refused answer returns the sessions' own error.
    Status answered = sessions_->answerMidBatch(close.value());
    if (!answered.ok()) return failed(answered.error());
    return done();
  });
  addDeskMethods(methods);
}

void TradeScreen::addDeskMethods(BridgeMethods& methods) {
  // Turns a desk Status into a ready null or a ready error.
  auto answer = [](const Status& status) { return status.ok() ? done() : failed(status.error()); };
  methods.add("trade.selectSymbol", [this](const nlohmann::json& params) {
    auto code = textArg(params, "code");
    if (!code) return failed(code.error());
    // selectSymbol returns false for a code that is not in the catalogue.
    if (!desk_.selectSymbol(code.value())) {
      return failed(Error::make("UnknownSymbol", "symbol `" + code.value() + "` is not in the catalogue"));
    }
    return done();
  });
  methods.add("trade.setField", [this, answer](const nlohmann::json& params) {
    auto field = textArg(params, "field");
    if (!field) return failed(field.error());
    const nlohmann::json* value = memberAt(params, "value");
    // The value may be any JSON, null included, but the key must be present.
    if (value == nullptr) return failed(Error::make("InvalidArgs", "argument `value` is missing"));
    return answer(desk_.setField(field.value(), *value));
  });
  methods.add("trade.quickLot", [this, answer](const nlohmann::json& params) {
    auto lots = numberArg(params, "lots");
    if (!lots) return failed(lots.error());
    return answer(desk_.quickLot(lots.value()));
  });
  methods.add("trade.switchUnit", [this](const nlohmann::json&) {
    // switchUnit takes no arguments and cannot fail.
    desk_.switchUnit();
    return done();
  });
  methods.add("trade.setBreakdownOpen", [this](const nlohmann::json& params) {
    auto open = boolArg(params, "open");
    if (!open) return failed(open.error());
    desk_.setBreakdownOpen(open.value());
    return done();
  });
  methods.add("trade.place", [this](const nlohmann::json& params) {
    auto side = textArg(params, "side");
    if (!side) return failed(side.error());
    // Placing is asynchronous; the page's call finishes when the desk's placing does.
    return mapResult(desk_.place(side.value()),
                     [](const Unit&) -> Result<nlohmann::json> { return nlohmann::json(nullptr); });
  });
  // Confirm and cancel answer at once with the desk's Status.
  methods.add("trade.confirm", [this, answer](const nlohmann::json&) { return answer(desk_.confirm()); });
  methods.add("trade.cancelConfirm", [this, answer](const nlohmann::json&) { return answer(desk_.cancelConfirm()); });
}

}  // namespace quillon
