// The history view's figures for one period: the merged session list (local sessions
// newer than the service's newest, then the service's list), cut to the period, its
// summary, and the in and out deals of the trades closed in the period.
//
// Pure functions over the records' JSON (read without trusting its shape); the local
// time zone decides where "today" starts. Any thread that does not change TZ meanwhile.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace quillon {

inline constexpr int64_t kDayMs = 86'400'000;

enum class HistoryPeriod { kToday, kWeek, kMonth, kAll };

/** "today", "week", "month" or "all". */
std::optional<HistoryPeriod> historyPeriodFrom(std::string_view text);

/** Today's local midnight, now − 7 or 30 days, or 0. */
int64_t periodStart(HistoryPeriod period, int64_t nowMs);

/**
 * The merged session list, each entry {time, symbol, trades, result}: entries without
 * a numeric `time` are left out, `trades` is 1 when missing or below 1, a non-numeric
 * `result` is 0.
 */
nlohmann::json mergedSessions(const nlohmann::json& local, const nlohmann::json& service);

struct HistoryInputs {
  const nlohmann::json& tradeHistory;   // quillon_trade_history, newest first
  const nlohmann::json& localSessions;  // quillon_sessions, newest first
  const nlohmann::json& serviceSessions;
  std::optional<double> balance;
};

/**
 * The answer of `positions.history`: {start, sessions, summary {filled, canceled,
 * total, net, balance, profit, loss}, deals, historyEmpty}. `profit` and `loss` are
 * null when no session result has that sign; deals run newest first, a trade's in
 * deal before its out deal at equal times.
 */
nlohmann::json historyView(HistoryPeriod period, int64_t nowMs, const HistoryInputs& inputs);

}  // namespace quillon
