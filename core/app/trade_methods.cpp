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
  std::vector<std::string> notOffered;
  for (std::string_view code : untradableByDefault()) notOffered.emplace_back(code);
  return {{"engine", nullptr},        {"trades", nlohmann::json::array()},
          {"anyLive", false},         {"sessions", nlohmann::json::object()},
          {"placing", false},         {"question", nullptr},
          {"reconcileNote", nullptr}, {"notOffered", notOffered},
          {"demoSignal", nullptr}};
}

}  // namespace

BrokerSessionLink::BrokerSessionLink(BrokerSession& session) : session_(session), last_(session.connectionState()) {
  watch_ = ScopedUnsubscribe(session_.onChange([this] {
    const ConnectionState now = session_.connectionState();
    if (now == last_) return;
    last_ = now;
    stateListeners_.notify(now);
  }));
}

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

TradeScreen::TradeScreen(Deps deps) : deps_(std::move(deps)), link_(deps_.broker) { publish(); }

TradeScreen::~TradeScreen() {
  changes_ = ScopedUnsubscribe();
  serviceChanges_ = ScopedUnsubscribe();
  sessions_.reset();
}

void TradeScreen::start(bool demo) {
  stop();
  ExecutionEngine& engine = demo ? static_cast<ExecutionEngine&>(deps_.sim) : deps_.live;
  sessions_ = std::make_unique<ManualSessions>(ManualSessionsDeps{deps_.scheduler, engine, demo ? &deps_.sim : nullptr,
                                                                  deps_.records, deps_.service, link_, random_,
                                                                  deps_.playSound, deps_.forceSpike});
  // Every contract update changes the state: a tick of many contracts builds it once.
  changes_ = ScopedUnsubscribe(sessions_->onChange([this] { schedulePublish(); }));
  serviceChanges_ = ScopedUnsubscribe(sessions_->onServiceSessions(
      [this] { deps_.states.publish("sessionLog", sessions_ ? sessions_->serviceSessions() : nlohmann::json()); }));
  sessions_->start();
  publish();
}

void TradeScreen::stop() {
  if (!sessions_) return;
  changes_ = ScopedUnsubscribe();
  serviceChanges_ = ScopedUnsubscribe();
  sessions_.reset();
  link_.setAnyLiveSession(false);
  deps_.states.publish("sessionLog", nlohmann::json::array());
  publish();
}

void TradeScreen::publish() {
  publishTimer_.cancel();
  deps_.states.publish("trade", sessions_ ? sessions_->snapshot() : idleTrade());
}

void TradeScreen::schedulePublish() {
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
    if (id == nullptr || !(id->is_string() || id->is_number_integer() || id->is_number_unsigned())) {
      return failed(Error::make("InvalidArgs", "argument `id` must be a contract id"));
    }
    if (!sessions_) return failed(notRunning());
    return mapResult(sessions_->closeTrade(*id),
                     [](const Unit&) -> Result<nlohmann::json> { return nlohmann::json(nullptr); });
  });
  methods.add("trade.answerMidBatch", [this](const nlohmann::json& params) {
    auto close = boolArg(params, "close");
    if (!close) return failed(close.error());
    if (!sessions_) return failed(notRunning());
    Status answered = sessions_->answerMidBatch(close.value());
    if (!answered.ok()) return failed(answered.error());
    return done();
  });
}

}  // namespace quillon
