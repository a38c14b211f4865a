/*
 * Runs one attached bot's session. Start checks the config, fills parameter defaults, may size the
 * stake from lots, and then hands control to a strategy from the factory, which places multiplier
 * contracts through place. Each placed contract gets an update subscription feeding onUpdate,
 * which re-sums profit in cents, applies the loss limit and passes closes to the strategy. A lost
 * connection pauses the bot, and reconnection reconciles live trades before resume is allowed.
 * Stop sells live trades and arms a delayed record; simulated sessions are then settled, and
 * finished completes.
 */
#include "core/automation/bot_runner.h"

#include <algorithm>
#include <cmath>

#include "core/async/combinators.h"
#include "core/automation/bot_params.h"
#include "core/automation/strategies/bot_strategies.h"
#include "core/trading/stake_sizing.h"
#include "core/util/json_read.h"
#include "core/util/log.h"
#include "core/util/money.h"
#include "core/util/numbers.h"

namespace quillon {

namespace {

// The error each bounded broker request fails with once kBotRequestLimitMs passes.
Error timeoutError() { return Error::make("Timeout", "The broker did not answer in time"); }

using MaybeContract = std::optional<nlohmann::json>;

// Rejects NaN, infinities, zero and negatives; it is used for stake, multiplier and price.
bool positiveFinite(double value) { return std::isfinite(value) && value > 0; }

// Profits arrive as numbers or decimal text.
std::optional<double> amountAt(const nlohmann::json& record, const char* key) {
  const nlohmann::json* value = memberAt(record, key);
  return value != nullptr ? readNumber(*value) : std::nullopt;
}

// A contract counts as sold when is_sold is true or a non-zero number that readNumber accepts. An
// absent or unreadable flag means it is still open.
bool soldFlag(const nlohmann::json& update) {
  const nlohmann::json* sold = memberAt(update, "is_sold");
  if (sold == nullptr) return false;
  if (sold->is_boolean()) return sold->get<bool>();
  auto number = readNumber(*sold);
  return number && *number != 0;
}

}  // namespace

// The text of the snapshot's state; the trailing return covers only a value outside the enum.
const char* botStateText(BotState state) {
  switch (state) {
    case BotState::kIdle:
      return "idle";
    case BotState::kRunning:
      return "running";
    case BotState::kCooldown:
      return "cooldown";
    case BotState::kPaused:
      return "paused";
    case BotState::kStopped:
      return "stopped";
  }
  return "idle";
}

// Gives one text per contract, so the same id compares equal whether it arrives as text or a
// number. Integers go through dumpJson, other numbers through shortestNumber, and strings are
// taken as they are.
std::string botContractKey(const nlohmann::json& id) {
  if (id.is_string()) return id.get<std::string>();
  if (id.is_number_integer() || id.is_number_unsigned()) return dumpJson(id);
  if (id.is_number()) return shortestNumber(id.get<double>());
  return dumpJson(id);
}

std::string BotConfig::symbolCode() const { return textAt(symbol, "code").value_or(""); }
// The label falls back to the code, and spikes defaults to up.
std::string BotConfig::symbolLabel() const { return textAt(symbol, "label").value_or(symbolCode()); }
std::string BotConfig::spikes() const { return textAt(symbol, "spikes").value_or("up"); }

nlohmann::json BotTrade::toJson() const {
  nlohmann::json out{{"id", id}, {"side", side}, {"stake", stake},
                     {"pl", pl}, {"live", live}, {"symbolCode", symbolCode}};
  if (!signalEventId.is_null()) out["signalEventId"] = signalEventId;
  return out;
}

// An empty name becomes the sku. Params that are not an object become an empty object, so later
// lookups and params[...] writes work.
BotRunner::BotRunner(BotEnvironment& env, BotConfig config)
    : env_(env), config_(std::move(config)), factory_(makeBotStrategy) {
  if (config_.name.empty()) config_.name = config_.sku;
  if (!config_.params.is_object()) config_.params = nlohmann::json::object();
}

// Lets the strategy drop its timers, then ends every contract-update subscription still held;
// record clears the map when it runs first.
BotRunner::~BotRunner() {
  if (strategy_) strategy_->stopped();
  for (auto& entry : updateSubs_) entry.second();
}

// The listener gets the current snapshot synchronously before it is added, so it never misses the
// starting state.
Unsubscribe BotRunner::subscribe(Listener listener) {
  listener(snapshot());
  return listeners_.add(std::move(listener));
}

// Walks from newest to oldest, keeping every live trade and at most kBotClosedTradesShown closed
// ones, then reverses the result. For example, with 25 closed trades and 1 live one, the 5 oldest
// closed trades are left out.
nlohmann::json BotRunner::toJsonTrades() const {
  // The live trades and the last closed ones, in placing order.
  size_t closedSeen = 0;
  std::vector<const BotTrade*> shown;
  for (auto it = trades_.rbegin(); it != trades_.rend(); ++it) {
    if (it->live) {
      shown.push_back(&*it);
    } else if (closedSeen < kBotClosedTradesShown) {
      ++closedSeen;
      shown.push_back(&*it);
    }
  }
  nlohmann::json out = nlohmann::json::array();
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) out.push_back((*it)->toJson());
  return out;
}

nlohmann::json BotRunner::snapshot() const {
  nlohmann::json activity = nlohmann::json::array();
  for (const auto& entry : activity_) {
    activity.push_back({{"time", entry.time}, {"msg", entry.msg}, {"kind", entry.kind}});
  }
  return {{"sku", config_.sku},
          {"name", config_.name},
          {"strategyType", config_.strategyType},
          {"symbol", config_.symbol},
          {"params", config_.params},
          {"state", botStateText(state_)},
          {"pl", pl_},
          {"plText", formatMoney(pl_)},
          {"trades", toJsonTrades()},
          {"tradeCount", trades_.size()},
          {"activity", std::move(activity)},
          {"blocked", blocked_},
          {"blockedReason", blockedReason_ ? nlohmann::json(*blockedReason_) : nlohmann::json(nullptr)},
          {"pausedAt", pausedAt_ ? nlohmann::json(*pausedAt_) : nlohmann::json(nullptr)},
          {"reconciled", reconciled_}};
}

void BotRunner::emit() {
  // Building a snapshot is skipped when nobody listens.
  if (listeners_.empty()) return;
  listeners_.notify(snapshot());
}

void BotRunner::log(const std::string& msg, const std::string& kind) {
  // Activity is kept newest first and capped at kBotActivityCap by dropping the oldest entries;
  // every log also emits.
  activity_.push_front({scheduler().now(), msg, kind});
  while (activity_.size() > kBotActivityCap) activity_.pop_back();
  emit();
}

void BotRunner::start() {
  // Only an idle runner starts, so a stopped runner can never be restarted. Each refusal below
  // logs and leaves the state idle.
  if (state_ != BotState::kIdle) return;
  if (!config_.isVirtual && !config_.confirmedReal) {
    log("Refused to start: real-account trading requires explicit confirmation", "bad");
    return;
  }
  // session_guard is the one type allowed without a positive loss limit; !(limit > 0) also refuses
  // NaN.
  if (config_.strategyType != "session_guard" && !(config_.limit > 0)) {
    log("Refused to start: a session loss limit is required", "bad");
    return;
  }
  if (const BotParam* bad = validateBotParams(config_.strategyType, config_.params)) {
    log("Refused to start: invalid parameter " + bad->name, "bad");
    return;
  }
  fillDefaults();
  state_ = BotState::kRunning;
  log(config_.sku + " started on " + config_.symbolLabel(), "good");
  // The callback holds only a weak reference, and stop resets this subscription.
  connectionWatch_ = ScopedUnsubscribe(env_.onConnectionStatus([weak = weak_.weak()](const std::string& status) {
    if (weak) weak->onConnection(status);
  }));
  // beginning_ stays true until beginTask finishes sizing, so a resume in the meantime does not
  // begin the strategy a second time.
  beginning_ = true;
  Task<Unit> beginning = beginTask(weak_.weak());
  (void)beginning;
  emit();
}

// An absent parameter takes its default; a Vedod Ezo bot without symbols watches none.
void BotRunner::fillDefaults() {
  // For an unknown type, params stay as given; beginStrategy later stops the bot when the factory
  // returns null.
  const StrategyModel* model = strategyModel(config_.strategyType);
  if (model == nullptr) return;
  for (const auto& param : model->params) {
    const nlohmann::json* value = memberAt(config_.params, param.name);
    if ((value == nullptr || value->is_null()) && param.name != "symbols")
      config_.params[param.name] = param.defaultValue;
  }
}

// Sizing happens only when params hold a non-zero lots. Both requests start before either is
// awaited, so they run together, each bounded by kBotRequestLimitMs. If the runner is destroyed
// while they wait, the task ends without touching it.
Task<Unit> BotRunner::beginTask(WeakRef<BotRunner> self) {
  auto lots = numberAt(self->config_.params, "lots");
  if (lots && *lots != 0) {
    Scheduler& clock = self->scheduler();
    const std::string code = self->config_.symbolCode();
    Task<std::vector<double>> multipliers =
        withTimeout(clock, self->env_.multipliers(code), kBotRequestLimitMs, timeoutError());
    Task<std::optional<double>> price =
        withTimeout(clock, self->env_.sizingPrice(code, self->config_.simulated), kBotRequestLimitMs, timeoutError());
    auto multipliersResult = co_await multipliers;
    auto priceResult = co_await price;
    if (!self) co_return Unit{};
    self->applyLotsSizing(multipliersResult, priceResult);
  }
  self->beginning_ = false;
  // A bot paused (or stopped) meanwhile begins its strategy on Resume, or never.
  if (self->state_ != BotState::kRunning) co_return Unit{};
  self->beginStrategy();
  co_return Unit{};
}

void BotRunner::applyLotsSizing(const Result<std::vector<double>>& multipliers,
                                const Result<std::optional<double>>& price) {
  const char* fallback = " - falling back to configured stake/multiplier";
  // Any failure logs and keeps the configured stake and multiplier. The reason prefers the error's
  // message, then its code, then "error".
  if (!multipliers.ok() || !price.ok()) {
    const Error& error = !multipliers.ok() ? multipliers.error() : price.error();
    std::string reason = !error.message.empty() ? error.message : !error.code.empty() ? error.code : "error";
    log("Could not resolve lots sizing: " + reason + fallback, "bad");
    return;
  }
  std::vector<double> allowed = multipliers.value();
  // sizeStakeForLots receives the allowed multipliers in ascending order.
  std::sort(allowed.begin(), allowed.end());
  if (allowed.empty() || !price.value() || !positiveFinite(*price.value())) {
    log(std::string("Could not resolve lots sizing") + fallback, "bad");
    return;
  }
  SizingRequest request;
  request.lots = numberAt(config_.params, "lots").value_or(0);
  request.price = *price.value();
  request.allowedMultipliers = allowed;
  request.tradeCount = 1;
  request.usableBalance = config_.usableBalance;
  SizingResult sized = sizeStakeForLots(request);
  if (!sized.ok) {
    log(!sized.message.empty() ? sized.message : std::string("Lots sizing failed") + fallback, "bad");
    return;
  }
  // The sized values overwrite params, and place reads its multiplier from there.
  config_.params["stake"] = sized.stake;
  config_.params["multiplier"] = sized.multiplier;
  log("Lots sizing resolved: " + shortestNumber(request.lots) + " lots -> stake " + toFixed(sized.stake, 2) + " @ x" +
      shortestNumber(sized.multiplier));
}

void BotRunner::beginStrategy() {
  // begun_ is set before the factory runs, so resume never re-enters this method, even when an
  // unknown type stops the bot.
  begun_ = true;
  const std::string& type = config_.strategyType;
  std::string event;
  // spike_pro_auto announces its watched symbols joined by commas. vizu_recovery and drift_rider
  // name the symbol and, when known, the latest price to 2 decimals. Other types announce nothing,
  // and the post's task is discarded.
  if (type == "spike_pro_auto") {
    std::string joined;
    if (const nlohmann::json* symbols = arrayAt(config_.params, "symbols")) {
      for (const auto& code : *symbols) {
        if (auto text = asText(code)) joined += (joined.empty() ? "" : ", ") + *text;
      }
    }
    event = "🤖 *" + config_.name + "* started — watching: " + joined;
  } else if (type == "vizu_recovery" || type == "drift_rider") {
    std::string suffix;
    if (auto price = env_.latestPrice(config_.symbolCode(), config_.simulated)) suffix = " at " + toFixed(*price, 2);
    event = "🤖 *" + config_.name + "* started on *" + config_.symbolLabel() + "*" + suffix;
  }
  if (!event.empty()) {
    Task<nlohmann::json> posting = env_.botEvent(event);
    (void)posting;
  }
  // A missing factory or a null strategy stops the bot as an unknown type.
  strategy_ = factory_ ? factory_(*this) : nullptr;
  if (!strategy_) {
    stop("Unknown strategy type \"" + type + "\"", "bad");
    return;
  }
  strategy_->begin();
}

Task<std::optional<nlohmann::json>> BotRunner::place(PlaceRequest request) {
  return placeTask(weak_.weak(), std::move(request));
}

Task<std::optional<nlohmann::json>> BotRunner::placeTask(WeakRef<BotRunner> self, PlaceRequest request) {
  // placing_ is a single-flight lock: a second place while one is in flight returns none without
  // logging. Stake and the params multiplier must both be positive and finite.
  if (self->placing_) co_return MaybeContract();
  const double multiplier = numberAt(self->config_.params, "multiplier").value_or(0);
  if (!positiveFinite(request.stake) || !positiveFinite(multiplier)) {
    self->log("Trade failed: no valid stake or multiplier", "bad");
    co_return MaybeContract();
  }
  self->placing_ = true;
  Order order;
  order.symbolCode = request.symbolCode.empty() ? self->config_.symbolCode() : request.symbolCode;
  order.side = request.side;
  order.stake = request.stake;
  order.multiplier = multiplier;
  order.currency = self->config_.currency;
  order.tp = request.tp;
  order.sl = request.sl;
  // Only simulated orders carry a wallet.
  if (self->config_.simulated) order.wallet = self->config_.wallet;
  ExecutionEngine& engine = self->env_.engine(self->config_.simulated);
  Task<PlacementResult> placing = engine.placeMultiplierContract(order);
  auto placed = co_await placing;
  if (!self) co_return MaybeContract();
  if (!placed.ok()) {
    const Error& error = placed.error();
    // The lock is released before logging. If the bot stopped during the placement, the record
    // that the stop could not arm is armed now.
    self->placing_ = false;
    if (error.marketData) {
      self->log(error.message, "bad");
    } else {
      self->log("Trade failed" + (error.code.empty() ? std::string() : " [" + error.code + "]") + ": " + error.message,
                "bad");
    }
    if (self->state_ == BotState::kStopped) self->armRecord();
    co_return MaybeContract();
  }
  const nlohmann::json id = placed.value().contractId;
  const std::string key = botContractKey(id);
  BotTrade trade;
  trade.id = id;
  trade.side = request.side;
  trade.stake = request.stake;
  trade.symbolCode = order.symbolCode;
  trade.setupEpoch = request.setupEpoch;
  // The trade starts live with zero profit, before its update subscription exists.
  self->trades_.push_back(trade);
  self->env_.playSound("open");
  const std::string stakeText = shortestNumber(request.stake);
  const std::string multiplierText = shortestNumber(multiplier);
  self->log(request.side + " " + stakeText + " " + order.currency + " @ ×" + multiplierText + " (contract #" + key +
            ")");
  Task<nlohmann::json> posting =
      self->env_.botEvent("📊 *" + self->config_.name + "*: " + request.side + " " + stakeText + " " + order.currency +
                          " ×" + multiplierText + " on " + order.symbolCode + " (#" + key + ")");
  (void)posting;
  // The key lets onUpdate ignore updates for other contracts, and the callback holds only a weak
  // reference.
  Task<Unsubscribe> watching = engine.subscribeContractUpdates(id, [weak = self, key](const nlohmann::json& update) {
    if (weak) weak->onUpdate(key, update);
  });
  auto watched = co_await watching;
  // With the runner gone, the subscription is ended at once, so it cannot call into a destroyed
  // runner.
  if (!self) {
    if (watched.ok()) watched.value()();
    co_return MaybeContract();
  }
  if (watched.ok()) {
    // Once record has run, subscriptions are over, so a late one is ended instead of kept.
    if (self->recorded_) {
      watched.value()();
    } else {
      self->updateSubs_[key] = watched.value();
    }
  }
  self->placing_ = false;
  if (self->state_ == BotState::kStopped) {
    // Landed after the stop: it is counted, and sold at once like the others.
    BotTrade* landed = self->findTrade(id);
    if (landed != nullptr && landed->live) self->sell(id);
    // Armed here because the stop's own armRecord returned early while placing_ was set.
    self->armRecord();
  }
  co_return MaybeContract(id);
}

// Matches by key, so an integer id and its text form find the same trade; the search is linear in
// the trade count.
BotTrade* BotRunner::findTrade(const nlohmann::json& id) {
  const std::string key = botContractKey(id);
  for (auto& trade : trades_) {
    if (botContractKey(trade.id) == key) return &trade;
  }
  return nullptr;
}

bool BotRunner::anyLive() const { return liveTrade() != nullptr; }

// Returns the first live trade in placing order, or null.
const BotTrade* BotRunner::liveTrade() const {
  for (const auto& trade : trades_) {
    if (trade.live) return &trade;
  }
  return nullptr;
}

void BotRunner::setBlock(bool blocked, std::optional<std::string> reason) {
  blocked_ = blocked;
  blockedReason_ = std::move(reason);
}

void BotRunner::sell(const nlohmann::json& id) {
  Task<std::optional<double>> selling = env_.engine(config_.simulated).sellContract(id);
  (void)selling;
}

void BotRunner::recomputePl() {
  // Summed in cents, so the total is exactly what the results add up to.
  int64_t cents = 0;
  // Each profit is rounded to cents first. For example, 0.1 and 0.2 give 10 + 20 = 30 cents, so pl
  // is 0.3 rather than the double sum 0.30000000000000004.
  for (const auto& trade : trades_) cents += static_cast<int64_t>(std::llround(trade.pl * 100));
  pl_ = static_cast<double>(cents) / 100;
}

void BotRunner::onUpdate(const std::string& key, const nlohmann::json& update) {
  // Empty or non-object updates are ignored, as are updates naming another contract. An update
  // without contract_id is taken as belonging to this key.
  if (!update.is_object() || update.empty()) return;
  if (const nlohmann::json* id = memberAt(update, "contract_id"); id != nullptr && botContractKey(*id) != key) return;
  BotTrade* trade = findTrade(key);
  if (trade == nullptr) return;
  // A record without a numeric profit keeps the last one.
  if (auto profit = amountAt(update, "profit")) trade->pl = *profit;
  const bool sold = soldFlag(update);
  const bool wasLive = trade->live;
  trade->live = !sold;
  recomputePl();
  emit();
  // Only the change from live to sold is reported, so a repeated sold update neither logs nor
  // reaches the strategy twice.
  if (sold && wasLive) {
    const BotTrade closed = *trade;
    env_.playSound("close");
    log("Contract #" + key + " closed " + (closed.pl >= 0 ? "+" : "") + toFixed(closed.pl, 2),
        closed.pl >= 0 ? "good" : "bad");
    tradeClosed(closed);
    return;
  }
  // The loss limit holds while a trade is open, not only at its close.
  if (state_ != BotState::kStopped && state_ != BotState::kIdle && config_.limit > 0 && pl_ <= -config_.limit) {
    stop("Session loss limit reached - stopping", "bad");
  }
}

// While running or cooling down, the strategy handles the close. Without a strategy, or while
// paused, the runner checks the limits itself. A close arriving after the stop goes no further.
void BotRunner::tradeClosed(const BotTrade& trade) {
  if (state_ == BotState::kRunning || state_ == BotState::kCooldown) {
    if (strategy_) {
      strategy_->tradeClosed(trade);
    } else {
      checkSessionLimits();
    }
  } else if (state_ == BotState::kPaused) {
    checkSessionLimits();
  }
}

// The target is tested before the loss limit, and 0 turns either off. For example, with limit 5, a
// pl of -5.00 stops the bot and -4.99 does not.
bool BotRunner::checkSessionLimits() {
  if (state_ == BotState::kStopped) return true;
  if (config_.target > 0 && pl_ >= config_.target) {
    stop("Session target reached - stopping", "good");
    return true;
  }
  if (config_.limit > 0 && pl_ <= -config_.limit) {
    stop("Session loss limit reached - stopping", "bad");
    return true;
  }
  return false;
}

void BotRunner::onConnection(const std::string& status) {
  // Every status is remembered, so reconcileTask can tell whether the connection is back. Any
  // status other than connected pauses an active bot.
  lastStatus_ = status;
  if (status != "connected") {
    if (state_ == BotState::kRunning || state_ == BotState::kCooldown) {
      pause(status);
    } else if (state_ == BotState::kPaused) {
      // Another loss: what was reconciled before it no longer holds.
      ++losses_;
      if (reconciled_) {
        reconciled_ = false;
        emit();
      }
    }
    return;
  }
  // Reconnection only starts reconciliation; resume stays refused until it succeeds.
  if (state_ == BotState::kPaused) {
    Task<Unit> reconciling = reconcileTask(weak_.weak());
    (void)reconciling;
  }
}

// Stamps pausedAt, clears reconciled and counts the loss, so a reconciliation already in flight is
// discarded when it ends.
void BotRunner::pause(const std::string& status) {
  if (state_ == BotState::kPaused || state_ == BotState::kStopped) return;
  state_ = BotState::kPaused;
  pausedAt_ = scheduler().now();
  reconciled_ = false;
  ++losses_;
  if (strategy_) strategy_->paused();
  log("Connection " + status + " - paused (existing trades keep their own TP/SL on Deriv)", "bad");
}

// Only one reconciliation runs at a time. With live trades, the open contract ids are listed
// through withRetry, each try bounded by kBotRequestLimitMs. Each live trade's final state is then
// fetched to refresh its profit, and a trade stays live only if its key is in the open list.
Task<Unit> BotRunner::reconcileTask(WeakRef<BotRunner> self) {
  if (!self || self->state_ != BotState::kPaused || self->reconciling_) co_return Unit{};
  self->reconciling_ = true;
  const uint64_t losses = self->losses_;
  Scheduler& clock = self->scheduler();
  ExecutionEngine& engine = self->env_.engine(self->config_.simulated);
  if (self->anyLive()) {
    // Captures clock and engine by reference; both come from the environment, which outlives the
    // runner.
    std::function<Task<std::vector<nlohmann::json>>()> attempt = [&clock, &engine] {
      return withTimeout(clock, engine.fetchOpenContractIds(), kBotRequestLimitMs, timeoutError());
    };
    Task<std::vector<nlohmann::json>> listing = withRetry(clock, attempt, 3, 2000);
    auto open = co_await listing;
    if (!self) co_return Unit{};
    // A failed listing schedules another attempt after kBotReconcileRetryMs, and stop cancels that
    // timer.
    if (!open.ok()) {
      self->reconciling_ = false;
      if (self->state_ != BotState::kPaused) co_return Unit{};
      self->log("Some trades could not be verified - retrying", "bad");
      self->reconcileRetry_ = clock.after(kBotReconcileRetryMs, [weak = self] {
        if (!weak) return;
        Task<Unit> again = reconcileTask(weak);
        (void)again;
      });
      co_return Unit{};
    }
    std::vector<std::string> openKeys;
    for (const auto& id : open.value()) openKeys.push_back(botContractKey(id));
    std::vector<nlohmann::json> live;
    for (const auto& trade : self->trades_) {
      if (trade.live) live.push_back(trade.id);
    }
    for (const auto& id : live) {
      Task<nlohmann::json> fetching =
          withTimeout(clock, engine.fetchFinalContractState(id), kBotRequestLimitMs, timeoutError());
      auto final = co_await fetching;
      if (!self) co_return Unit{};
      BotTrade* trade = self->findTrade(id);
      // A failed fetch, or a trade no longer found, leaves that trade as it was.
      if (!final.ok() || trade == nullptr) continue;
      if (auto profit = amountAt(final.value(), "profit")) trade->pl = *profit;
      trade->live = std::find(openKeys.begin(), openKeys.end(), botContractKey(id)) != openKeys.end();
    }
    self->recomputePl();
  }
  self->reconciling_ = false;
  // A stop or a resume during the waits makes this result moot.
  if (self->state_ != BotState::kPaused) co_return Unit{};
  if (losses != self->losses_) {
    // The connection dropped again meanwhile: only a reconciliation after that counts.
    if (self->lastStatus_ == "connected") {
      Task<Unit> again = reconcileTask(self);
      (void)again;
    }
    co_return Unit{};
  }
  // Resume becomes possible here. If the refreshed profit crosses the target or the loss limit,
  // the bot stops instead of offering resume.
  self->reconciled_ = true;
  self->emit();
  if (self->checkSessionLimits()) co_return Unit{};
  self->log("Reconnected - trades reconciled, ready to resume (tap Resume)", "good");
  co_return Unit{};
}

void BotRunner::resume() {
  // Requires a paused, reconciled runner. A bot paused before its strategy began starts it now,
  // unless beginTask is still sizing and will start it itself.
  if (state_ != BotState::kPaused || !reconciled_) return;
  state_ = BotState::kRunning;
  pausedAt_.reset();
  log("Resumed by user", "good");
  if (!begun_) {
    if (!beginning_) beginStrategy();
    return;
  }
  if (strategy_) strategy_->resumed();
}

void BotRunner::stop(const std::string& reason, const std::string& kind) {
  // A second stop does nothing. The state is set first so that callbacks see stopped. Then the
  // strategy drops its timers, the connection watch and reconcile retry end, live trades are sold
  // with failures ignored, and the record is armed.
  if (state_ == BotState::kStopped) return;
  state_ = BotState::kStopped;
  log(reason, kind);
  if (strategy_) strategy_->stopped();
  connectionWatch_.reset();
  reconcileRetry_.cancel();
  for (const auto& trade : trades_) {
    if (trade.live) sell(trade.id);
  }
  emit();
  armRecord();
}

void BotRunner::armRecord() {
  // Arms only once, and never while a placement is in flight; placeTask arms it when the placement
  // ends. With no trades, finished completes at once without recording a session. Otherwise record
  // waits kBotRecordDelayMs, so final sell updates can arrive.
  if (recordArmed_ || placing_) return;
  recordArmed_ = true;
  if (trades_.empty()) {
    recorded_ = true;
    finish();
    return;
  }
  recordTimer_ = scheduler().after(kBotRecordDelayMs, [this] { record(); });
}

// Ends all update subscriptions so profits freeze, warns about each trade still open, and records
// the summed profit. A real-account session finishes here; a simulated one first settles its
// trades into the wallet.
void BotRunner::record() {
  recorded_ = true;
  for (auto& entry : updateSubs_) entry.second();
  updateSubs_.clear();
  for (const auto& trade : trades_) {
    if (trade.live) {
      log("Contract #" + botContractKey(trade.id) +
              " is still open at the broker - it keeps its own take profit and stop loss",
          "bad");
    }
  }
  SessionRecord session;
  session.symbol = config_.symbolLabel();
  session.trades = static_cast<int>(trades_.size());
  session.result = pl_;
  session.botSku = config_.sku;
  session.simulated = config_.simulated;
  session.botSession = true;
  // A spike_pro_auto session with exactly one trade carries that trade's signal event id.
  if (config_.strategyType == "spike_pro_auto" && trades_.size() == 1) session.signalEventId = trades_[0].signalEventId;
  env_.recordSession(session);
  emit();
  if (!config_.simulated) {
    finish();
    return;
  }
  std::vector<nlohmann::json> ids;
  for (const auto& trade : trades_) ids.push_back(trade.id);
  Task<Unit> settling = settleTask(weak_.weak(), std::move(ids));
  (void)settling;
}

Task<Unit> BotRunner::settleTask(WeakRef<BotRunner> self, std::vector<nlohmann::json> ids) {
  Task<nlohmann::json> settling = self->env_.settleSimulated(self->config_.wallet, ids);
  auto settled = co_await settling;
  if (!self) co_return Unit{};
  // A failed settlement is only logged, and finish still runs, so finished never waits on it.
  if (!settled.ok()) self->log("Could not save your simulated balance - it will sync next time you check.", "bad");
  self->finish();
  co_return Unit{};
}

// Completes the task that finished() returns.
void BotRunner::finish() { finished_.complete(Unit{}); }

}  // namespace quillon
