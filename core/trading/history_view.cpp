/*
 * Builds the JSON answer for the history view of one period from three loosely shaped lists: local
 * sessions, service sessions and closed-trade history. Both session lists are rebuilt by
 * sessionEntry into a fixed four-member shape and merged so that the service list stands for every
 * time it already covers. The merged list is then cut at the start given by periodStart and
 * totalled into a summary. Each trade closed in the period yields an in row and an out row,
 * stable-sorted newest first. Missing or mistyped members read as absent and take the defaults
 * written beside each read.
 */
#include "core/trading/history_view.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/util/json_read.h"
#include "core/util/local_time.h"

namespace quillon {
namespace {

// A time as the page reads it: an integer when it is whole.
nlohmann::json timeJson(double time) {
  // A whole value such as 1000.0 goes out as the integer 1000, while 1000.5 stays a double, so
  // whole times serialize without a decimal point.
  if (auto whole = wholeNumber(time)) return *whole;
  return time;
}

// A session entry as the view reads it, or none when it has no numeric `time`.
std::optional<nlohmann::json> sessionEntry(const nlohmann::json& entry) {
  const std::optional<double> time = numberAt(entry, "time");
  if (!time) return std::nullopt;
  // Worked cases for the count below: 3.7 truncates to 3 in the cast, while 0, -2, 2e9 or a
  // missing count all become 1.
  const std::optional<double> trades = numberAt(entry, "trades");
  // A count that cannot be one (missing, 0, negative, absurd) counts the session's one trade.
  const int64_t count = trades && *trades >= 1 && *trades < 1e9 ? static_cast<int64_t>(*trades) : 1;
  // Only these four members survive, so any other member of the record is dropped here.
  return nlohmann::json{{"time", timeJson(*time)},
                        {"symbol", textAt(entry, "symbol").value_or("")},
                        {"trades", count},
                        {"result", numberAt(entry, "result").value_or(0.0)}};
}

// Keeps input order and yields an empty list for a non-array, so every element returned carries a
// numeric time.
std::vector<nlohmann::json> readSessions(const nlohmann::json& list) {
  std::vector<nlohmann::json> out;
  if (!list.is_array()) return out;
  out.reserve(list.size());
  for (const nlohmann::json& entry : list) {
    if (auto read = sessionEntry(entry)) out.push_back(std::move(*read));
  }
  return out;
}

// Every caller passes entries rebuilt by sessionEntry, which always hold a numeric time, so the 0
// default is not reached through them.
double timeOf(const nlohmann::json& session) { return numberAt(session, "time").value_or(0); }

// The close or open time is kept beside the row as a plain double, because timeJson may have
// stored the row's own time as an integer.
struct Deal {
  double time;
  nlohmann::json row;
};

// The in and out deals of one history entry closed at or after `start`.
void addDeals(const nlohmann::json& entry, double start, std::vector<Deal>& deals) {
  // A trade without a numeric closeTime is skipped, and one closing exactly at start is kept; the
  // open time is never checked against start.
  const std::optional<double> closeTime = numberAt(entry, "closeTime");
  if (!closeTime || *closeTime < start) return;
  // Without an openTime the in deal takes the close time, so it sorts level with, and just before,
  // its out deal.
  const double openTime = numberAt(entry, "openTime").value_or(*closeTime);
  // Any side other than exactly "Sell" counts as a buy, and the out deal always takes the opposite
  // side to the in deal.
  const bool sell = textAt(entry, "side") == "Sell";
  const nlohmann::json* id = memberAt(entry, "id");
  const nlohmann::json idValue = id != nullptr ? *id : nlohmann::json();
  const std::string label = textAt(entry, "symbol").value_or(textAt(entry, "symbolCode").value_or(""));
  const double stake = numberAt(entry, "stake").value_or(0.0);
  // A missing or non-numeric price becomes JSON null rather than 0.
  auto price = [&](std::string_view key) {
    const std::optional<double> value = numberAt(entry, key);
    return value ? nlohmann::json(*value) : nlohmann::json();
  };
  // The in deal is pushed before the out deal; the stable sort in historyView relies on this order
  // to keep in before out when both times are equal.
  deals.push_back({openTime,
                   {{"id", idValue},
                    {"entry", "in"},
                    {"symbolLabel", label},
                    {"side", sell ? "sell" : "buy"},
                    {"stake", stake},
                    {"price", price("entryPrice")},
                    {"time", timeJson(openTime)},
                    {"pl", nullptr}}});
  deals.push_back({*closeTime,
                   {{"id", idValue},
                    {"entry", "out"},
                    {"symbolLabel", label},
                    {"side", sell ? "buy" : "sell"},
                    {"stake", stake},
                    {"price", price("exitPrice")},
                    {"time", timeJson(*closeTime)},
                    {"pl", numberAt(entry, "pl").value_or(0.0)}}});
}

}  // namespace

// Matching is exact and case-sensitive; any other text, the empty string included, gives no
// period.
std::optional<HistoryPeriod> historyPeriodFrom(std::string_view text) {
  if (text == "today") return HistoryPeriod::kToday;
  if (text == "week") return HistoryPeriod::kWeek;
  if (text == "month") return HistoryPeriod::kMonth;
  if (text == "all") return HistoryPeriod::kAll;
  return std::nullopt;
}

// Week and month are fixed 7 and 30 day windows back from nowMs, not calendar weeks or months;
// only today depends on the local time zone.
int64_t periodStart(HistoryPeriod period, int64_t nowMs) {
  switch (period) {
    case HistoryPeriod::kToday:
      return localMidnightMs(nowMs);
    case HistoryPeriod::kWeek:
      return nowMs - 7 * kDayMs;
    case HistoryPeriod::kMonth:
      return nowMs - 30 * kDayMs;
    case HistoryPeriod::kAll:
      break;
  }
  // kAll falls through to 0, which lets every session with a time of 0 or later through the
  // filter.
  return 0;
}

nlohmann::json mergedSessions(const nlohmann::json& local, const nlohmann::json& service) {
  std::vector<nlohmann::json> own = readSessions(local);
  std::vector<nlohmann::json> theirs = readSessions(service);
  nlohmann::json merged = nlohmann::json::array();
  // With no readable service entries every local entry is kept, in its own order.
  if (theirs.empty()) {
    for (nlohmann::json& entry : own) merged.push_back(std::move(entry));
    return merged;
  }
  // The service holds what was reported; only what is newer than its newest entry is ours alone.
  const double newest = timeOf(theirs.front());
  // theirs.front() is its newest only because the service list runs newest first; e.g. local 900,
  // 500, 400 against a service newest of 500 keeps just 900, then the loop below appends the
  // service's 500, 400, 100.
  for (nlohmann::json& entry : own) {
    if (timeOf(entry) > newest) merged.push_back(std::move(entry));
  }
  for (nlohmann::json& entry : theirs) merged.push_back(std::move(entry));
  return merged;
}

nlohmann::json historyView(HistoryPeriod period, int64_t nowMs, const HistoryInputs& inputs) {
  const int64_t start = periodStart(period, nowMs);
  const double from = static_cast<double>(start);

  nlohmann::json sessions = nlohmann::json::array();
  int64_t filled = 0;
  double net = 0;
  std::optional<double> profit, loss;
  for (nlohmann::json& session : mergedSessions(inputs.localSessions, inputs.serviceSessions)) {
    // A session counts when its time is at or after start.
    if (timeOf(session) < from) continue;
    const double result = numberAt(session, "result").value_or(0);
    filled += intAt(session, "trades").value_or(1);
    net += result;
    // profit and loss stay empty until a result of that sign is seen, so a period with only zero
    // results reports both as null.
    if (result > 0) profit = profit.value_or(0.0) + result;
    if (result < 0) loss = loss.value_or(0.0) + result;
    sessions.push_back(std::move(session));
  }

  std::vector<Deal> deals;
  const bool historyList = inputs.tradeHistory.is_array();
  if (historyList) {
    for (const nlohmann::json& entry : inputs.tradeHistory) addDeals(entry, from, deals);
  }
  // stable_sort keeps insertion order among equal times, which keeps a trade's in deal before its
  // out deal.
  std::stable_sort(deals.begin(), deals.end(), [](const Deal& a, const Deal& b) { return a.time > b.time; });
  nlohmann::json dealRows = nlohmann::json::array();
  for (Deal& deal : deals) dealRows.push_back(std::move(deal.row));

  auto orNull = [](const std::optional<double>& value) { return value ? nlohmann::json(*value) : nlohmann::json(); };
  // canceled is always 0, so total equals filled; historyEmpty looks at the whole trade history
  // rather than the period, so a period with no deals can still report false.
  return {{"start", start},
          {"sessions", std::move(sessions)},
          {"summary",
           {{"filled", filled},
            {"canceled", 0},
            {"total", filled},
            {"net", net},
            {"balance", inputs.balance.value_or(0.0)},
            {"profit", orNull(profit)},
            {"loss", orNull(loss)}}},
          {"deals", std::move(dealRows)},
          {"historyEmpty", !historyList || inputs.tradeHistory.empty()}};
}

}  // namespace quillon
