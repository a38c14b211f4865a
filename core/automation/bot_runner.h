// BotRunner executes one attached bot: it starts it after its checks, sizes its
// stake from lots, hands its strategy the placing of multiplier contracts, follows
// every contract it opened, sums its profit, stops it at the session target or loss
// limit, pauses it when the broker connection drops and reconciles its trades
// before the user may resume. A stopped runner is final; a new bot is a new runner.
//
// The loss limit is tested after every contract update, not only at closes, so an
// open trade cannot run the bot past it. After a stop the live trades are sold and,
// 1500 ms after no placement is in flight any more, the session is recorded (a
// placement landing after the stop is added, sold at once and counted).
//
// Owned by the bot provider, which keeps a stopped runner until `finished()`
// completes. Main loop only; everything outside goes through the BotEnvironment,
// which outlives it. Listeners are called synchronously with each fresh snapshot.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/async/scheduler.h"
#include "core/automation/bot_environment.h"
#include "core/util/listener_list.h"
#include "core/util/weak_ref.h"

namespace quillon {

enum class BotState { kIdle, kRunning, kCooldown, kPaused, kStopped };
const char* botStateText(BotState state);

inline constexpr size_t kBotActivityCap = 300;
inline constexpr size_t kBotClosedTradesShown = 20;
inline constexpr int64_t kBotRecordDelayMs = 1500;
inline constexpr int64_t kBotRequestLimitMs = 10'000;
inline constexpr int64_t kBotReconcileRetryMs = 10'000;

struct BotConfig {
  std::string sku;
  std::string name;  // the sku when empty
  std::string strategyType;
  nlohmann::json params = nlohmann::json::object();
  nlohmann::json symbol = nlohmann::json::object();  // code, label, spikes, avg
  std::string currency = "USD";
  bool isVirtual = true;
  bool confirmedReal = false;
  double target = 0;  // session target; 0: none
  double limit = 0;   // session loss limit; 0: none
  double usableBalance = 0;
  bool simulated = false;
  std::string wallet = "demo";

  std::string symbolCode() const;
  std::string symbolLabel() const;
  std::string spikes() const;
};

struct BotTrade {
  nlohmann::json id;
  std::string side;
  double stake = 0;
  double pl = 0;
  bool live = true;
  std::string symbolCode;
  nlohmann::json signalEventId;  // Vedod Ezo, once the service names it
  int64_t setupEpoch = 0;        // Vedod Ezo: the trigger epoch of the setup it trades

  nlohmann::json toJson() const;
};

struct ActivityEntry {
  int64_t time = 0;
  std::string msg;
  std::string kind;
};

/** What a strategy asks to place; an empty symbol code means the bot's symbol. */
struct PlaceRequest {
  std::string side;
  double stake = 0;
  std::optional<double> tp;
  std::optional<double> sl;
  std::string symbolCode;
  int64_t setupEpoch = 0;
};

class BotRunner;

/** A strategy's three hooks, and what it must drop at a pause and at the stop. */
class BotStrategy {
 public:
  virtual ~BotStrategy() = default;
  virtual void begin() = 0;
  virtual void tradeClosed(const BotTrade& trade) { (void)trade; }
  virtual void resumed() {}
  /** Cancel the timers a pause ends (cooldown, hold). */
  virtual void paused() {}
  /** Cancel every timer and subscription. */
  virtual void stopped() {}
};

/** The strategy for a type, or null for a type the runner does not know. */
using StrategyFactory = std::function<std::unique_ptr<BotStrategy>(BotRunner& runner)>;

class BotRunner {
 public:
  using Listener = std::function<void(const nlohmann::json& snapshot)>;

  BotRunner(BotEnvironment& env, BotConfig config);
  BotRunner(const BotRunner&) = delete;
  BotRunner& operator=(const BotRunner&) = delete;
  ~BotRunner();

  /** Calls the listener at once with the snapshot, then after every change. */
  [[nodiscard]] Unsubscribe subscribe(Listener listener);
  /**
   * The snapshot: `sku`, `name`, `strategyType`, `symbol`, `params`, `state`, `pl`,
   * `trades` (the live ones and the last 20 closed, in placing order), `tradeCount`,
   * `activity` (newest first), `blocked`, `blockedReason`, `pausedAt`, `reconciled`.
   */
  nlohmann::json snapshot() const;
  void log(const std::string& msg, const std::string& kind = "info");
  void start();
  void stop(const std::string& reason = "Stopped", const std::string& kind = "info");
  void resume();

  /** Completes once a stopped runner has recorded its session (and settled it). */
  Task<Unit> finished() const { return finished_.task(); }

  // What the strategies use.
  BotState state() const { return state_; }
  void setState(BotState state) { state_ = state; }
  void emit();
  /** Places a trade; completes with the contract id, or none (lock held, refused or failed). */
  Task<std::optional<nlohmann::json>> place(PlaceRequest request);
  /** Stops at the session target or loss limit; answers whether it stopped the bot. */
  bool checkSessionLimits();
  bool anyLive() const;
  const BotTrade* liveTrade() const;
  BotTrade* findTrade(const nlohmann::json& id);
  void setBlock(bool blocked, std::optional<std::string> reason);
  bool blocked() const { return blocked_; }
  const std::optional<std::string>& blockedReason() const { return blockedReason_; }
  const BotConfig& config() const { return config_; }
  const nlohmann::json& params() const { return config_.params; }
  BotEnvironment& env() { return env_; }
  Scheduler& scheduler() { return env_.scheduler(); }
  double pl() const { return pl_; }
  const std::vector<BotTrade>& trades() const { return trades_; }
  const std::deque<ActivityEntry>& activity() const { return activity_; }
  bool reconciled() const { return reconciled_; }
  /** Sells a contract, ignoring failure. */
  void sell(const nlohmann::json& id);

  /** Replaces the strategies the runner knows (tests); by default the four of the product. */
  void setStrategyFactory(StrategyFactory factory) { factory_ = std::move(factory); }

 private:
  static Task<Unit> beginTask(WeakRef<BotRunner> self);
  static Task<std::optional<nlohmann::json>> placeTask(WeakRef<BotRunner> self, PlaceRequest request);
  static Task<Unit> reconcileTask(WeakRef<BotRunner> self);
  static Task<Unit> settleTask(WeakRef<BotRunner> self, std::vector<nlohmann::json> ids);

  void fillDefaults();
  void beginStrategy();
  void applyLotsSizing(const Result<std::vector<double>>& multipliers, const Result<std::optional<double>>& price);
  void onConnection(const std::string& status);
  void pause(const std::string& status);
  void onUpdate(const std::string& key, const nlohmann::json& update);
  void tradeClosed(const BotTrade& trade);
  void recomputePl();
  void armRecord();
  void record();
  void finish();
  nlohmann::json toJsonTrades() const;

  BotEnvironment& env_;
  BotConfig config_;
  StrategyFactory factory_;
  std::unique_ptr<BotStrategy> strategy_;
  BotState state_ = BotState::kIdle;
  double pl_ = 0;
  std::vector<BotTrade> trades_;
  std::deque<ActivityEntry> activity_;
  bool blocked_ = false;
  std::optional<std::string> blockedReason_;
  std::optional<int64_t> pausedAt_;
  bool reconciled_ = false;
  bool reconciling_ = false;
  uint64_t losses_ = 0;  // connection losses, so a reconciliation older than the last one does not count
  std::string lastStatus_;
  bool begun_ = false;
  bool beginning_ = false;
  bool placing_ = false;
  bool recordArmed_ = false;
  bool recorded_ = false;
  std::map<std::string, Unsubscribe> updateSubs_;
  ScopedUnsubscribe connectionWatch_;
  Timer reconcileRetry_;
  Timer recordTimer_;
  TaskSource<Unit> finished_;
  ListenerList<const nlohmann::json&> listeners_;
  WeakFactory<BotRunner> weak_{this};  // last: invalidated first
};

/** The contract id's text (the key contract updates are matched by). */
std::string botContractKey(const nlohmann::json& id);

}  // namespace quillon
