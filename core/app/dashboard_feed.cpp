/*
 * Builds the Dashboard's `dashboard` snapshot from the favourite's candle stream, the public
 * stats, today's recorded sessions, the balance and the stored invitation state, and notifies
 * listeners only when the rebuilt snapshot differs from the last one. setShown(true) clears the
 * price and video, decides the invitation, reads today's sessions, joins the candles and starts
 * the stats; setShown(false) leaves the candles and stops the stats. Change hooks, candle messages
 * and stats changes all end in announce(), which does the rebuild and comparison. openVideo and
 * telegramNudge return tasks that finish with null once the desktop opener answers.
 */
#include "core/app/dashboard_feed.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/util/external_url.h"
#include "core/util/json_read.h"
#include "core/util/money.h"
#include "core/util/numbers.h"

namespace quillon {
namespace {

constexpr int kCandleSeconds = 60;

// Waits for the opener only; the answer may outlive the feed.
Task<nlohmann::json> answerWhenOpened(Task<Unit> opening) {
  // The opener's error becomes the answer's error; success answers JSON null, the bridge methods'
  // result.
  auto opened = co_await opening;
  if (!opened.ok()) co_return opened.error();
  co_return nlohmann::json(nullptr);
}

// The whole text must be one finite number, truncated toward zero: "1700000000000" gives that
// time, while "never" or empty text gives nothing.
std::optional<int64_t> storedTime(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12abc" parses 12 but stops before 'a', so the end check refuses it; "inf" parses but fails
  // the finiteness check.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace

// A `candles` array wins over `ohlc`, even when it is empty. For candles closing 10234.5 then
// 10240.0 the result is 10240.0.
std::optional<double> lastCloseOf(const nlohmann::json& message) {
  if (const nlohmann::json* candles = arrayAt(message, "candles")) {
    if (candles->empty()) return std::nullopt;
    const nlohmann::json* close = memberAt(candles->back(), "close");
    return close ? readNumber(*close) : std::nullopt;
  }
  if (const nlohmann::json* ohlc = objectAt(message, "ohlc")) {
    const nlohmann::json* close = memberAt(*ohlc, "close");
    return close ? readNumber(*close) : std::nullopt;
  }
  return std::nullopt;
}

std::string localClockText(int64_t epochMs) {
  // Rounds toward minus infinity so times before 1970 land in the right second: -1 ms gives -1 s
  // (23:59 in UTC), not 0 s.
  const std::time_t seconds = static_cast<std::time_t>(epochMs / 1000 - (epochMs % 1000 < 0 ? 1 : 0));
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[8];
  // The % 100 keeps each field to two digits, so "HH:MM" and its terminator always fit the 8-byte
  // buffer.
  std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour % 100, local.tm_min % 100);
  return text;
}

// Due when nothing is stored, or when the stored time is at or before now: with now at T, a stored
// T is due, T+1 is not.
bool DashboardFeed::nudgeDue(const std::optional<std::string>& stored, int64_t nowMs) {
  if (!stored) return true;
  std::optional<int64_t> until = storedTime(*stored);
  // "never", and any text that is not a time, keep the invitation hidden.
  return until && *until <= nowMs;
}

// stats_ reads deps_.scheduler after the move, which works only because deps_ is declared before
// stats_. published_ is built once here, so the first announce() has something to compare against.
DashboardFeed::DashboardFeed(DashboardDeps deps) : deps_(std::move(deps)), stats_(deps_.scheduler, deps_.statsPublic) {
  statsChanges_ = ScopedUnsubscribe(stats_.onChange([this] { statsChanged(); }));
  published_ = build();
}

DashboardFeed::~DashboardFeed() = default;

void DashboardFeed::setShown(bool shown) {
  // A repeated value does nothing, so a second entry cannot restart the stream or the stats.
  if (shown == shown_) return;
  shown_ = shown;
  // The old stream is left in both directions, before any re-follow.
  candles_ = ScopedUnsubscribe();
  if (!shown) {
    stats_.stop();
    return;
  }
  // A fresh PriceChange drops the previous entry's base and price; until a candle arrives,
  // priceText is null.
  price_ = PriceChange();
  price_.setFavourite(deps_.favourite());
  // sim_ is read before follow(), which chooses the source from it.
  sim_ = deps_.simulated();
  // The video stays empty until statsChanged() sees an answered link.
  video_ = VideoLink();
  nudgeDue_ = nudgeDue(deps_.localStore.get(kTelegramNudgeKey), deps_.scheduler.now());
  readToday();
  follow();
  stats_.start();  // announces
}

// Ignored while hidden, since the next entry reads everything afresh. Re-follows when setFavourite
// reports a new shown code or the role's source flips. It always announces, since the star or
// label may have changed without a re-follow.
void DashboardFeed::serviceChanged() {
  if (!shown_) return;
  bool refollow = price_.setFavourite(deps_.favourite());
  if (const bool sim = deps_.simulated(); sim != sim_) {
    // Other prices: the base starts again too.
    sim_ = sim;
    // Copied before price_ is replaced, since the replacement would lose it.
    const std::string favourite = price_.favourite();
    price_ = PriceChange();
    price_.setFavourite(favourite);
    refollow = true;
  }
  if (refollow) follow();
  announce();
}

// Only republishes: todaySnapshot() asks for the balance on every build.
void DashboardFeed::brokerChanged() { announce(); }

void DashboardFeed::sessionsChanged() {
  // Ignored while hidden, because setShown(true) reads the list anyway.
  if (!shown_) return;
  readToday();
  announce();
}

void DashboardFeed::follow() {
  // Replacing candles_ leaves the previous join. The shown code can differ from the favourite: an
  // unknown favourite follows another market.
  candles_ = ScopedUnsubscribe(deps_.joinCandles(std::string(price_.shownCode()), sim_,
                                                 CandleListener{[this](const nlohmann::json& m) { onCandle(m); }, {}}));
}

void DashboardFeed::onCandle(const nlohmann::json& message) {
  std::optional<double> close = lastCloseOf(message);
  // Messages without a readable close change nothing and publish nothing.
  if (!close) return;
  price_.price(*close);
  announce();
}

void DashboardFeed::readToday() {
  nlohmann::json sessions = deps_.todaysSessions();
  // Anything but an array counts as no sessions, so todaySnapshot() can iterate without checks.
  today_ = sessions.is_array() ? std::move(sessions) : nlohmann::json::array();
}

void DashboardFeed::statsChanged() {
  // Only an answered request yields a video; while loading or after a failure the link is cleared.
  if (stats_.linkState() == PublicStats::Link::kAnswered) {
    video_ = videoLinkOf(stats_.videoLink(), deps_.video);
  } else {
    video_ = VideoLink();
  }
  // The id is passed on at every stats change, including an unchanged id or none.
  if (deps_.videoId) deps_.videoId(video_.id);
  announce();
}

void DashboardFeed::announce() {
  nlohmann::json next = build();
  // Whole-snapshot comparison keeps events that change nothing from reaching listeners, so callers
  // may announce freely.
  if (next == published_) return;
  published_ = std::move(next);
  changed_.notify();
}

nlohmann::json DashboardFeed::videoSnapshot() const {
  // Loading takes precedence over any earlier id. With id "abcd" the source is the prefix followed
  // by "abcd".
  if (stats_.linkState() == PublicStats::Link::kLoading) return {{"state", "loading"}, {"thumbnailSrc", nullptr}};
  if (!video_.id) return {{"state", "none"}, {"thumbnailSrc", nullptr}};
  return {{"state", "ready"}, {"thumbnailSrc", kVideoThumbSrcPrefix + *video_.id}};
}

nlohmann::json DashboardFeed::todaySnapshot() const {
  nlohmann::json rows = nlohmann::json::array();
  double sum = 0;
  for (const auto& session : today_) {
    // A session without a result counts as 0; one without a time shows empty text.
    const double result = numberAt(session, "result").value_or(0);
    sum += result;
    const std::optional<int64_t> time = intAt(session, "time");
    rows.push_back({{"time", time ? localClockText(*time) : ""},
                    {"symbol", textAt(session, "symbol").value_or("")},
                    {"trades", intAt(session, "trades").value_or(0)},
                    {"resultText", formatMoneyKeepingMinus(result)},
                    {"up", result >= 0}});
  }
  const std::optional<double> balance = deps_.balance ? deps_.balance() : std::nullopt;
  // The sign comes from the unrounded sum: two results of -0.002 give "-$0.00" with pnlUp false.
  // An unknown balance shows as zero.
  return {{"rows", std::move(rows)},
          {"count", today_.size()},
          {"pnlText", (sum >= 0 ? "+" : "") + formatMoneyKeepingMinus(sum)},
          {"pnlUp", sum >= 0},
          {"balanceText", formatMoneyKeepingMinus(balance.value_or(0))}};
}

nlohmann::json DashboardFeed::build() const {
  nlohmann::json counts = nullptr;
  // Counts stay null until the stats hold some.
  if (stats_.counts()) counts = {{"active", stats_.counts()->active}, {"total", stats_.counts()->total}};
  return {{"favourite", price_.snapshot()},
          {"counts", std::move(counts)},
          {"video", videoSnapshot()},
          {"today", todaySnapshot()},
          {"nudgeDue", nudgeDue_}};
}

Task<nlohmann::json> DashboardFeed::openVideo() {
  const std::string& url = video_.watchUrl;
  const std::string scheme = uriScheme(url);
  // A watch link can exist without a video id, so the state may read "none" while a web address
  // still opens. Any scheme but http or https is refused before reaching the desktop.
  if (url.empty() || (scheme != "http" && scheme != "https")) {
    return readyTask<nlohmann::json>(Error::make("NotFound", "There is no tutorial video to open."));
  }
  return answerWhenOpened(deps_.openExternal(url));
}

Task<nlohmann::json> DashboardFeed::telegramNudge(const std::string& choice) {
  // An unknown choice is refused before anything is stored or hidden.
  if (choice != "join" && choice != "later" && choice != "never") {
    return readyTask<nlohmann::json>(
        Error::make("InvalidArgs", "argument `choice` must be \"join\", \"later\" or \"never\""));
  }
  // "later" and "join" pause the invitation: at now 1,700,000,000,000 they store "1700259200000".
  const std::string stored =
      choice == "never" ? std::string("never") : std::to_string(deps_.scheduler.now() + kTelegramNudgePauseMs);
  (void)deps_.localStore.set(kTelegramNudgeKey, stored);
  // Hidden at once, even if the store refused the write.
  nudgeDue_ = false;
  announce();
  // Only "join" opens the channel; the others answer null right away.
  if (choice != "join") return readyTask(nlohmann::json(nullptr));
  return answerWhenOpened(deps_.openExternal(deps_.telegramUrl));
}

}  // namespace quillon
