#include "core/trading/sim_engine.h"

#include <cmath>
#include <cstdio>

#include "core/async/combinators.h"
#include "core/trading/live_engine.h"
#include "core/util/log.h"
#include "core/util/money.h"
#include "core/util/numbers.h"

namespace quillon {

struct SimEngine::Contract {
  std::string id;
  std::string symbolCode;
  std::string side;
  double stake = 0;
  double multiplier = 0;
  std::string currency;
  double entryPrice = 0;
  double tp = 0;
  double sl = 0;
  double dollarsPerPoint = 0;
  double commission = 0;
  bool commissionIsEstimate = false;
  double profit = 0;
  bool closed = false;
  std::optional<std::string> closeReason;
  std::map<int, ContractUpdateCallback> callbacks;
  Unsubscribe feedUnsub;
  int evalCount = 0;

  nlohmann::json update() const { return {{"contract_id", id}, {"profit", profit}, {"is_sold", closed}}; }
};

namespace {

int processContractCounter = 0;  // the three-digit tail of contract ids, for the whole program

bool usablePrice(double price) { return std::isfinite(price) && price > 0; }

std::string idText(const nlohmann::json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }

double orZero(const std::optional<double>& value) { return value.value_or(0); }

}  // namespace

Error marketDataError(std::string message) {
  Error error = Error::make("MarketDataUnavailable", std::move(message));
  error.marketData = true;
  return error;
}

CloseDecision decideClose(double profit, double tp, double sl, double stake) {
  if (tp != 0 && profit >= tp) return {tp, "tp"};
  // A stop loss above the stake would close below −stake; the stake cap closes first.
  if (sl != 0 && sl <= stake && profit <= -sl) return {-sl, "sl"};
  if (profit <= -stake) return {-stake, "stake_cap"};
  return {profit, std::nullopt};
}

SimEngine::SimEngine(Scheduler& scheduler, SimulatedPrices& prices, DerivWS& broker, ServiceClient& service,
                     KeyValueStore& store)
    : scheduler_(scheduler), prices_(prices), broker_(broker), service_(service), store_(store) {}

SimEngine::~SimEngine() {
  *alive_ = false;
  for (auto& [id, contract] : contracts_) contract->feedUnsub();
}

std::string SimEngine::nextContractId() {
  char tail[4];
  std::snprintf(tail, sizeof tail, "%03d", processContractCounter);
  processContractCounter = (processContractCounter + 1) % 1000;
  return std::to_string(scheduler_.now() % 1'000'000'000) + tail;
}

Task<double> SimEngine::waitForPrice(const std::string& symbol) {
  if (auto latest = prices_.simLatestPrice(symbol); latest && usablePrice(*latest)) return readyTask(*latest);
  struct Wait {
    TaskSource<double> source;
    Unsubscribe leave;
    Timer timer;
    bool done = false;
  };
  // The tick subscription owns the wait; leaving it (price, timeout or the simulator
  // gone) frees the wait and cancels its timer, so nothing outlives the wait.
  auto wait = std::make_shared<Wait>();
  wait->leave = prices_.simSubscribeTicks(symbol, [wait](double price, int64_t, int64_t) {
    if (wait->done || !usablePrice(price)) return;
    wait->done = true;
    wait->source.complete(price);
    wait->timer.cancel();
    Unsubscribe leave = wait->leave;  // empty while the subscription call is still running; repeated below
    leave();
  });
  if (wait->done) {
    wait->leave();
    return wait->source.task();
  }
  wait->timer = scheduler_.after(kSimPriceWaitMs, [weak = std::weak_ptr<Wait>(wait)] {
    auto held = weak.lock();
    if (!held || held->done) return;
    held->done = true;
    held->source.complete(marketDataError());
    Unsubscribe leave = held->leave;
    leave();
  });
  return wait->source.task();
}

Task<nlohmann::json> SimEngine::previewProposal(const Order& order) {
  return mapResult(waitForPrice(order.symbolCode), [](const double& spot) -> Result<nlohmann::json> {
    return nlohmann::json{{"spot", spot}};
  });
}

Task<SimEngine::Commission> SimEngine::commissionFor(const Order& order) {
  const std::string key = order.symbolCode + "|" + order.side + "|" + shortestNumber(roundCents(order.stake)) + "|" +
                          shortestNumber(order.multiplier) + "|" + order.currency;
  auto cached = commissions_.find(key);
  if (cached != commissions_.end() && scheduler_.now() - cached->second.storedAt <= kCommissionCacheMs) {
    return readyTask(cached->second.commission);
  }
  return fetchCommission(this, alive_, order, key);
}

Task<SimEngine::Commission> SimEngine::fetchCommission(SimEngine* self, std::shared_ptr<bool> alive, Order order,
                                                       std::string key) {
  // The live proposal without limits: only the commission is read.
  Request request = LiveEngine::proposalRequest(order);
  request.erase("limit_order");
  Task<nlohmann::json> asking = withTimeout(self->scheduler_, self->broker_.send(request), kCommissionRequestLimitMs,
                                            Error::make("Timeout", "proposal call timed out"));
  Result<nlohmann::json> answer = co_await asking;
  if (!*alive) co_return Error::make("Disposed", "the simulated engine is gone");

  Result<double> exact = Error();
  if (!answer.ok()) {
    exact = answer.error();
  } else {
    const nlohmann::json proposal = answer.value().value("proposal", nlohmann::json::object());
    auto commission = proposal.is_object() ? readNumber(proposal.value("commission", nlohmann::json())) : std::nullopt;
    if (commission && *commission >= 0) {
      exact = *commission;
    } else {
      exact = Error::make("", "proposal response missing a usable commission field: " + proposal.dump());
    }
  }
  Commission commission;
  if (exact.ok()) {
    commission = Commission{exact.value(), false};
  } else {
    logWarn("[simEngine] live commission fetch failed - falling back to estimate: " + exact.error().message);
    commission = Commission{roundCents(order.stake * kEstimatedCommissionPctOfStake), true};
  }
  self->commissions_[key] = CachedCommission{commission, self->scheduler_.now()};
  co_return commission;
}

Task<PlacementResult> SimEngine::placeMultiplierContract(const Order& order) { return place(this, alive_, order); }

Task<PlacementResult> SimEngine::place(SimEngine* self, std::shared_ptr<bool> alive, Order order) {
  Task<double> pricing = self->waitForPrice(order.symbolCode);
  Task<Commission> costing = self->commissionFor(order);
  Result<double> priced = co_await pricing;
  Result<Commission> costed = co_await costing;
  if (!*alive) co_return Error::make("Disposed", "the simulated engine is gone");
  if (!priced.ok()) co_return priced.error();
  if (!costed.ok()) co_return costed.error();

  auto contract = std::make_shared<Contract>();
  contract->id = self->nextContractId();
  contract->symbolCode = order.symbolCode;
  contract->side = order.side;
  contract->stake = order.stake;
  contract->multiplier = order.multiplier;
  contract->currency = order.currency;
  contract->entryPrice = priced.value();
  contract->tp = orZero(order.tp);
  contract->sl = orZero(order.sl);
  contract->dollarsPerPoint = order.stake * order.multiplier / contract->entryPrice;
  contract->commission = costed.value().amount;
  contract->commissionIsEstimate = costed.value().estimate;

  logDebug("[simEngine][PLACE] " + nlohmann::json{{"symbol", contract->symbolCode},
                                                  {"side", contract->side},
                                                  {"entryPrice", contract->entryPrice},
                                                  {"dollarsPerPoint", contract->dollarsPerPoint},
                                                  {"commission", contract->commission},
                                                  {"commissionIsEstimate", contract->commissionIsEstimate},
                                                  {"stake", contract->stake},
                                                  {"multiplier", contract->multiplier},
                                                  {"tp", contract->tp},
                                                  {"sl", contract->sl}}
                                       .dump());

  self->contracts_[contract->id] = contract;
  std::weak_ptr<Contract> weak = contract;
  contract->feedUnsub =
      self->prices_.simSubscribeTicks(contract->symbolCode, [self, weak](double price, int64_t, int64_t) {
        auto held = weak.lock();
        if (!held) return;
        if (!held->closed) self->evaluate(held, price);
        self->offerLastPrice(held->symbolCode, price);
      });
  self->rememberOpen(*contract, order.wallet.value_or("demo"));

  PlacementResult result;
  result.contractId = contract->id;
  result.entryPrice = contract->entryPrice;
  const double direction = contract->side == "Buy" ? 1 : -1;
  if (contract->tp != 0) {
    result.tpPrice =
        contract->entryPrice + direction * (contract->tp + contract->commission) / contract->dollarsPerPoint;
  }
  if (contract->sl != 0) {
    result.slPrice =
        contract->entryPrice - direction * (contract->sl - contract->commission) / contract->dollarsPerPoint;
  }
  co_return result;
}

void SimEngine::evaluate(const std::shared_ptr<Contract>& contract, double price) {
  if (!usablePrice(price)) return;
  const double direction = contract->side == "Buy" ? 1 : -1;
  const double points = (price - contract->entryPrice) * direction;
  const CloseDecision decision = decideClose(roundCents(contract->dollarsPerPoint * points - contract->commission),
                                             contract->tp, contract->sl, contract->stake);
  contract->evalCount += 1;
  if (contract->evalCount <= kLoggedEvaluations) {
    logDebug("[simEngine][EVAL] " + nlohmann::json{{"contractId", contract->id},
                                                   {"symbol", contract->symbolCode},
                                                   {"side", contract->side},
                                                   {"entryPrice", contract->entryPrice},
                                                   {"tickPrice", price},
                                                   {"dollarsPerPoint", contract->dollarsPerPoint},
                                                   {"commission", contract->commission},
                                                   {"rawPoints", points},
                                                   {"pl", decision.profit},
                                                   {"closeReason", decision.reason ? *decision.reason : ""}}
                                        .dump());
  }
  contract->profit = decision.profit;
  if (decision.reason) {  // only open contracts are evaluated, so this is the first reason
    contract->closed = true;
    contract->closeReason = decision.reason;
  }
  notify(contract);
}

void SimEngine::notify(const std::shared_ptr<Contract>& contract) {
  if (contract->callbacks.empty()) return;
  auto callbacks = contract->callbacks;  // a callback may subscribe, unsubscribe, sell or settle
  const nlohmann::json update = contract->update();
  for (auto& [id, callback] : callbacks) callback(update);
}

void SimEngine::offerLastPrice(const std::string& symbol, double price) {
  const int64_t now = scheduler_.now();
  auto last = lastPriceWrites_.find(symbol);
  if (last != lastPriceWrites_.end() && now - last->second < kLastPriceWriteIntervalMs) return;
  nlohmann::json sessions = readSessions();
  if (!sessions.contains(symbol) || !sessions[symbol].is_object()) return;
  lastPriceWrites_[symbol] = now;
  sessions[symbol]["lastKnownPrice"] = price;
  sessions[symbol]["lastKnownPriceAt"] = now;
  writeSessions(sessions);
}

void SimEngine::rememberOpen(const Contract& contract, const std::string& wallet) {
  nlohmann::json sessions = readSessions();
  nlohmann::json& member = sessions[contract.symbolCode];
  if (!member.is_object())
    member = {{"contracts", nlohmann::json::array()}, {"lastKnownPrice", nullptr}, {"lastKnownPriceAt", nullptr}};
  if (!member["contracts"].is_array()) member["contracts"] = nlohmann::json::array();
  member["wallet"] = wallet;
  member["contracts"].push_back({{"id", contract.id},
                                 {"side", contract.side},
                                 {"stake", contract.stake},
                                 {"multiplier", contract.multiplier},
                                 {"entryPrice", contract.entryPrice},
                                 {"commission", contract.commission},
                                 {"tp", contract.tp},
                                 {"sl", contract.sl}});
  member["lastKnownPrice"] = contract.entryPrice;
  member["lastKnownPriceAt"] = scheduler_.now();
  writeSessions(sessions);
}

nlohmann::json SimEngine::readSessions() const {
  nlohmann::json sessions = store_.readJson(kActiveSimSessionsKey, nlohmann::json::object());
  return sessions.is_object() ? sessions : nlohmann::json::object();
}

void SimEngine::writeSessions(const nlohmann::json& sessions) {
  if (auto written = store_.writeJson(kActiveSimSessionsKey, sessions); !written.ok()) {
    logWarn("[simEngine] could not store the active simulated sessions: " + written.error().message);
  }
}

Task<std::optional<double>> SimEngine::sellContract(const nlohmann::json& contractId) {
  auto found = contracts_.find(idText(contractId));
  if (found != contracts_.end() && !found->second->closed) {
    std::shared_ptr<Contract> contract = found->second;
    contract->closed = true;
    contract->closeReason = "manual";
    notify(contract);
  }
  return readyTask(std::optional<double>());
}

Task<Unsubscribe> SimEngine::subscribeContractUpdates(const nlohmann::json& contractId,
                                                      ContractUpdateCallback callback) {
  auto found = contracts_.find(idText(contractId));
  if (found == contracts_.end()) return readyTask(Unsubscribe());
  std::shared_ptr<Contract> contract = found->second;
  const int id = nextCallbackId_++;
  contract->callbacks[id] = callback;
  callback(contract->update());
  return readyTask(Unsubscribe([weak = std::weak_ptr<Contract>(contract), id] {
    if (auto held = weak.lock()) held->callbacks.erase(id);
  }));
}

Task<std::vector<nlohmann::json>> SimEngine::fetchOpenContractIds() {
  std::vector<nlohmann::json> open;
  for (const auto& [id, contract] : contracts_) {
    if (!contract->closed) open.emplace_back(id);
  }
  return readyTask(std::move(open));
}

Task<nlohmann::json> SimEngine::fetchFinalContractState(const nlohmann::json& contractId) {
  auto found = contracts_.find(idText(contractId));
  if (found == contracts_.end()) return readyTask(nlohmann::json());
  return readyTask(found->second->update());
}

Task<nlohmann::json> SimEngine::settleClosedContracts(const std::string& wallet,
                                                      const std::vector<nlohmann::json>& ids) {
  std::vector<std::string> texts;
  for (const auto& id : ids) texts.push_back(idText(id));
  return settle(this, alive_, wallet, std::move(texts));
}

Task<nlohmann::json> SimEngine::settle(SimEngine* self, std::shared_ptr<bool> alive, std::string wallet,
                                       std::vector<std::string> ids) {
  nlohmann::json results = nlohmann::json::array();
  for (const auto& id : ids) {
    auto found = self->contracts_.find(id);
    if (found != self->contracts_.end()) {
      results.push_back({{"local_contract_id", id}, {"profit", found->second->profit}});
    }
  }
  if (results.empty()) co_return nlohmann::json();
  Task<nlohmann::json> settling = self->service_.simSettle(wallet, results);
  Result<nlohmann::json> settled = co_await settling;
  if (!*alive) co_return Error::make("Disposed", "the simulated engine is gone");
  if (!settled.ok()) co_return settled.error();

  std::set<std::string> symbols;
  std::set<std::string> gone;
  for (const auto& id : ids) {
    auto found = self->contracts_.find(id);
    if (found == self->contracts_.end()) continue;
    found->second->feedUnsub();
    symbols.insert(found->second->symbolCode);
    gone.insert(id);
    self->contracts_.erase(found);
  }
  self->forgetSettled(symbols, gone);
  co_return settled.value().is_object() ? settled.value().value("sim_account", nlohmann::json()) : nlohmann::json();
}

void SimEngine::forgetSettled(const std::set<std::string>& symbols, const std::set<std::string>& ids) {
  nlohmann::json sessions = readSessions();
  bool changed = false;
  for (const auto& symbol : symbols) {
    if (!sessions.contains(symbol)) continue;
    nlohmann::json& member = sessions[symbol];
    nlohmann::json kept = nlohmann::json::array();
    if (member.is_object() && member.value("contracts", nlohmann::json()).is_array()) {
      for (const auto& entry : member["contracts"]) {
        if (!entry.is_object() || ids.count(idText(entry.value("id", nlohmann::json()))) == 0) kept.push_back(entry);
      }
    }
    if (kept.empty()) {
      sessions.erase(symbol);
    } else {
      member["contracts"] = kept;
    }
    changed = true;
  }
  if (changed) writeSessions(sessions);
}

Task<nlohmann::json> SimEngine::reconcileOfflineSimSessions() { return reconcile(this, alive_); }

Task<nlohmann::json> SimEngine::reconcile(SimEngine* self, std::shared_ptr<bool> alive) {
  const nlohmann::json stored = self->readSessions();
  if (stored.empty()) co_return nlohmann::json();
  int closedCount = 0;
  double closedPl = 0;
  for (const auto& [symbol, member] : stored.items()) {
    const nlohmann::json contracts =
        member.is_object() ? member.value("contracts", nlohmann::json::array()) : nlohmann::json::array();
    nlohmann::json results = nlohmann::json::array();
    std::set<std::string> ids;
    double memberPl = 0;
    const auto lastPrice =
        member.is_object() ? readNumber(member.value("lastKnownPrice", nlohmann::json())) : std::nullopt;
    if (contracts.is_array()) {
      for (const auto& entry : contracts) {
        if (!entry.is_object()) continue;
        const std::string id = idText(entry.value("id", nlohmann::json()));
        // A contract of this run is still watched live and settled by its caller.
        if (self->contracts_.count(id) != 0) continue;
        const double stake = readNumber(entry.value("stake", nlohmann::json())).value_or(0);
        const double multiplier = readNumber(entry.value("multiplier", nlohmann::json())).value_or(0);
        const double entryPrice = readNumber(entry.value("entryPrice", nlohmann::json())).value_or(0);
        const double commission = readNumber(entry.value("commission", nlohmann::json())).value_or(0);
        double pl = -commission;
        if (lastPrice && entryPrice > 0) {
          const double moved =
              entry.value("side", std::string()) == "Buy" ? *lastPrice - entryPrice : entryPrice - *lastPrice;
          pl = decideClose(roundCents(stake * multiplier / entryPrice * moved - commission),
                           readNumber(entry.value("tp", nlohmann::json())).value_or(0),
                           readNumber(entry.value("sl", nlohmann::json())).value_or(0), stake)
                   .profit;
        }
        results.push_back({{"local_contract_id", id}, {"profit", pl}});
        ids.insert(id);
        memberPl += pl;
      }
    }
    if (results.empty()) {
      if (!contracts.is_array() || contracts.empty()) self->forgetSettled({symbol}, {});
      continue;
    }
    const std::string wallet = member.value("wallet", std::string("demo"));
    Task<nlohmann::json> settling = self->service_.simSettle(wallet, results);
    Result<nlohmann::json> settled = co_await settling;
    if (!*alive) co_return Error::make("Disposed", "the simulated engine is gone");
    if (!settled.ok()) {
      logWarn("[simEngine] offline settlement of " + symbol + " failed: " + settled.error().message);
      continue;
    }
    self->forgetSettled({symbol}, ids);
    closedCount += static_cast<int>(results.size());
    closedPl += memberPl;
  }
  if (closedCount == 0) co_return nlohmann::json();
  co_return nlohmann::json{{"closedCount", closedCount}, {"closedPl", roundCents(closedPl)}};
}

}  // namespace quillon
