/*
 * Runs simulated multiplier contracts. Placement waits for a simulated price and looks up the
 * broker's commission at the same time. Each open contract then follows the symbol's ticks:
 * evaluate prices it, decideClose picks take profit, stop loss or the stake cap, and close records
 * the result and tells the subscribers. Every contract is also mirrored in the key-value store as
 * an object keyed by symbol. settle books the profits of this run's contracts with the service and
 * removes them from memory and the store; reconcile does the same for what earlier runs left
 * stored. Coroutines are static, take a WeakRef to the engine and answer a Disposed error if the
 * engine went away during an await.
 */
#include "core/trading/sim_engine.h"

#include <cmath>
#include <cstdio>

#include "core/async/combinators.h"
#include "core/trading/live_engine.h"
#include "core/util/json_read.h"
#include "core/util/listener_list.h"
#include "core/util/log.h"
#include "core/util/money.h"
#include "core/util/numbers.h"

namespace quillon {

// One placed contract. contracts_ owns it and its tick callback holds it weakly. Its profit is
// recomputed on each usable tick until it closes, and feedUnsub ends the tick subscription when
// the engine is destroyed or the contract is settled.
struct SimEngine::Contract {
  std::string id;
  std::string symbolCode;
  std::string side;
  double stake = 0;
  double multiplier = 0;
  std::string currency;
  std::string wallet;
  double entryPrice = 0;
  double tp = 0;
  double sl = 0;
  // Profit per unit of price move, stake × multiplier / entry price; for example stake 10,
  // multiplier 100 and entry 2000 give 0.5.
  double dollarsPerPoint = 0;
  double commission = 0;
  bool commissionIsEstimate = false;
  double profit = 0;
  bool closed = false;
  std::optional<std::string> closeReason;
  ListenerList<const nlohmann::json&> callbacks;
  Unsubscribe feedUnsub;
  int evalCount = 0;

  // The state every subscriber receives, both at subscription and after each evaluation or close.
  nlohmann::json update() const { return {{"contract_id", id}, {"profit", profit}, {"is_sold", closed}}; }
};

namespace {

// Shared by every engine in the process and wrapped to 0 after 999, so ids made within one
// scheduler millisecond stay distinct for up to 1000 placements.
int processContractCounter = 0;  // the three-digit tail of contract ids, for the whole program

bool usablePrice(double price) { return std::isfinite(price) && price > 0; }

// Falls back to the JSON dump of the id whenever asText yields nothing, so any JSON id gives a map
// key.
std::string idText(const nlohmann::json& id) { return asText(id).value_or(dumpJson(id)); }

double orZero(const std::optional<double>& value) { return value.value_or(0); }

Error disposed() { return Error::make("Disposed", "the simulated engine is gone"); }

// An absent wallet is never known, so callers fall back to the member's wallet and then to "demo".
bool knownWallet(const std::optional<std::string>& wallet) { return wallet == "demo" || wallet == "real"; }

// The id of a stored contract entry (a text of digits; a number is read as its digits).
std::optional<std::string> storedId(const nlohmann::json& entry) {
  if (auto text = textAt(entry, "id"); text && !text->empty()) return text;
  if (auto number = intAt(entry, "id")) return std::to_string(*number);
  return std::nullopt;
}

// What a stored entry of an earlier run settles at: its final profit when it closed,
// else its profit at the symbol's last known price (minus the commission when no
// price is known), capped as a live evaluation would.
double offlineProfit(const nlohmann::json& entry, const std::optional<double>& lastPrice, const std::string& id) {
  if (boolAt(entry, "closed") == true) {
    if (auto profit = numberAt(entry, "profit")) return *profit;
    logWarn("[simEngine] stored contract " + id + " is closed without a readable profit; judged at the last price");
  }
  const double stake = numberAt(entry, "stake").value_or(0);
  const double multiplier = numberAt(entry, "multiplier").value_or(0);
  const double entryPrice = numberAt(entry, "entryPrice").value_or(0);
  const double commission = numberAt(entry, "commission").value_or(0);
  // With no last price or no readable entry price, only the commission is lost; for example
  // commission 0.07 settles at −0.07.
  if (!lastPrice || entryPrice <= 0) return -commission;
  // Example: Buy, stake 10, multiplier 100, entry 2000, last price 2010 gives 10 × 100 / 2000 × 10
  // − 0.07 = 4.93, which decideClose then caps at tp, sl or −stake.
  const double moved = textAt(entry, "side") == "Buy" ? *lastPrice - entryPrice : entryPrice - *lastPrice;
  return decideClose(roundCents(stake * multiplier / entryPrice * moved - commission),
                     numberAt(entry, "tp").value_or(0), numberAt(entry, "sl").value_or(0), stake)
      .profit;
}

}  // namespace

Error marketDataError(std::string message) {
  Error error = Error::make("MarketDataUnavailable", std::move(message));
  // The flag set here is what marks this error as a price failure.
  error.marketData = true;
  return error;
}

// Checks take profit first, then stop loss, then the stake cap, and closes at the level itself,
// not at the overshoot. Example with stake 10, tp 5, sl 3: profit 6 gives {5, "tp"}, −4 gives {−3,
// "sl"}, and with sl 0 a profit of −12 gives {−10, "stake_cap"}.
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
  // Tick callbacks hold a raw engine pointer, so each subscription must end here before the
  // engine's memory goes.
  for (auto& [id, contract] : contracts_) contract->feedUnsub();
}

// The last nine digits of the scheduler time followed by the three-digit counter. For example, now
// 1234567890123 with counter 7 gives "567890123007".
std::string SimEngine::nextContractId() {
  char tail[4];
  std::snprintf(tail, sizeof tail, "%03d", processContractCounter);
  processContractCounter = (processContractCounter + 1) % 1000;
  return std::to_string(scheduler_.now() % 1'000'000'000) + tail;
}

Task<double> SimEngine::waitForPrice(const std::string& symbol) {
  // A usable latest price answers at once, without subscribing or starting a timer.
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
  // The subscription can deliver a price while simSubscribeTicks is still running; wait->leave was
  // empty then, so the subscription is ended here and no timer is started.
  if (wait->done) {
    wait->leave();
    return wait->source.task();
  }
  // Holds the wait only weakly: once the subscription has freed the wait, the timeout does
  // nothing.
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
  // The preview carries only the spot price; the commission is not asked for.
  return mapResult(waitForPrice(order.symbolCode), [](const double& spot) -> Result<nlohmann::json> {
    return nlohmann::json{{"spot", spot}};
  });
}

Task<SimEngine::Commission> SimEngine::commissionFor(const Order& order) {
  // Orders that match in symbol, side, stake to the cent, multiplier and currency share one cache
  // entry. An entry is reused for up to 4000 ms, whether it holds an exact or an estimated
  // commission.
  const std::string key = order.symbolCode + "|" + order.side + "|" + shortestNumber(roundCents(order.stake)) + "|" +
                          shortestNumber(order.multiplier) + "|" + order.currency;
  auto cached = commissions_.find(key);
  if (cached != commissions_.end() && scheduler_.now() - cached->second.storedAt <= kCommissionCacheMs) {
    return readyTask(cached->second.commission);
  }
  return fetchCommission(weakFactory_.weak(), order, key);
}

Task<SimEngine::Commission> SimEngine::fetchCommission(WeakRef<SimEngine> self, Order order, std::string key) {
  // The live proposal without limits: only the commission is read.
  Request request = LiveEngine::proposalRequest(order);
  request.erase("limit_order");
  // The engine is only read through self here, before any await. The call starts synchronously
  // from commissionFor, while the engine is still alive.
  Task<nlohmann::json> asking = withTimeout(self->scheduler_, self->broker_.send(request), kCommissionRequestLimitMs,
                                            Error::make("Timeout", "proposal call timed out"));
  Result<nlohmann::json> answer = co_await asking;
  if (!self) co_return disposed();

  Result<double> exact = Error();
  if (!answer.ok()) {
    exact = answer.error();
  } else {
    const nlohmann::json* proposal = memberAt(answer.value(), "proposal");
    const nlohmann::json* field = proposal ? memberAt(*proposal, "commission") : nullptr;
    auto commission = field ? readNumber(*field) : std::nullopt;
    // A negative or non-numeric commission is treated like a missing one and leads to the
    // estimate.
    if (commission && *commission >= 0) {
      exact = *commission;
    } else {
      exact = Error::make("", "proposal response missing a usable commission field: " +
                                  dumpJson(proposal ? *proposal : nlohmann::json::object()));
    }
  }
  Commission commission;
  if (exact.ok()) {
    commission = Commission{exact.value(), false};
  } else {
    logWarn("[simEngine] live commission fetch failed - falling back to estimate: " + exact.error().message);
    // The estimate is 0.65% of the stake rounded to cents; for example a stake of 20 gives 0.13.
    commission = Commission{roundCents(order.stake * kEstimatedCommissionPctOfStake), true};
  }
  // The estimate is cached too, so a failing broker is not asked again for the same key for 4000
  // ms.
  self->commissions_[key] = CachedCommission{commission, self->scheduler_.now()};
  co_return commission;
}

Task<PlacementResult> SimEngine::placeMultiplierContract(const Order& order) {
  return place(weakFactory_.weak(), order);
}

// Both tasks are started before either is awaited, so the price wait and the commission lookup
// overlap. The price error is reported before the commission error.
Task<PlacementResult> SimEngine::place(WeakRef<SimEngine> self, Order order) {
  Task<double> pricing = self->waitForPrice(order.symbolCode);
  Task<Commission> costing = self->commissionFor(order);
  Result<double> priced = co_await pricing;
  Result<Commission> costed = co_await costing;
  if (!self) co_return disposed();
  if (!priced.ok()) co_return priced.error();
  if (!costed.ok()) co_return costed.error();

  auto contract = std::make_shared<Contract>();
  contract->id = self->nextContractId();
  contract->symbolCode = order.symbolCode;
  contract->side = order.side;
  contract->stake = order.stake;
  contract->multiplier = order.multiplier;
  contract->currency = order.currency;
  contract->wallet = order.wallet.value_or("demo");
  contract->entryPrice = priced.value();
  contract->tp = orZero(order.tp);
  contract->sl = orZero(order.sl);
  contract->dollarsPerPoint = order.stake * order.multiplier / contract->entryPrice;
  contract->commission = costed.value().amount;
  contract->commissionIsEstimate = costed.value().estimate;

  logDebug("[simEngine][PLACE] " + dumpJson({{"symbol", contract->symbolCode},
                                             {"side", contract->side},
                                             {"entryPrice", contract->entryPrice},
                                             {"dollarsPerPoint", contract->dollarsPerPoint},
                                             {"commission", contract->commission},
                                             {"commissionIsEstimate", contract->commissionIsEstimate},
                                             {"stake", contract->stake},
                                             {"multiplier", contract->multiplier},
                                             {"tp", contract->tp},
                                             {"sl", contract->sl}}));

  // Stored before subscribing so the contract can be found by id as soon as its first evaluation
  // notifies.
  self->contracts_[contract->id] = contract;
  std::weak_ptr<Contract> weak = contract;
  // A raw pointer, because the destructor and settle end the subscription before the engine or the
  // contract's entry goes.
  SimEngine* engine = self.get();  // the engine ends this subscription before it goes
  contract->feedUnsub =
      engine->prices_.simSubscribeTicks(contract->symbolCode, [engine, weak](double price, int64_t, int64_t) {
        auto held = weak.lock();
        if (!held) return;
        if (!held->closed) engine->evaluate(held, price);
        // A closed contract keeps feeding the symbol's last known price until it is settled.
        engine->offerLastPrice(held->symbolCode, price);
      });
  // After the first evaluation (made at once by the subscription), which may already have closed it.
  engine->rememberOpen(*contract);

  PlacementResult result;
  result.contractId = contract->id;
  result.entryPrice = contract->entryPrice;
  const double direction = contract->side == "Buy" ? 1 : -1;
  if (contract->tp != 0) {
    // The price at which profit after commission reaches tp. Example: Buy, entry 2000,
    // dollarsPerPoint 0.5, tp 5, commission 0.07 gives 2000 + 5.07 / 0.5 = 2010.14; a Sell gives
    // 1989.86.
    result.tpPrice =
        contract->entryPrice + direction * (contract->tp + contract->commission) / contract->dollarsPerPoint;
  }
  // A stop loss above the stake is never reached: the stake cap closes first.
  if (contract->sl != 0 && contract->sl <= contract->stake) {
    result.slPrice =
        contract->entryPrice - direction * (contract->sl - contract->commission) / contract->dollarsPerPoint;
  }
  co_return result;
}

void SimEngine::evaluate(const std::shared_ptr<Contract>& contract, double price) {
  // An unusable tick leaves the profit at its last value.
  if (!usablePrice(price)) return;
  const double direction = contract->side == "Buy" ? 1 : -1;
  const double points = (price - contract->entryPrice) * direction;
  // Example: Sell, entry 2000, price 1990, dollarsPerPoint 0.5, commission 0.07 gives 10 × 0.5 −
  // 0.07 = 4.93.
  const CloseDecision decision = decideClose(roundCents(contract->dollarsPerPoint * points - contract->commission),
                                             contract->tp, contract->sl, contract->stake);
  contract->evalCount += 1;
  // Only the first five evaluations of each contract are logged.
  if (contract->evalCount <= kLoggedEvaluations) {
    logDebug("[simEngine][EVAL] " + dumpJson({{"contractId", contract->id},
                                              {"symbol", contract->symbolCode},
                                              {"side", contract->side},
                                              {"entryPrice", contract->entryPrice},
                                              {"tickPrice", price},
                                              {"dollarsPerPoint", contract->dollarsPerPoint},
                                              {"commission", contract->commission},
                                              {"rawPoints", points},
                                              {"pl", decision.profit},
                                              {"closeReason", decision.reason ? *decision.reason : ""}}));
  }
  contract->profit = decision.profit;
  if (decision.reason) {
    close(contract, *decision.reason);  // only open contracts are evaluated, so this is the first reason
  } else {
    contract->callbacks.notify(contract->update());
  }
}

void SimEngine::close(const std::shared_ptr<Contract>& contract, std::string reason) {
  // Callers close only open contracts, so the first reason is kept.
  contract->closed = true;
  contract->closeReason = std::move(reason);
  // Stored first: a callback may settle the contract, and the result must not be lost
  // if the program stops before anyone does.
  rememberClosed(*contract);
  // A callback may subscribe, unsubscribe, sell or settle; removed ones are skipped.
  contract->callbacks.notify(contract->update());
}

void SimEngine::offerLastPrice(const std::string& symbol, double price) {
  const int64_t now = scheduler_.now();
  auto last = lastPriceWrites_.find(symbol);
  // One store write per symbol every 2000 ms; for example, after a write at 10000 a tick at 11500
  // is skipped and one at 12000 is written.
  if (last != lastPriceWrites_.end() && now - last->second < kLastPriceWriteIntervalMs) return;
  nlohmann::json sessions = readSessions();
  // A symbol with no stored member is not recreated here, and because the throttle is set only on
  // a write, such ticks read the store each time.
  if (!sessions.contains(symbol) || !sessions[symbol].is_object()) return;
  lastPriceWrites_[symbol] = now;
  sessions[symbol]["lastKnownPrice"] = price;
  sessions[symbol]["lastKnownPriceAt"] = now;
  writeSessions(sessions);
}

void SimEngine::rememberOpen(const Contract& contract) {
  nlohmann::json sessions = readSessions();
  // A missing or non-object member is rebuilt empty before the entry is appended.
  nlohmann::json& member = sessions[contract.symbolCode];
  if (!member.is_object())
    member = {{"contracts", nlohmann::json::array()}, {"lastKnownPrice", nullptr}, {"lastKnownPriceAt", nullptr}};
  if (!member["contracts"].is_array()) member["contracts"] = nlohmann::json::array();
  member["wallet"] = contract.wallet;  // the latest placement's; each entry keeps its own
  member["contracts"].push_back({{"id", contract.id},
                                 {"wallet", contract.wallet},
                                 {"side", contract.side},
                                 {"stake", contract.stake},
                                 {"multiplier", contract.multiplier},
                                 {"entryPrice", contract.entryPrice},
                                 {"commission", contract.commission},
                                 {"tp", contract.tp},
                                 {"sl", contract.sl}});
  // A contract closed by its first evaluation was not yet stored when rememberClosed ran, so its
  // close is recorded here instead.
  if (contract.closed) {
    member["contracts"].back()["closed"] = true;
    member["contracts"].back()["profit"] = contract.profit;
  }
  // The entry price becomes the last known price so a stop before any later tick is still judged
  // at a real price.
  member["lastKnownPrice"] = contract.entryPrice;
  member["lastKnownPriceAt"] = scheduler_.now();
  writeSessions(sessions);
}

void SimEngine::rememberClosed(const Contract& contract) {
  nlohmann::json sessions = readSessions();
  nlohmann::json* member = sessions.contains(contract.symbolCode) ? &sessions[contract.symbolCode] : nullptr;
  nlohmann::json* entries =
      member && member->is_object() && member->contains("contracts") ? &(*member)["contracts"] : nullptr;
  if (entries == nullptr || !entries->is_array()) return;
  for (auto& entry : *entries) {
    // Only the first entry whose id matches is marked; with no match the store is left unwritten.
    if (!entry.is_object() || storedId(entry) != contract.id) continue;
    entry["closed"] = true;
    entry["profit"] = contract.profit;
    writeSessions(sessions);
    return;
  }
}

nlohmann::json SimEngine::readSessions() const {
  nlohmann::json sessions = store_.readJson(kActiveSimSessionsKey, nlohmann::json::object());
  // A stored value that is not an object reads as empty, so callers can always index it by symbol.
  return sessions.is_object() ? sessions : nlohmann::json::object();
}

void SimEngine::writeSessions(const nlohmann::json& sessions) {
  // A failed write is only logged; the contracts in memory go on unchanged.
  if (auto written = store_.writeJson(kActiveSimSessionsKey, sessions); !written.ok()) {
    logWarn("[simEngine] could not store the active simulated sessions: " + written.error().message);
  }
}

Task<std::optional<double>> SimEngine::sellContract(const nlohmann::json& contractId) {
  // Always answers empty; the closing profit reaches callers through the update callbacks.
  auto found = contracts_.find(idText(contractId));
  if (found != contracts_.end() && !found->second->closed) {
    std::shared_ptr<Contract> contract = found->second;
    close(contract, "manual");
  }
  return readyTask(std::optional<double>());
}

Task<Unsubscribe> SimEngine::subscribeContractUpdates(const nlohmann::json& contractId,
                                                      ContractUpdateCallback callback) {
  auto found = contracts_.find(idText(contractId));
  // An unknown id gets an empty Unsubscribe and no call back.
  if (found == contracts_.end()) return readyTask(Unsubscribe());
  std::shared_ptr<Contract> contract = found->second;
  // Added before the first call, so the callback can already unsubscribe itself during it.
  Unsubscribe leave = contract->callbacks.add(callback);
  callback(contract->update());
  return readyTask(std::move(leave));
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
  // An unknown id answers JSON null.
  if (found == contracts_.end()) return readyTask(nlohmann::json());
  return readyTask(found->second->update());
}

Task<nlohmann::json> SimEngine::settleClosedContracts(const std::string& wallet,
                                                      const std::vector<nlohmann::json>& ids) {
  std::vector<std::string> texts;
  for (const auto& id : ids) texts.push_back(idText(id));
  return settle(weakFactory_.weak(), wallet, std::move(texts));
}

Task<nlohmann::json> SimEngine::settle(WeakRef<SimEngine> self, std::string wallet, std::vector<std::string> ids) {
  nlohmann::json results = nlohmann::json::array();
  // Only ids this engine still holds are booked, each at the profit it has at this moment.
  for (const auto& id : ids) {
    auto found = self->contracts_.find(id);
    if (found != self->contracts_.end()) {
      results.push_back({{"local_contract_id", id}, {"profit", found->second->profit}});
    }
  }
  if (results.empty()) co_return nlohmann::json();
  Task<nlohmann::json> settling = self->service_.simSettle(wallet, results);
  Result<nlohmann::json> settled = co_await settling;
  if (!self) co_return disposed();
  if (!settled.ok()) co_return settled.error();

  std::set<std::string> symbols;
  std::set<std::string> gone;
  // Looked up again because the map may have changed while the service call was awaited.
  for (const auto& id : ids) {
    auto found = self->contracts_.find(id);
    if (found == self->contracts_.end()) continue;
    found->second->feedUnsub();
    symbols.insert(found->second->symbolCode);
    gone.insert(id);
    self->contracts_.erase(found);
  }
  self->forgetSettled(symbols, gone);
  const nlohmann::json* account = memberAt(settled.value(), "sim_account");
  co_return account ? *account : nlohmann::json();
}

// Also drops entries that cannot be read back (not an object, or without an id):
// nothing could ever settle them.
void SimEngine::forgetSettled(const std::set<std::string>& symbols, const std::set<std::string>& ids) {
  nlohmann::json sessions = readSessions();
  bool changed = false;
  for (const auto& symbol : symbols) {
    if (!sessions.contains(symbol)) continue;
    nlohmann::json& member = sessions[symbol];
    const nlohmann::json* entries = arrayAt(member, "contracts");
    nlohmann::json kept = nlohmann::json::array();
    if (entries != nullptr) {
      for (const auto& entry : *entries) {
        auto id = storedId(entry);
        if (id && ids.count(*id) == 0) kept.push_back(entry);
      }
    }
    if (kept.empty()) {
      sessions.erase(symbol);
    } else if (entries == nullptr || kept.size() != entries->size()) {
      member["contracts"] = kept;
    } else {
      continue;
    }
    changed = true;
  }
  if (changed) writeSessions(sessions);
}

Task<nlohmann::json> SimEngine::reconcileOfflineSimSessions() { return reconcile(weakFactory_.weak()); }

Task<nlohmann::json> SimEngine::reconcile(WeakRef<SimEngine> self) {
  // Read once; later removals go through forgetSettled, which reads the store afresh, so settled
  // batches never come back from this snapshot.
  const nlohmann::json stored = self->readSessions();
  if (stored.empty()) co_return nlohmann::json();
  struct Batch {
    nlohmann::json results = nlohmann::json::array();
    std::set<std::string> ids;
    double pl = 0;
  };
  int closedCount = 0;
  double closedPl = 0;
  for (const auto& [symbol, member] : stored.items()) {
    const nlohmann::json* entries = arrayAt(member, "contracts");
    if (entries == nullptr) logWarn("[simEngine] stored member " + symbol + " holds no list of contracts; dropped");
    // Entries written before each kept its own wallet belong to the member's.
    std::optional<std::string> memberWallet = textAt(member, "wallet");
    if (!knownWallet(memberWallet)) memberWallet.reset();
    const std::optional<double> lastPrice = numberAt(member, "lastKnownPrice");
    std::map<std::string, Batch> byWallet;
    // A member without a contract list iterates nothing and is then forgotten.
    for (const auto& entry : entries ? *entries : nlohmann::json::array()) {
      const auto id = storedId(entry);
      if (!id) {
        logWarn("[simEngine] a stored contract of " + symbol + " has no readable id; dropped");
        continue;
      }
      // A contract of this run is still watched live and settled by its caller.
      if (self->contracts_.count(*id) != 0) continue;
      std::optional<std::string> wallet = textAt(entry, "wallet");
      // The wallet comes from the entry, else from the member, else it is "demo".
      if (!knownWallet(wallet)) wallet = memberWallet;
      if (!wallet) {
        logWarn("[simEngine] stored contract " + *id + " of " + symbol + " has no readable wallet; settled as demo");
        wallet = "demo";
      }
      const double pl = offlineProfit(entry, lastPrice, *id);
      Batch& batch = byWallet[*wallet];
      batch.results.push_back({{"local_contract_id", *id}, {"profit", pl}});
      batch.ids.insert(*id);
      batch.pl += pl;
    }
    if (byWallet.empty()) {
      self->forgetSettled({symbol}, {});  // deletes a member left with nothing to settle
      continue;
    }
    for (const auto& [wallet, batch] : byWallet) {
      Task<nlohmann::json> settling = self->service_.simSettle(wallet, batch.results);
      // Batches are settled one at a time, one service call per symbol and wallet.
      Result<nlohmann::json> settled = co_await settling;
      if (!self) co_return disposed();
      if (!settled.ok()) {
        logWarn("[simEngine] offline settlement of " + symbol + " (" + wallet + ") failed: " + settled.error().message);
        // A failed batch stays stored, and its profit is not counted.
        continue;
      }
      self->forgetSettled({symbol}, batch.ids);
      closedCount += static_cast<int>(batch.results.size());
      closedPl += batch.pl;
    }
  }
  if (closedCount == 0) co_return nlohmann::json();
  // Example: batches of 4.93 and −3 give closedCount 2 and closedPl 1.93.
  co_return nlohmann::json{{"closedCount", closedCount}, {"closedPl", roundCents(closedPl)}};
}

}  // namespace quillon
