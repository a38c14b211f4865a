// The manual trading of the Trade screen as the page sees it. TradeScreen owns the one
// ManualSessions while it runs (simulated engine for "demo" users, the live engine
// otherwise), publishes its `trade` state and the service's session list as
// `sessionLog`, and answers the page's `trade.*` calls: `trade.closeAll`,
// `trade.closeTrade {id}` and `trade.answerMidBatch {close}`. It also owns the order
// desk for as long as the frame lives; the desk's members join the `trade` state
// (`form`, `symbol`, `price`, `priceAt`, `tabs`, `levels`, `spikeGap`, `confirm`, `demo`)
// and it answers `trade.selectSymbol {code}`, `trade.setField {field, value}`,
// `trade.quickLot {lots}`, `trade.switchUnit`, `trade.setBreakdownOpen {open}`,
// `trade.place {side}`, `trade.confirm` and `trade.cancelConfirm`. A batch starts only
// through the desk's placing, so the real-money confirmation cannot be skipped.
//
// BrokerSessionLink is the narrow view of the broker session that ManualSessions uses;
// BrokerDeskAccount and CoreDeskMarket are the desk's views of the broker session and
// of the price sources.
//
// Owned by ClientCore after the engines, records, service client and broker session,
// which outlive it; main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/app/bridge_methods.h"
#include "core/app/state_hub.h"
#include "core/broker/broker_session.h"
#include "core/broker/deriv_ws.h"
#include "core/market/price_feed.h"
#include "core/market/random_source.h"
#include "core/market/synthetic_market.h"
#include "core/trading/live_engine.h"
#include "core/trading/manual_sessions.h"
#include "core/trading/order_desk.h"
#include "core/trading/sim_engine.h"

namespace quillon {

class BrokerSessionLink final : public SessionBroker {
 public:
  explicit BrokerSessionLink(BrokerSession& session);
  std::optional<std::string> activeLogin() const override { return session_.activeLogin(); }
  bool activeIsVirtual() const override { return session_.auth() && session_.auth()->isVirtual; }
  std::optional<double> balance(const std::string& loginid) const override;
  void setBalanceValue(const std::string& loginid, double balance) override {
    session_.setBalanceValue(loginid, balance);
  }
  void refreshBalance(const std::string& loginid) override { session_.refreshBalance(loginid); }
  void toast(const std::string& msg, ToastKind kind, bool sound) override;
  ConnectionState connectionState() const override { return session_.connectionState(); }
  Unsubscribe onConnectionState(std::function<void(ConnectionState)> listener) override {
    return stateListeners_.add(std::move(listener));
  }
  void setAnyLiveSession(bool active) override { session_.setAnyLiveSession(active); }

 private:
  BrokerSession& session_;
  ConnectionState last_;
  ListenerList<ConnectionState> stateListeners_;
  ScopedUnsubscribe watch_;
};

class BrokerDeskAccount final : public DeskAccount {
 public:
  explicit BrokerDeskAccount(BrokerSession& session) : session_(session) {}
  DeskAccountView view() const override;
  void clearPendingSymbol() override { session_.setPendingSymbol(std::nullopt); }
  void toast(const std::string& message, ToastKind kind) override { session_.toast(message, kind); }
  Unsubscribe onChange(std::function<void()> listener) override { return session_.onChange(std::move(listener)); }

 private:
  BrokerSession& session_;
};

class CoreDeskMarket final : public DeskMarket {
 public:
  CoreDeskMarket(SyntheticMarket& sim, PriceFeed& feed, DerivWS& broker) : sim_(sim), feed_(feed), broker_(broker) {}
  Unsubscribe subscribeCandles(const std::string& symbol, bool simulated, CandleListener listener) override {
    return simulated ? sim_.simSubscribeCandles(symbol, kDeskCandleSeconds, std::move(listener))
                     : feed_.subscribeCandles(symbol, kDeskCandleSeconds, std::move(listener));
  }
  Unsubscribe subscribeTicks(const std::string& symbol, TickListener listener) override {
    return feed_.subscribeTicks(symbol, std::move(listener));
  }
  Task<std::vector<double>> fetchMultipliers(const std::string& symbol) override {
    return quillon::fetchMultipliers(broker_, symbol);
  }

 private:
  SyntheticMarket& sim_;
  PriceFeed& feed_;
  DerivWS& broker_;
};

class TradeScreen {
 public:
  struct Deps {
    Scheduler& scheduler;
    LiveEngine& live;
    SimEngine& sim;
    TradeRecords& records;
    ServiceClient& service;
    BrokerSession& broker;
    StateHub& states;
    std::function<void(const std::string& sound)> playSound;
    std::function<void(const std::string& symbol, const std::string& direction)> forceSpike;
    KeyValueStore& local;
    PlacingBlock& block;
    SyntheticMarket& market;
    PriceFeed& feed;
    DerivWS& ws;
  };

  explicit TradeScreen(Deps deps);
  TradeScreen(const TradeScreen&) = delete;
  TradeScreen& operator=(const TradeScreen&) = delete;
  ~TradeScreen();

  /** Starts over for a signed-in user: simulated when `demo`. */
  void start(bool demo);
  /** Ends the running sessions' watch (subscriptions and timers); stored records stay. */
  void stop();
  bool running() const { return sessions_ != nullptr; }
  /** The running sessions, or null. */
  ManualSessions* sessions() { return sessions_.get(); }
  /** The order form; lives as long as the screen. */
  OrderDesk& desk() { return desk_; }

  void addMethods(BridgeMethods& methods);

 private:
  void addDeskMethods(BridgeMethods& methods);
  void publish();
  /** Publishes `trade` once on the next turn, however many changes come before it. */
  void schedulePublish();

  Deps deps_;
  BrokerSessionLink link_;
  SeededRandom random_;
  std::unique_ptr<ManualSessions> sessions_;
  BrokerDeskAccount deskAccount_;
  CoreDeskMarket deskMarket_;
  OrderDesk desk_;  // after the sessions it places through, so it is left first
  ScopedUnsubscribe deskChanges_;
  ScopedUnsubscribe changes_;
  ScopedUnsubscribe serviceChanges_;
  Timer publishTimer_;
};

}  // namespace quillon
