// ManualSessions runs the manual trade sessions of one signed-in user over one
// execution engine (the simulated one for "demo" users, the live one otherwise). A
// batch places its identical contracts on one symbol one after the other; while any
// runs, the symbol has a session with the order's profit target and loss limit that
// closes every contract of the symbol when the combined profit (in cents, summed in
// trade-list order) reaches the target or the limit, or when every contract has
// closed by itself, or on the user's close. A finished session is recorded 1500 ms
// after its sales (and, when simulated, its settlement) end; its trades leave the
// list 3000 ms later, and only then may the symbol start another batch.
//
// Live batches are written to the local store (`quillon_active_sessions`, with the
// login they belong to), so that `reconcileAll` finds their contracts again on the
// broker after a restart or a lost connection; records of another login are left
// alone. Simulated batches settle with the service through the simulated engine;
// what an earlier run left unsettled is settled at `start`. For "demo" users it also
// runs the demo signals.
//
// ClientCore owns one while a user's main frame is shown and destroys it to stop
// (subscriptions and timers end; stored records stay). A placement completing after
// that still writes its contract id to its live batch record. Main loop only; the
// engine, records, service client and broker outlive it. Change listeners are called
// synchronously after each change.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/async/scheduler.h"
#include "core/market/random_source.h"
#include "core/service/service_client.h"
#include "core/trading/demo_signals.h"
#include "core/trading/execution_engine.h"
#include "core/trading/session_broker.h"
#include "core/trading/sim_engine.h"
#include "core/trading/trade_records.h"
#include "core/util/listener_list.h"
#include "core/util/weak_ref.h"

namespace quillon {

inline constexpr int64_t kSessionRecordDelayMs = 1500;
inline constexpr int64_t kServiceListDelayMs = 800;
inline constexpr int64_t kSessionRemoveDelayMs = 3000;
inline constexpr int64_t kReconcileRetryMs = 10'000;
inline constexpr int kServiceSessionLogLimit = 300;
inline constexpr const char* kReconcileNote = "Some trades could not be verified - retrying";
inline constexpr const char* kSimSettleFailedText =
    "Could not save your simulated balance - it will sync next time you check.";

/** The order the form hands over: `count` identical contracts on one symbol. */
struct BatchOrder {
  std::string side;  // "Buy" or "Sell"
  std::string symbolCode;
  std::string symbolLabel;
  std::string currency;
  double stake = 0;
  double multiplier = 0;
  int count = 0;
  std::optional<double> tp;  // per trade; absent or 0: none
  std::optional<double> sl;  // per trade, live batches only
  double target = 0;         // session profit target; 0: none
  double limit = 0;          // session loss limit
  double totalProfitPerPoint = 0;
  double totalAtRisk = 0;
  std::optional<std::string> wallet;  // simulated batches: "demo" or "real"
};

/** The engine order of one contract of the batch (the price check previews the same). */
Order engineOrder(const BatchOrder& batch, bool live);

/** One entry of the trade list. */
struct Trade {
  nlohmann::json id;
  std::string symbolCode;
  std::string symbolLabel;
  std::string side;
  double stake = 0;
  double pl = 0;
  bool live = true;
  std::optional<double> entryPrice, tpPrice, slPrice;  // none for contracts found again after a restart
  std::optional<int64_t> openTime;

  nlohmann::json toJson() const;
};

struct ManualSessionsDeps {
  Scheduler& scheduler;
  ExecutionEngine& engine;
  SimEngine* sim;  // the same engine when it is the simulated one, else null
  TradeRecords& records;
  ServiceClient& service;
  SessionBroker& broker;
  RandomSource& random;
  /** "open" at a batch's first placement, "close" at a session close or a single close. */
  std::function<void(const std::string& sound)> playSound;
  /** The simulator's next tick of the symbol is a spike ("up" or "down"). */
  std::function<void(const std::string& symbol, const std::string& direction)> forceSpike;
};

class ManualSessions {
 public:
  explicit ManualSessions(ManualSessionsDeps deps);
  ManualSessions(const ManualSessions&) = delete;
  ManualSessions& operator=(const ManualSessions&) = delete;
  ~ManualSessions();

  /**
   * The start: settles what simulated runs left (simulated) or reconciles the live
   * batch records (live), fetches the service's session list, and starts the demo
   * signals for simulated engines.
   */
  void start();

  /**
   * Places a batch; completes with the number placed once placing is over (after the
   * mid-batch question, if one was asked). Refused while the symbol has a session
   * (running or closing) or another batch is being placed: "A session is already
   * running on {label}".
   */
  Task<int> startBatch(BatchOrder order);
  /** Closes every symbol's session that is not closing yet ("Closed all trades"). */
  void closeAllSessions();
  /** Sells one live trade; refused while "offline" and for a trade that is unknown or not live. */
  Task<Unit> closeTrade(const nlohmann::json& id);
  /** Answers the mid-batch question; an error when none is asked. */
  Status answerMidBatch(bool close);
  /** Reconciles every live batch record of the active login (not while one run is under way). */
  void reconcileAll();
  void reconcileSymbol(const std::string& symbolCode);

  bool simulated() const { return sim_ != nullptr; }
  const std::vector<Trade>& trades() const { return trades_; }
  bool anyLive() const;
  bool placing() const { return placing_; }
  /** Whether the symbol has a session, running or closing. */
  bool hasSession(const std::string& symbolCode) const { return sessions_.count(symbolCode) != 0; }
  const std::optional<std::string>& question() const { return question_; }
  const std::optional<std::string>& reconcileNote() const { return reconcileNote_; }
  const std::set<std::string>& notOffered() const { return notOffered_; }
  const nlohmann::json& serviceSessions() const { return serviceSessions_; }
  const DemoSignals* demoSignals() const { return signals_.get(); }
  /** The `trade` state. */
  nlohmann::json snapshot() const;

  [[nodiscard]] Unsubscribe onChange(std::function<void()> listener) { return changed_.add(std::move(listener)); }
  /** Told when the service's session list changes (the `sessionLog` state). */
  [[nodiscard]] Unsubscribe onServiceSessions(std::function<void()> listener) {
    return serviceChanged_.add(std::move(listener));
  }

 private:
  struct Session {
    bool active = true;
    bool closed = false;
    bool live = true;
    bool placing = false;  // its batch is still placing
    double target = 0;
    double limit = 0;
    std::string wallet = "demo";
    std::map<std::string, Unsubscribe> watched;  // one update subscription per contract
    bool watching = true;                        // false once its subscriptions have ended
    std::optional<Task<Unit>> inFlight;          // the placement under way, done once its trade is listed
    Timer recordTimer;
    Timer removeTimer;
  };
  struct ReconcileCount {
    int open = 0;
    int closed = 0;
    double closedPl = 0;
  };

  static Task<int> runBatch(WeakRef<ManualSessions> self, TradeRecords* records, BatchOrder order,
                            std::shared_ptr<Session> session);
  static Task<Unit> closeTask(WeakRef<ManualSessions> self, std::string symbol, std::string message, ToastKind kind);
  static Task<Unit> sellOne(WeakRef<ManualSessions> self, nlohmann::json id);
  static Task<ReconcileCount> reconcileTask(WeakRef<ManualSessions> self, std::string symbol);
  static Task<Unit> reconcileAllTask(WeakRef<ManualSessions> self);
  static Task<Unit> simStartTask(WeakRef<ManualSessions> self);
  static Task<Unit> fetchServiceSessions(WeakRef<ManualSessions> self);

  void onTradeUpdate(const nlohmann::json& id, const nlohmann::json& update);
  void checkSession(const std::string& symbol);
  void closeSession(const std::string& symbol, const std::string& message, ToastKind kind);
  void watch(const std::shared_ptr<Session>& session, const nlohmann::json& id);
  void recordSession(const std::string& symbol, const std::shared_ptr<Session>& session);
  void removeSession(const std::string& symbol, const std::shared_ptr<Session>& session);
  void onConnectionState(ConnectionState state);
  void placementFailed(const BatchOrder& order, int index, const Error& error);
  void placed(const BatchOrder& order, const std::shared_ptr<Session>& session, const PlacementResult& result,
              int count, std::optional<double> startBalance);
  std::shared_ptr<Session> sessionOf(const std::string& symbol) const;
  Trade* findTrade(const nlohmann::json& id);
  void reindex();  // after trades join or leave the list
  double combined(const std::string& symbol) const;
  std::string labelOf(const std::string& symbol) const;
  void changed();

  Scheduler& scheduler_;
  ExecutionEngine& engine_;
  SimEngine* sim_;
  TradeRecords& records_;
  ServiceClient& service_;
  SessionBroker& broker_;
  std::function<void(const std::string&)> playSound_;

  std::vector<Trade> trades_;
  std::unordered_map<std::string, size_t> tradeIndex_;  // contract key → position in `trades_`
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  bool placing_ = false;
  std::set<std::string> recordedIds_;  // one history entry (and one simulated credit) per contract
  std::optional<std::string> question_;
  std::optional<std::string> questionSymbol_;
  std::optional<TaskSource<bool>> answer_;
  std::optional<std::string> reconcileNote_;
  std::set<std::string> reconciling_;
  std::map<std::string, Timer> reconcileRetries_;
  bool reconcilingAll_ = false;
  std::set<std::string> notOffered_;
  nlohmann::json serviceSessions_ = nlohmann::json::array();
  bool lastAnyLive_ = false;
  ConnectionState lastState_;
  Timer serviceListTimer_;
  std::unique_ptr<DemoSignals> signals_;  // simulated engines only
  ListenerList<> changed_;
  ListenerList<> serviceChanged_;
  ScopedUnsubscribe connectionWatch_;
  WeakFactory<ManualSessions> weak_{this};  // last: invalidated first
};

/** The key a contract id is compared by: its text, or its digits for a number. */
std::string contractKey(const nlohmann::json& id);

}  // namespace quillon
