// OrderDesk is the order form's life beside the manual sessions: the selected symbol
// (its stored preferences, the reset of its per-symbol parts, the multiplier list
// raced against a 5000 ms timer), the current price from the one-minute candle stream
// the compact chart shows, automatic sizing, suggestions and the loss-limit cap after
// each change, the learned stake bounds, the spike-gap estimate of the selected
// symbol, the breakdown's open flag in the local store, the broker session's pending
// symbol, and placing: the refusal toasts, the price check (retried once with a
// learned bound), the real-money confirmation and the hand-over to
// `ManualSessions::startBatch`.
//
// Owned by the Trade screen for as long as the frame lives; the sessions and engine it
// places through are attached while a user trades. Main loop only; what the deps name
// outlives it. Change listeners are called synchronously after each change.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/async/scheduler.h"
#include "core/market/market_listeners.h"
#include "core/market/price_feed.h"
#include "core/store/local_store.h"
#include "core/trading/manual_sessions.h"
#include "core/trading/order_form.h"
#include "core/trading/placing_block.h"
#include "core/trading/spike_gap_estimator.h"
#include "core/trading/trade_records.h"
#include "core/util/listener_list.h"
#include "core/util/weak_ref.h"

namespace quillon {

inline constexpr int64_t kMultiplierTimeoutMs = 5000;
inline constexpr int kDeskCandleSeconds = 60;
inline constexpr const char* kBreakdownOpenKey = "quillon_sizing_breakdown_open";

/** What the desk reads of the broker session. */
struct DeskAccountView {
  std::optional<double> balance;  // the active account's
  std::string currency = "USD";
  bool isVirtual = false;
  bool advancedMode = false;
  ConnectionState connection = ConnectionState::kOnline;
  bool browserOnline = true;
  std::optional<std::string> pendingSymbol;
};

class DeskAccount {
 public:
  virtual ~DeskAccount() = default;
  virtual DeskAccountView view() const = 0;
  virtual void clearPendingSymbol() = 0;
  virtual void toast(const std::string& message, ToastKind kind) = 0;
  [[nodiscard]] virtual Unsubscribe onChange(std::function<void()> listener) = 0;
};

/** Where prices and multipliers come from. */
class DeskMarket {
 public:
  virtual ~DeskMarket() = default;
  /** The symbol's one-minute candles: the simulator's when `simulated`, else the broker's. */
  [[nodiscard]] virtual Unsubscribe subscribeCandles(const std::string& symbol, bool simulated,
                                                     CandleListener listener) = 0;
  /** The broker's live ticks (the spike-gap estimate). */
  [[nodiscard]] virtual Unsubscribe subscribeTicks(const std::string& symbol, TickListener listener) = 0;
  virtual Task<std::vector<double>> fetchMultipliers(const std::string& symbol) = 0;
};

struct OrderDeskDeps {
  Scheduler& scheduler;
  TradeRecords& records;
  KeyValueStore& local;
  PlacingBlock& block;
  DeskAccount& account;
  DeskMarket& market;
};

class OrderDesk {
 public:
  explicit OrderDesk(OrderDeskDeps deps);
  OrderDesk(const OrderDesk&) = delete;
  OrderDesk& operator=(const OrderDesk&) = delete;
  ~OrderDesk();

  /** The user's sessions and engine (`demo`: simulated prices); null sessions detach. */
  void attach(ManualSessions* sessions, ExecutionEngine* engine, bool demo);

  const std::string& selectedSymbol() const { return symbol_; }
  /** The current price of the selected symbol, when known. */
  std::optional<double> price() const { return form_.price; }
  /** False for a code not in the catalogue. */
  bool selectSymbol(const std::string& code);

  /** lots, count, target, limit, stake, tpEach, slEach (text); multiplier (number); noTarget, riskAck (flag). */
  Status setField(const std::string& field, const nlohmann::json& value);
  Status quickLot(double lots);
  void switchUnit();
  void setBreakdownOpen(bool open);
  /** Presses Buy or Sell: refusals are toasts; completes when the attempt is over. */
  Task<Unit> place(const std::string& side);
  /** Places the order frozen for confirmation. */
  Status confirm();
  Status cancelConfirm();

  const FormState& form() const { return form_; }
  FormContext context() const;
  bool validating() const { return validating_; }
  const std::optional<BatchOrder>& confirming() const { return confirming_; }
  /** The desk's members of the `trade` state. */
  nlohmann::json snapshot() const;

  [[nodiscard]] Unsubscribe onChange(std::function<void()> listener) { return changed_.add(std::move(listener)); }

 private:
  static Task<Unit> placeTask(WeakRef<OrderDesk> self, std::string side);
  static Task<Unit> startTask(WeakRef<OrderDesk> self, BatchOrder order, bool fromDialog);
  void loadPrefs();
  void writePrefs();
  void watchMarket();
  void requestMultipliers();
  void useMultipliers(std::vector<double> list);
  void onCandles(const nlohmann::json& message);
  /** Automatic sizing, then suggestions and the cap as far as their inputs changed. */
  void settle(double prevStake, int prevN, double prevLots);
  void settleNow() { settle(form_.stake, readCount(form_.count), readDecimal(form_.lots)); }
  void onAccount();
  void changed();

  Scheduler& scheduler_;
  TradeRecords& records_;
  KeyValueStore& local_;
  PlacingBlock& block_;
  DeskAccount& account_;
  DeskMarket& market_;

  ManualSessions* sessions_ = nullptr;
  ExecutionEngine* engine_ = nullptr;
  bool demo_ = false;
  std::string symbol_;
  FormState form_;
  std::optional<int64_t> priceAt_;
  std::map<std::string, StakeBound> bounds_;
  bool breakdownOpen_ = false;
  bool validating_ = false;
  std::optional<BatchOrder> confirming_;
  bool confirmBusy_ = false;
  nlohmann::json lastPrefs_;
  std::optional<double> lastBalance_;
  int multiplierRequest_ = 0;
  Timer multiplierTimer_;
  std::unique_ptr<ChartSeries> series_;
  ScopedUnsubscribe candles_;
  SpikeGapEstimator gaps_;
  ListenerList<> changed_;
  ScopedUnsubscribe accountWatch_;
  ScopedUnsubscribe blockWatch_;
  ScopedUnsubscribe sessionsWatch_;
  WeakFactory<OrderDesk> weak_{this};  // last: invalidated first
};

}  // namespace quillon
