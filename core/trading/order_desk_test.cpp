/*
 * Tests OrderDesk through a Rig that connects it to fakes: a virtual clock, an engine whose price
 * checks follow a script and which passes placements to a fake live engine, an account that
 * records toasts and fires its listeners on demand, and a market that keeps candle listeners and
 * leaves multiplier questions open until a test answers them. A test usually answers the
 * multipliers, closes a candle at a price, fills the form and then calls place. Rig::place runs
 * the clock both before and after it attaches its continuation, so any placement built from ready
 * tasks finishes within the call.
 */
#include "core/trading/order_desk.h"

#include <gtest/gtest.h>

#include <deque>

#include "core/trading/fake_execution_engine.h"
#include "core/trading/fake_session_broker.h"
#include "core/util/fake_http_transport.h"

namespace quillon {
namespace {

// Tests change state directly and then call change() to fire the listeners the desk registered.
// view() hands back the current state, and toasts keeps every message in order, so lastToast gives
// the newest one or "" when there are none.
class FakeAccount final : public DeskAccount {
 public:
  DeskAccountView state;
  std::vector<std::pair<std::string, ToastKind>> toasts;
  DeskAccountView view() const override { return state; }
  void clearPendingSymbol() override { state.pendingSymbol.reset(); }
  void toast(const std::string& message, ToastKind kind) override { toasts.emplace_back(message, kind); }
  Unsubscribe onChange(std::function<void()> listener) override { return listeners.add(std::move(listener)); }
  void change() { listeners.notify(); }
  std::string lastToast() const { return toasts.empty() ? "" : toasts.back().first; }
  ListenerList<> listeners;
};

class FakeMarket final : public DeskMarket {
 public:
  struct Ask {
    std::string symbol;
    TaskSource<std::vector<double>> answer;
  };
  std::map<std::string, CandleListener> candles;
  std::vector<std::string> candleSources;  // "BOOM500 sim" / "BOOM500 broker"
  // Holds one entry for each fetchMultipliers call. The entry stays open until answer() completes
  // it, which lets a test decide whether an answer comes before or after the desk's timer.
  std::deque<Ask> asks;
  Unsubscribe subscribeCandles(const std::string& symbol, bool simulated, CandleListener listener) override {
    candles[symbol] = std::move(listener);
    candleSources.push_back(symbol + (simulated ? " sim" : " broker"));
    // The returned unsubscribe erases whatever listener is stored for symbol. Rig declares desk
    // after market, so the desk and its subscriptions are destroyed first.
    return Unsubscribe([this, symbol] { candles.erase(symbol); });
  }
  Unsubscribe subscribeTicks(const std::string&, TickListener) override { return Unsubscribe(); }
  Task<std::vector<double>> fetchMultipliers(const std::string& symbol) override {
    asks.push_back({symbol, {}});
    return asks.back().answer.task();
  }
  // Sends one candle whose open, high, low and close all equal price. at() throws if nothing
  // subscribed to symbol.
  void close(const std::string& symbol, double price) {
    candles.at(symbol).onCandle(
        {{"candles",
          {{{"epoch", 1'700'000'000}, {"open", price}, {"high", price}, {"low", price}, {"close", price}}}}});
  }
  /** Answers the newest open question about `symbol`. */
  void answer(const std::string& symbol, Result<std::vector<double>> list) {
    // The search runs from the newest entry, so an older question for the same symbol stays open.
    // std::next(it).base() is the forward iterator to the same element. The source is copied
    // before the erase destroys the element, and it is completed afterwards, so callbacks that
    // push new asks do not touch the loop. If no ask matches, nothing happens.
    for (auto it = asks.rbegin(); it != asks.rend(); ++it) {
      if (it->symbol != symbol) continue;
      TaskSource<std::vector<double>> source = it->answer;
      asks.erase(std::next(it).base());
      source.complete(std::move(list));
      return;
    }
  }
};

// An engine whose price checks follow a script; placements go to the fake live engine.
class CheckedEngine final : public ExecutionEngine {
 public:
  FakeExecutionEngine inner;
  std::deque<Result<nlohmann::json>> checks;  // empty: every check passes
  std::vector<Order> checked;
  // Records every order that is checked, retries included, so a test can compare the stakes that
  // were tried in order. Each scripted result is used once.
  Task<nlohmann::json> previewProposal(const Order& order) override {
    checked.push_back(order);
    if (checks.empty()) return readyTask(nlohmann::json::object());
    Result<nlohmann::json> next = checks.front();
    checks.pop_front();
    return readyTask(std::move(next));
  }
  Task<PlacementResult> placeMultiplierContract(const Order& order) override {
    return inner.placeMultiplierContract(order);
  }
  Task<std::optional<double>> sellContract(const nlohmann::json& id) override { return inner.sellContract(id); }
  Task<Unsubscribe> subscribeContractUpdates(const nlohmann::json& id, ContractUpdateCallback callback) override {
    return inner.subscribeContractUpdates(id, std::move(callback));
  }
  Task<std::vector<nlohmann::json>> fetchOpenContractIds() override { return inner.fetchOpenContractIds(); }
  Task<nlohmann::json> fetchFinalContractState(const nlohmann::json& id) override {
    return inner.fetchFinalContractState(id);
  }
};

// Members are built in the order they are declared, and service and records use clock, http and
// store, which come earlier. sessions is built in the constructor because its deps list several of
// these members.
struct Rig {
  VirtualScheduler clock{1'700'000'000'000};
  FakeHttpTransport http;
  ServiceClient service{clock, http, "https://service.test/api", nullptr};
  SessionStore store;
  TradeRecords records{clock, store, nullptr};
  FakeSessionBroker broker;
  ScriptedRandom random;
  CheckedEngine engine;
  NoPlacingBlock block;
  FakeAccount account;
  FakeMarket market;
  std::unique_ptr<ManualSessions> sessions;
  std::unique_ptr<OrderDesk> desk;

  Rig() {
    // Every HTTP request gets a 200 response with an empty JSON object.
    http.answer = [](const HttpRequest&) -> Result<HttpResponse> { return HttpResponse{200, "{}"}; };
    // The account starts as a virtual wallet with 1000, so no placement waits for confirmation
    // unless a test turns isVirtual off.
    broker.balances["CR1"] = 1000;
    broker.login = "CR1";
    account.state.balance = 1000;
    account.state.isVirtual = true;
    sessions = std::make_unique<ManualSessions>(ManualSessionsDeps{clock, engine, nullptr, records, service, broker,
                                                                   random, [](const std::string&) {}, nullptr});
    newDesk();
  }
  // The old desk is reset first so it drops its subscriptions before the new one subscribes. The
  // new desk reads the same store, which is how tests simulate a restart.
  void newDesk(bool demo = false) {
    desk.reset();
    desk = std::make_unique<OrderDesk>(OrderDeskDeps{clock, records, store, block, account, market});
    desk->attach(sessions.get(), &engine, demo);
  }
  /** Multipliers 100–500 and price 5800 for the selected symbol. */
  void ready() {
    // The list is deliberately unsorted, and the tests expect the desk to sort it.
    market.answer(desk->selectedSymbol(), std::vector<double>{500, 100, 300, 200, 400});
    market.close(desk->selectedSymbol(), 5800);
  }
  void fill(const char* target = "11.50", const char* limit = "17.50") {
    ASSERT_TRUE(desk->setField("target", target).ok());
    ASSERT_TRUE(desk->setField("limit", limit).ok());
  }
  // If the task has still not finished after both runs, a Pending error is returned so that
  // ASSERT_TRUE fails instead of waiting forever.
  Result<Unit> place(const std::string& side) {
    Task<Unit> placing = desk->place(side);
    clock.runDue();
    std::optional<Result<Unit>> out;
    placing.then([&out](const Result<Unit>& result) { out = result; });
    clock.runDue();
    return out.value_or(Result<Unit>(Error::make("Pending", "still placing")));
  }
};

TEST(OrderDesk, MultipliersRaceAFiveSecondTimerAndLateAnswersAreDropped) {
  Rig rig;
  EXPECT_EQ(rig.desk->selectedSymbol(), "BOOM500");
  rig.market.close("BOOM500", 5800);
  // A price has arrived but there are no multipliers yet, so the form is still loading.
  EXPECT_TRUE(rig.desk->form().loading);
  rig.clock.advance(4999);
  EXPECT_TRUE(rig.desk->form().multipliers.empty());
  // Once 5000 ms have passed the default list 100–500 is used. The stake of 5.80 matches 0.10 lots
  // at price 5800 on multiplier 100.
  rig.clock.advance(1);
  EXPECT_EQ(rig.desk->form().multipliers, (std::vector<double>{100, 200, 300, 400, 500}));
  EXPECT_EQ(rig.desk->form().stake, 5.80);
  rig.market.answer("BOOM500", std::vector<double>{1000});  // after the timer: dropped
  EXPECT_EQ(rig.desk->form().multipliers.size(), 5u);

  // Each selection asks for multipliers again, and the answer for CRASH500 is sorted before it is
  // shown.
  ASSERT_TRUE(rig.desk->selectSymbol("CRASH500"));
  rig.market.answer("CRASH500", std::vector<double>{300, 100, 200});
  EXPECT_EQ(rig.desk->form().multipliers, (std::vector<double>{100, 200, 300}));

  ASSERT_TRUE(rig.desk->selectSymbol("BOOM1000"));
  ASSERT_TRUE(rig.desk->selectSymbol("CRASH1000"));
  // The BOOM1000 question is still open, but its answer is ignored because CRASH1000 is now
  // selected.
  rig.market.answer("BOOM1000", std::vector<double>{7});  // for a symbol no longer selected
  EXPECT_TRUE(rig.desk->form().multipliers.empty());
  rig.market.answer("CRASH1000", Error::make("Disconnected", "gone"));  // a failure: the defaults
  EXPECT_EQ(rig.desk->form().multipliers.size(), 5u);
  EXPECT_FALSE(rig.desk->selectSymbol("NOPE"));
  EXPECT_EQ(rig.desk->selectedSymbol(), "CRASH1000");
}

TEST(OrderDesk, PriceComesFromTheCandlesAndSuggestionsOnlyFromAChange) {
  Rig rig;
  rig.ready();
  EXPECT_EQ(rig.desk->price(), 5800);
  EXPECT_EQ(rig.desk->snapshot()["priceAt"], rig.clock.now());
  // The first price only sets the price. Target and limit are suggested only after a later change,
  // here the quick lot.
  EXPECT_EQ(rig.desk->form().target, "");  // the first price suggests nothing
  ASSERT_TRUE(rig.desk->setField("lots", "0.25").ok());
  ASSERT_TRUE(rig.desk->quickLot(0.10).ok());
  EXPECT_EQ(rig.desk->form().target, "11.50");
  EXPECT_EQ(rig.desk->form().limit, "17.50");
  EXPECT_EQ(rig.market.candleSources.front(), "BOOM500 broker");

  // Passing true to attach makes the desk subscribe to simulated candles instead of broker
  // candles.
  rig.newDesk(true);  // a "demo" user's desk follows the simulator
  EXPECT_EQ(rig.market.candleSources.back(), "BOOM500 sim");
}

TEST(OrderDesk, PreferencesPerSymbolSurviveSelectionsAndRestarts) {
  Rig rig;
  ASSERT_TRUE(rig.desk->setField("count", "3").ok());
  ASSERT_TRUE(rig.desk->setField("limit", "9").ok());
  ASSERT_TRUE(rig.desk->selectSymbol("CRASH500"));
  // CRASH500 has no saved preferences, so it shows the default count of 5 and an empty limit.
  EXPECT_EQ(rig.desk->form().count, "5");
  EXPECT_EQ(rig.desk->form().limit, "");
  ASSERT_TRUE(rig.desk->setField("lots", "0.5").ok());
  ASSERT_TRUE(rig.desk->selectSymbol("BOOM500"));
  EXPECT_EQ(rig.desk->form().count, "3");
  EXPECT_EQ(rig.desk->form().limit, "9");
  // The typed flag is restored together with the value, so later suggestions do not overwrite a
  // limit the user chose.
  EXPECT_TRUE(rig.desk->form().limitTyped);
  rig.newDesk();  // a restart
  EXPECT_EQ(rig.desk->form().count, "3");
  ASSERT_TRUE(rig.desk->selectSymbol("CRASH500"));
  EXPECT_EQ(rig.desk->form().lots, "0.5");
}

TEST(OrderDesk, PendingSymbolIsSelectedAndCleared) {
  Rig rig;
  rig.account.state.pendingSymbol = "CRASH1000";
  rig.account.change();
  EXPECT_EQ(rig.desk->selectedSymbol(), "CRASH1000");
  EXPECT_FALSE(rig.account.state.pendingSymbol);
  // An unknown pending symbol is still cleared, and the current selection stays as it was.
  rig.account.state.pendingSymbol = "UNKNOWN";
  rig.account.change();
  EXPECT_EQ(rig.desk->selectedSymbol(), "CRASH1000");
  EXPECT_FALSE(rig.account.state.pendingSymbol);
}

// A refusal that states a stake bound is learned and retried once with new sizing, while any other
// refusal just ends in a toast. place reports ok in every case, even when nothing is placed.
TEST(OrderDesk, ALearnedBoundIsRetriedOnceWithTheNewSizing) {
  struct Case {
    const char* refusal;
    const char* lots;
    std::vector<double> checkedStakes;
    int placed;
    std::string toast;
  };
  const std::vector<Case> cases = {
      {"Stake must be lower than $2.00.", "0.10", {5.80, 1.93}, 5, ""},
      {"Stake must be higher than $1.00.",
       "0.01",
       {0.57},
       0,
       "This lot size needs a stake of at least $1.00 per trade on this symbol. Increase lots to at least 0.02 or "
       "reduce the number of trades."},
      {"Market is closed", "0.10", {5.80}, 0, "Could not validate trade: Market is closed"},
      {"", "0.10", {5.80}, 0, "Could not validate trade: unknown error"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.ready();
    ASSERT_TRUE(rig.desk->setField("lots", c.lots).ok());
    rig.fill("1", "5");
    // Only the first check is refused. Later checks find the deque empty and pass.
    rig.engine.checks.push_back(Error::make("ContractBuyValidationError", c.refusal));
    ASSERT_TRUE(rig.place("Buy").ok()) << c.refusal;
    std::vector<double> stakes;
    for (const Order& order : rig.engine.checked) stakes.push_back(order.stake);
    EXPECT_EQ(stakes, c.checkedStakes) << c.refusal;
    EXPECT_EQ(rig.engine.inner.placedCount, c.placed) << c.refusal;
    EXPECT_EQ(rig.account.lastToast(), c.toast) << c.refusal;
    EXPECT_FALSE(rig.desk->validating());
  }
  // The learned bound stays with its symbol and keeps sizing it.
  Rig rig;
  rig.ready();
  rig.fill("1", "5");
  rig.engine.checks.push_back(Error::make("X", "Stake must be lower than $2.00."));
  ASSERT_TRUE(rig.place("Sell").ok());
  // The retry at 1.93 used multiplier 300, and 0.10 × 5800 / 300 = 1.933 rounds to 1.93.
  EXPECT_EQ(rig.engine.inner.orders.back().multiplier, 300);
  ASSERT_TRUE(rig.desk->selectSymbol("CRASH500"));
  ASSERT_TRUE(rig.desk->selectSymbol("BOOM500"));
  rig.ready();
  // The bound learned for BOOM500 survives a trip to another symbol and sizes BOOM500 to 1.93
  // again.
  EXPECT_EQ(rig.desk->form().stake, 1.93);
}

TEST(OrderDesk, AMarketDataErrorIsShownAlone) {
  Rig rig;
  rig.ready();
  rig.fill();
  Error error = Error::make("MarketDataUnavailable", "Could not get a live price - try again");
  // An error flagged as market data is shown as its bare message, without the "Could not validate
  // trade:" prefix.
  error.marketData = true;
  rig.engine.checks.push_back(error);
  ASSERT_TRUE(rig.place("Buy").ok());
  EXPECT_EQ(rig.account.lastToast(), "Could not get a live price - try again");
  EXPECT_EQ(rig.engine.inner.placedCount, 0);
}

TEST(OrderDesk, RealMoneyWaitsForConfirmationAndOthersPlaceAtOnce) {
  Rig rig;
  rig.account.state.isVirtual = false;
  rig.ready();
  rig.fill();
  ASSERT_TRUE(rig.place("Buy").ok());
  ASSERT_TRUE(rig.desk->confirming());
  const nlohmann::json dialog = rig.desk->snapshot()["confirm"];
  EXPECT_EQ(dialog["text"],
            "Placing 5 Buy trades risking $17.50 total. Session ends automatically at +$11.50 profit or -$17.50 loss.");
  // Each trade gives 5.80 × 100 / 5800 = 0.10 per point, and 5 trades give 0.50.
  EXPECT_EQ(dialog["profitPerPoint"], "Profit per point: $0.50");
  EXPECT_EQ(rig.engine.inner.placedCount, 0);
  ASSERT_TRUE(rig.desk->cancelConfirm().ok());
  EXPECT_FALSE(rig.desk->confirming());
  // After a cancel there is no pending order left, so confirm() is refused.
  EXPECT_EQ(rig.desk->confirm().error().code, "NothingToConfirm");
  EXPECT_EQ(rig.engine.inner.placedCount, 0);
  ASSERT_TRUE(rig.place("Buy").ok());
  ASSERT_TRUE(rig.desk->confirm().ok());
  // confirm() returns at once, and the placements only run when the clock runs.
  rig.clock.runDue();
  EXPECT_EQ(rig.engine.inner.placedCount, 5);
  EXPECT_FALSE(rig.desk->confirming());

  // A "demo" user (simulated engine) on a real wallet is never asked.
  Rig demo;
  demo.account.state.isVirtual = false;
  demo.newDesk(true);
  demo.ready();
  demo.fill();
  ASSERT_TRUE(demo.place("Buy").ok());
  EXPECT_FALSE(demo.desk->confirming());
  EXPECT_EQ(demo.engine.inner.placedCount, 5);
}

TEST(OrderDesk, ASymbolWithALiveTradeIsRefusedAnotherIsAllowed) {
  Rig rig;
  rig.ready();
  rig.fill();
  ASSERT_TRUE(rig.place("Buy").ok());
  EXPECT_EQ(rig.engine.inner.placedCount, 5);
  EXPECT_FALSE(rig.desk->snapshot()["form"]["canPlace"]);
  // After a placement the second tab becomes active, and the chart gets a level at the fake
  // engine's entry price.
  EXPECT_TRUE(rig.desk->snapshot()["tabs"][1]["active"]);
  EXPECT_EQ(rig.desk->snapshot()["levels"][0]["id"], "lvl-Entry:1000");
  // A second session on the same symbol is refused with an info toast, and no new trade is placed.
  ASSERT_TRUE(rig.place("Sell").ok());
  EXPECT_EQ(rig.account.lastToast(), "A session is already running on Boom 500");
  EXPECT_EQ(rig.account.toasts.back().second, ToastKind::kInfo);
  EXPECT_EQ(rig.engine.inner.placedCount, 5);

  ASSERT_TRUE(rig.desk->selectSymbol("CRASH500"));
  rig.ready();
  rig.fill();
  // The busy state belongs to BOOM500 only, so CRASH500 can still place.
  EXPECT_TRUE(rig.desk->snapshot()["form"]["canPlace"]);
  ASSERT_TRUE(rig.place("Sell").ok());
  EXPECT_EQ(rig.engine.inner.placedCount, 10);
}

TEST(OrderDesk, BadInputIsRefusedAndLeavesTheFormAlone) {
  Rig rig;
  rig.ready();
  rig.fill();
  const nlohmann::json before = rig.desk->snapshot();
  // Each refusal here has code InvalidArgs: an unknown field, a value of the wrong type, a
  // multiplier that is not offered, a lot that is not a preset, and an unknown side. None of them
  // may change the snapshot.
  EXPECT_EQ(rig.desk->setField("colour", "red").error().code, "InvalidArgs");
  EXPECT_EQ(rig.desk->setField("lots", 5).error().code, "InvalidArgs");
  EXPECT_EQ(rig.desk->setField("noTarget", "yes").error().code, "InvalidArgs");
  EXPECT_EQ(rig.desk->setField("multiplier", 250).error().code, "InvalidArgs");
  EXPECT_EQ(rig.desk->quickLot(0.3).error().code, "InvalidArgs");
  EXPECT_EQ(rig.place("Up").error().code, "InvalidArgs");
  EXPECT_EQ(rig.desk->confirm().error().code, "NothingToConfirm");
  EXPECT_EQ(rig.desk->snapshot(), before);
  EXPECT_EQ(rig.engine.inner.placedCount, 0);
}

TEST(OrderDesk, BreakdownFlagIsKeptInTheLocalStore) {
  Rig rig;
  EXPECT_FALSE(rig.desk->snapshot()["form"]["breakdownOpen"]);
  rig.desk->setBreakdownOpen(true);
  // The flag is stored as "1" under kBreakdownOpenKey, and a new desk reads it back.
  EXPECT_EQ(rig.store.get(kBreakdownOpenKey), "1");
  rig.newDesk();
  EXPECT_TRUE(rig.desk->snapshot()["form"]["breakdownOpen"]);
}

}  // namespace
}  // namespace quillon
