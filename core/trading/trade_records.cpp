/*
 * Keeps trade records as JSON values in a key-value store. The closed-trade history and the
 * session log are newest-first lists trimmed to a cap, and active live batches and trade
 * preferences are objects keyed by symbol. Each change reads the whole value, edits it and writes
 * it back, and a failed write only logs a warning. History and session changes are announced to
 * onChange listeners, and new sessions are also reported to the service when it has a token.
 * historyEntry shapes a closed trade and its closing update into one history entry.
 */
#include "core/trading/trade_records.h"

#include "core/util/json_read.h"
#include "core/util/local_time.h"
#include "core/util/log.h"
#include "core/util/numbers.h"

namespace quillon {

// The exit price is null when current_spot is missing, unreadable or 0. Profit defaults to 0 and
// the open time to the close time.
nlohmann::json historyEntry(const ClosedTrade& trade, const nlohmann::json& closingUpdate, int64_t closeTime) {
  auto field = [&closingUpdate](const char* name) {
    const nlohmann::json* member = memberAt(closingUpdate, name);
    return member ? readNumber(*member) : std::nullopt;
  };
  const auto exit = field("current_spot");
  return {{"id", trade.id},
          {"symbol", trade.symbol},
          {"symbolCode", trade.symbolCode},
          {"side", trade.side},
          {"stake", trade.stake},
          {"entryPrice", trade.entryPrice ? nlohmann::json(*trade.entryPrice) : nlohmann::json()},
          {"exitPrice", exit && *exit != 0 ? nlohmann::json(*exit) : nlohmann::json()},
          {"pl", field("profit").value_or(0)},
          {"openTime", trade.openTime.value_or(closeTime)},
          {"closeTime", closeTime}};
}

TradeRecords::TradeRecords(Scheduler& clock, KeyValueStore& store, ServiceClient* service)
    : clock_(clock), store_(store), service_(service) {}

nlohmann::json TradeRecords::readList(const char* key) const {
  // The type check lets callers iterate even when the stored value is not a list.
  nlohmann::json value = store_.readJson(key, nlohmann::json::array());
  return value.is_array() ? value : nlohmann::json::array();
}

nlohmann::json TradeRecords::readObject(const char* key) const {
  nlohmann::json value = store_.readJson(key, nlohmann::json::object());
  return value.is_object() ? value : nlohmann::json::object();
}

void TradeRecords::write(const char* key, const nlohmann::json& value) {
  // A failed write is logged and otherwise ignored, so callers still announce the change.
  if (auto written = store_.writeJson(key, value); !written.ok()) {
    logWarn(std::string("[Quillon] could not store ") + key + ": " + written.error().message);
  }
}

void TradeRecords::announce(const std::string& event) { listeners_.notify(event); }

// Returns false and writes nothing when an entry with the same id already exists. An entry without
// an id is never treated as a duplicate.
bool TradeRecords::recordClosedTrade(const nlohmann::json& entry) {
  nlohmann::json history = readList(kTradeHistoryKey);
  const nlohmann::json* id = memberAt(entry, "id");
  for (const auto& existing : history) {
    const nlohmann::json* existingId = memberAt(existing, "id");
    if (id != nullptr && existingId != nullptr && *existingId == *id) return false;
  }
  // The new entry goes first and older entries are copied until the cap is reached, so the oldest
  // ones fall off.
  nlohmann::json updated = nlohmann::json::array({entry});
  for (size_t i = 0; i < history.size() && updated.size() < kTradeHistoryCap; ++i) updated.push_back(history[i]);
  write(kTradeHistoryKey, updated);
  announce(kTradeHistoryEvent);
  return true;
}

nlohmann::json TradeRecords::tradeHistory() const { return readList(kTradeHistoryKey); }

nlohmann::json TradeRecords::recordSession(const SessionRecord& session) {
  nlohmann::json entry = {
      {"time", clock_.now()}, {"symbol", session.symbol}, {"trades", session.trades}, {"result", session.result}};
  // Optional fields appear only when set: an empty bot SKU is left out, and signalEventId is added
  // only for bot sessions.
  if (session.botSku && !session.botSku->empty()) entry["botSku"] = *session.botSku;
  if (session.simulated) entry["simulated"] = true;
  if (session.botSession) entry["signalEventId"] = session.signalEventId;
  nlohmann::json list = readList(kSessionsKey);
  nlohmann::json updated = nlohmann::json::array({entry});
  for (size_t i = 0; i < list.size() && updated.size() < kSessionsCap; ++i) updated.push_back(list[i]);
  write(kSessionsKey, updated);
  announce(kSessionsEvent);
  // Reported after the local write, so the stored entry does not depend on the service.
  report(session);
  return entry;
}

void TradeRecords::report(const SessionRecord& session) {
  // Without a service or a token, the session stays local only.
  if (service_ == nullptr || !service_->token()) return;
  // Not awaited: the local entry stands whatever the service answers.
  Task<nlohmann::json> reporting =
      service_->sessionLog(session.symbol, session.trades, session.result, session.botSku.value_or(""),
                           session.simulated, session.botSession ? session.signalEventId : nlohmann::json());
  (void)reporting;
}

nlohmann::json TradeRecords::sessions() const { return readList(kSessionsKey); }

nlohmann::json TradeRecords::todaysSessions() const {
  const int64_t midnight = localMidnightMs(clock_.now());
  nlohmann::json today = nlohmann::json::array();
  for (const auto& entry : readList(kSessionsKey)) {
    const nlohmann::json* member = memberAt(entry, "time");
    auto time = member ? readNumber(*member) : std::nullopt;
    // Entries without a numeric time are left out, and the kept ones stay in newest-first order.
    if (time && *time >= static_cast<double>(midnight)) today.push_back(entry);
  }
  return today;
}

std::optional<nlohmann::json> TradeRecords::activeLiveBatch(const std::string& symbolCode) const {
  nlohmann::json batches = readObject(kActiveSessionsKey);
  if (!batches.contains(symbolCode)) return std::nullopt;
  // Returns a copy; changes go through writeActiveLiveBatch.
  return batches[symbolCode];
}

void TradeRecords::writeActiveLiveBatch(const std::string& symbolCode, const nlohmann::json& batch) {
  nlohmann::json batches = readObject(kActiveSessionsKey);
  batches[symbolCode] = batch;
  write(kActiveSessionsKey, batches);
}

void TradeRecords::deleteActiveLiveBatch(const std::string& symbolCode) {
  nlohmann::json batches = readObject(kActiveSessionsKey);
  // Nothing is written when the symbol had no batch.
  if (batches.erase(symbolCode) == 0) return;
  write(kActiveSessionsKey, batches);
}

nlohmann::json TradeRecords::activeLiveBatches() const { return readObject(kActiveSessionsKey); }

nlohmann::json TradeRecords::tradePrefs(const std::string& symbolCode) const {
  // Lots and count are strings, as typed in the form. Stored keys override these defaults, and
  // extra stored keys are kept.
  nlohmann::json prefs = {{"lots", "0.10"},         {"count", "5"},         {"sessionTarget", ""},
                          {"sessionLossLimit", ""}, {"targetDirty", false}, {"limitDirty", false}};
  nlohmann::json all = readObject(kTradePrefsKey);
  // A stored value that is not an object is ignored, and the defaults are returned.
  if (all.contains(symbolCode) && all[symbolCode].is_object()) {
    for (const auto& [name, value] : all[symbolCode].items()) prefs[name] = value;
  }
  return prefs;
}

void TradeRecords::writeTradePrefs(const std::string& symbolCode, const nlohmann::json& prefs) {
  nlohmann::json all = readObject(kTradePrefsKey);
  // The whole object for the symbol is replaced, not merged with what was stored.
  all[symbolCode] = prefs;
  write(kTradePrefsKey, all);
}

// In this file only history and session changes announce; batch and preference writes notify no
// one.
Unsubscribe TradeRecords::onChange(ChangeListener listener) { return listeners_.add(std::move(listener)); }

}  // namespace quillon
