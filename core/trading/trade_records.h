// TradeRecords keeps the four small records of trading in the local store, each a
// whole JSON value under its own key:
//   quillon_trade_history   closed manual trades, newest first, at most 500
//   quillon_sessions        finished sessions (a batch or a bot run), newest first, at most 100
//   quillon_active_sessions live batches still running, by symbol code
//   quillon_trade_prefs     the order form's texts and flags, by symbol code
// A missing or unreadable record reads as empty. Adding a history entry or a
// session tells the change listeners ("quillon-trade-history", "quillon-sessions")
// after the write; a session is also reported to the service when a sign-in token
// is held, without waiting and ignoring failure.
//
// Owned by ClientCore; main loop only. Each operation reads, changes and writes
// the whole value in one step.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/async/scheduler.h"
#include "core/async/unsubscribe.h"
#include "core/service/service_client.h"
#include "core/store/local_store.h"
#include "core/util/listener_list.h"

namespace quillon {

inline constexpr const char* kTradeHistoryKey = "quillon_trade_history";
inline constexpr const char* kSessionsKey = "quillon_sessions";
inline constexpr const char* kActiveSessionsKey = "quillon_active_sessions";
inline constexpr const char* kTradePrefsKey = "quillon_trade_prefs";
inline constexpr const char* kTradeHistoryEvent = "quillon-trade-history";
inline constexpr const char* kSessionsEvent = "quillon-sessions";
inline constexpr size_t kTradeHistoryCap = 500;
inline constexpr size_t kSessionsCap = 100;

/** What the batch logic knows of a manual contract when its update reports it closed. */
struct ClosedTrade {
  nlohmann::json id;       // a number for live contracts, a text of digits for simulated ones
  std::string symbol;      // label, such as "Boom 500"
  std::string symbolCode;  // such as "BOOM500"
  std::string side;
  double stake = 0;
  std::optional<double> entryPrice;
  std::optional<int64_t> openTime;
};

/**
 * The history entry of a trade closed by `closingUpdate` at `closeTime`: `pl` from its
 * `profit`, `exitPrice` its `current_spot` unless absent or 0, `openTime` the close
 * time when the placement time is not known.
 */
nlohmann::json historyEntry(const ClosedTrade& trade, const nlohmann::json& closingUpdate, int64_t closeTime);

/** A finished session as it is recorded; `time` is set when it is recorded. */
struct SessionRecord {
  std::string symbol;  // label, or the code when no label is known
  int trades = 0;
  double result = 0;
  std::optional<std::string> botSku;  // bot sessions: the catalogue code, when known
  bool simulated = false;
  bool botSession = false;       // bot sessions carry `signalEventId`, null unless set
  nlohmann::json signalEventId;  // null or the service's signal event id
};

class TradeRecords {
 public:
  using ChangeListener = std::function<void(const std::string& event)>;  // may unsubscribe any listener

  /** `service` may be null (no reports). */
  TradeRecords(Scheduler& clock, KeyValueStore& store, ServiceClient* service);
  TradeRecords(const TradeRecords&) = delete;
  TradeRecords& operator=(const TradeRecords&) = delete;

  /** Puts the entry first unless its `id` is already there; answers whether it was added. */
  bool recordClosedTrade(const nlohmann::json& entry);
  nlohmann::json tradeHistory() const;

  /** Puts the session first (with `time` now), tells the listeners, reports it to the service. */
  nlohmann::json recordSession(const SessionRecord& session);
  nlohmann::json sessions() const;
  /** The sessions that ended at or after today's local midnight. */
  nlohmann::json todaysSessions() const;

  std::optional<nlohmann::json> activeLiveBatch(const std::string& symbolCode) const;
  void writeActiveLiveBatch(const std::string& symbolCode, const nlohmann::json& batch);
  void deleteActiveLiveBatch(const std::string& symbolCode);
  nlohmann::json activeLiveBatches() const;

  /** The member with the defaults filled in for absent fields. */
  nlohmann::json tradePrefs(const std::string& symbolCode) const;
  void writeTradePrefs(const std::string& symbolCode, const nlohmann::json& prefs);

  /** Hears "quillon-trade-history" and "quillon-sessions" after each write. */
  [[nodiscard]] Unsubscribe onChange(ChangeListener listener);

 private:
  nlohmann::json readList(const char* key) const;
  nlohmann::json readObject(const char* key) const;
  void write(const char* key, const nlohmann::json& value);
  void announce(const std::string& event);
  void report(const SessionRecord& session);

  Scheduler& clock_;
  KeyValueStore& store_;
  ServiceClient* service_;
  ListenerList<const std::string&> listeners_;
};

}  // namespace quillon
