// SignalsBoard is the model behind the Signals screen: the signal robots of the bot
// catalogue (not loaded, loaded, or failed with its text), the skus whose Telegram
// signals the user already receives, and each robot's subscribe control ("idle",
// "loading", "polling", or "error" with its text).
//
// The screen opens the board when it mounts and closes it when it unmounts. Opening
// loads the catalogue and, once, the subscribed list (a failure of the latter leaves
// it empty and shows nothing). A rise of the service's configuration version while
// open reloads the catalogue in place: no "not loaded" state in between, and the
// subscribed list stays. Retry clears the error and the list and loads again.
// Subscribing asks the service for the robot's Telegram link: already subscribed adds
// the sku at once; an https link is handed to the opener, and then the subscribed
// list is asked every 3000 ms, at most 30 times (a failed ask counts as one), until
// the sku shows up. Closing cancels every poll and drops the state; answers to asks
// made before a close or a reload are ignored.
//
// Owned by ClientCore; runs on the scheduler's main loop. Listeners run synchronously
// on each change. Answers arriving after the board is gone touch nothing.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/async/result.h"
#include "core/async/scheduler.h"
#include "core/async/unsubscribe.h"
#include "core/automation/bot_catalogue.h"
#include "core/util/listener_list.h"
#include "core/util/weak_ref.h"

namespace quillon {

/** The three service operations the board uses; their failures carry the message to show. */
class SignalsService {
 public:
  virtual ~SignalsService() = default;
  /** The bots manifest: `{bots: [...]}`. */
  virtual Task<nlohmann::json> botsManifest() = 0;
  /** `{subscribed: [sku, ...]}`. */
  virtual Task<nlohmann::json> telegramSignalSubscriptions() = 0;
  /** `{already_subscribed: true}` or `{deep_link: "https://t.me/..."}`. */
  virtual Task<nlohmann::json> telegramSignalSubscribe(const std::string& sku) = 0;
};

class SignalsBoard {
 public:
  static constexpr int64_t kPollIntervalMs = 3000;
  static constexpr int kMaxPolls = 30;
  static constexpr const char* kLinkFailure = "Could not get the subscribe link";

  enum class ListStatus { NotLoaded, Loaded, Failed };
  enum class ControlState { Idle, Loading, Polling, Error };
  struct Control {
    ControlState state = ControlState::Idle;
    std::string error;  // in Error
  };

  /** Hands a link to the desktop; fails when the link is refused. */
  using OpenLink = std::function<Task<Unit>(const std::string& url)>;

  SignalsBoard(Scheduler& scheduler, SignalsService& service, OpenLink openLink);
  SignalsBoard(const SignalsBoard&) = delete;
  SignalsBoard& operator=(const SignalsBoard&) = delete;

  /** Opens the board afresh (an open board starts over); `configVersion` is the version seen now. */
  void open(double configVersion);
  void close();
  /** Clears the error and the list and loads the catalogue again; nothing while closed. */
  void retry();
  /** The service's configuration version as the session knows it; a rise while open reloads. */
  void configVersionChanged(double configVersion);
  /**
   * Starts the subscription of a listed robot. Ignored while that robot's control is
   * loading or polling, or once it is subscribed. Fails with "InvalidArgs" for a sku
   * that is not on the board (or while closed).
   */
  Status subscribe(const std::string& sku);

  bool isOpen() const { return open_; }
  ListStatus status() const { return status_; }
  const std::string& error() const { return error_; }
  const std::vector<CatalogueEntry>& robots() const { return robots_; }
  const std::vector<std::string>& subscribed() const { return subscribed_; }
  bool isSubscribed(const std::string& sku) const;
  Control control(const std::string& sku) const;

  /** The page's `signals` state: status, error, robots, subscribed and controls by sku. */
  nlohmann::json snapshot() const;
  [[nodiscard]] Unsubscribe onChange(std::function<void()> listener) { return changes_.add(std::move(listener)); }

 private:
  struct Poll {
    Timer timer;
    int asked = 0;
    int answered = 0;
  };

  void loadCatalogue();
  void loadSubscribed();
  void catalogueAnswered(uint64_t load, const Result<nlohmann::json>& answer);
  void subscribeAnswered(const std::string& sku, uint64_t attempt, const Result<nlohmann::json>& answer);
  void linkOpened(const std::string& sku, uint64_t attempt, const Result<Unit>& opened);
  void pollOnce(const std::string& sku, uint64_t attempt);
  void pollAnswered(const std::string& sku, uint64_t attempt, const Result<nlohmann::json>& answer);
  void addSubscribed(const std::string& sku);
  void setControl(const std::string& sku, ControlState state, std::string error = "");
  bool current(const std::string& sku, uint64_t attempt) const;
  void dropControls();
  void changed() { changes_.notify(); }

  Scheduler& scheduler_;
  SignalsService& service_;
  OpenLink openLink_;
  bool open_ = false;
  double configVersion_ = 0;
  ListStatus status_ = ListStatus::NotLoaded;
  std::string error_;
  std::vector<CatalogueEntry> robots_;
  std::vector<std::string> subscribed_;
  std::map<std::string, Control> controls_;  // robots whose control is not idle
  std::map<std::string, Poll> polls_;
  std::map<std::string, uint64_t> attempts_;  // by sku: which subscribe an answer belongs to
  uint64_t session_ = 0;                      // moves on with each open and close
  uint64_t nextAttempt_ = 1;
  uint64_t loadCount_ = 0;
  uint64_t latestLoad_ = 0;  // the catalogue load whose answer counts; 0: none
  ListenerList<> changes_;
  WeakFactory<SignalsBoard> weak_{this};  // last: invalidated first
};

}  // namespace quillon
