// DashboardFeed: the figures of the Dashboard, so the page only lays them out. It
// composes the favourite market's price and change (PriceChange, fed by the 60 s
// candles of the shared feed: the simulator for a "demo" user, the broker
// otherwise), the public counts and the tutorial video (PublicStats, one request for
// both; the thumbnail is served by VideoThumbs, told the id here), today's sessions
// with their count and sum, the active account's balance, and the Telegram invitation
// (local store key `quillon_tg_nudge`: "never", or the time in ms before which it is
// not shown).
//
// It runs while the main frame shows its navigation frame (setShown); each entry
// starts afresh: price, base, counts and link are cleared, the counts are asked at
// once and every minute, today's sessions are read, and the invitation's due-ness is
// decided. Today's sessions are read again only on sessionsChanged() (the records'
// "quillon-sessions"), so at midnight they stay on the old day until the next session.
//
// Snapshot `dashboard`: {favourite {code, label, starred, priceText, changeText, up},
// counts {active, total} | null, video {state "loading"|"none"|"ready", thumbnailSrc},
// today {rows [{time "HH:MM", symbol, trades, resultText, up}], count, pnlText, pnlUp,
// balanceText}, nudgeDue}.
//
// Owned by ClientCore after everything its deps reach; main loop only. Listeners are
// told synchronously when the snapshot changed.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/async/scheduler.h"
#include "core/async/task.h"
#include "core/async/unsubscribe.h"
#include "core/market/market_listeners.h"
#include "core/market/price_change.h"
#include "core/service/public_stats.h"
#include "core/service/video_link.h"
#include "core/store/local_store.h"
#include "core/util/listener_list.h"

namespace quillon {

inline constexpr const char* kTelegramNudgeKey = "quillon_tg_nudge";
inline constexpr int64_t kTelegramNudgePauseMs = 259'200'000;  // three days
inline constexpr const char* kVideoThumbSrcPrefix = "app://localhost/media/video-thumb/";

struct DashboardDeps {
  Scheduler& scheduler;
  KeyValueStore& localStore;
  VideoAddresses video;
  std::function<Task<nlohmann::json>()> statsPublic;
  /** Joins the 60 s candles of `code`; `sim`: from the simulator. */
  std::function<Unsubscribe(const std::string& code, bool sim, CandleListener listener)> joinCandles;
  /** The service session's favourite code, or empty. */
  std::function<std::string()> favourite;
  /** The service user's role is "demo". */
  std::function<bool()> simulated;
  /** The records' sessions of today, newest first. */
  std::function<nlohmann::json()> todaysSessions;
  /** The balance of the active login, when known. */
  std::function<std::optional<double>()> balance;
  /** Told the tutorial's video id whenever it changes (the thumbnail server serves only it). */
  std::function<void(const std::optional<std::string>& id)> videoId;
  /** Hands an address to the desktop (web addresses only). */
  std::function<Task<Unit>(const std::string& url)> openExternal;
  std::string telegramUrl;
};

class DashboardFeed {
 public:
  explicit DashboardFeed(DashboardDeps deps);
  DashboardFeed(const DashboardFeed&) = delete;
  DashboardFeed& operator=(const DashboardFeed&) = delete;
  ~DashboardFeed();

  /** The Dashboard's frame is shown (true) or left (false); an entry starts afresh. */
  void setShown(bool shown);
  bool shown() const { return shown_; }

  /** The service session changed: the favourite or the user's role may be new. */
  void serviceChanged();
  /** The broker session changed: the balance may be new. */
  void brokerChanged();
  /** A session was recorded: today's list is read again. */
  void sessionsChanged();

  /** Opens the tutorial's watch link (http or https only) in the desktop browser. */
  Task<nlohmann::json> openVideo();
  /** The invitation's answer: "join", "later" or "never". */
  Task<nlohmann::json> telegramNudge(const std::string& choice);

  /** The latest snapshot (kept, so publishing it costs no second build). */
  const nlohmann::json& snapshot() const { return published_; }
  [[nodiscard]] Unsubscribe onChange(std::function<void()> listener) { return changed_.add(std::move(listener)); }

  /** Whether a stored invitation state makes it due at `nowMs`: nothing stored, or a time that has come. */
  static bool nudgeDue(const std::optional<std::string>& stored, int64_t nowMs);

 private:
  void follow();
  void onCandle(const nlohmann::json& message);
  void readToday();
  void statsChanged();
  void announce();
  nlohmann::json build() const;
  nlohmann::json todaySnapshot() const;
  nlohmann::json videoSnapshot() const;

  DashboardDeps deps_;
  bool shown_ = false;
  PriceChange price_;
  bool sim_ = false;
  ScopedUnsubscribe candles_;
  PublicStats stats_;
  ScopedUnsubscribe statsChanges_;
  VideoLink video_;
  nlohmann::json today_ = nlohmann::json::array();
  bool nudgeDue_ = false;
  nlohmann::json published_;
  ListenerList<> changed_;
};

/** The last close of a candle message: a `candles` history's last, or an `ohlc` update's. */
std::optional<double> lastCloseOf(const nlohmann::json& message);

/** "HH:MM" of a time in ms, in the local zone. */
std::string localClockText(int64_t epochMs);

}  // namespace quillon
