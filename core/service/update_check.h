// UpdateCheck asks the service, while the main frame is shown, whether a newer version
// of the program exists: at once when the main frame appears and then every 24 hours.
// An answer with a `version` becomes the notice {version, download_url, release_url};
// an answer without one, or a failure, leaves the notice as it was. Leaving the main
// frame stops the checks and drops the notice.
//
// The notice is hidden for the rest of the run once dismissed: `dismiss` writes "1"
// under `quillon_update_dismissed_session` in the session store, and while that holds
// the `update` state is null, across any number of checks.
//
// Owned by ClientCore, which follows the frame gate to call enterMainFrame and
// leaveMainFrame. Main loop only; listeners run synchronously. A check under way when
// the object is destroyed completes without touching it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/async/scheduler.h"
#include "core/async/unsubscribe.h"
#include "core/service/service_client.h"
#include "core/store/local_store.h"
#include "core/util/listener_list.h"
#include "core/util/weak_ref.h"

namespace quillon {

class UpdateCheck {
 public:
  static constexpr int64_t kIntervalMs = 86'400'000;
  static constexpr const char* kDismissedKey = "quillon_update_dismissed_session";
  static constexpr const char* kNoUpdateText = "There is no update to download";

  struct Deps {
    Scheduler& scheduler;
    ServiceClient& service;
    KeyValueStore& session;
    std::string version;
    /** The host's platform name; empty when it could not be read (sent as "unknown"). */
    std::string platform;
    /** Opens an address with the desktop. */
    std::function<Task<Unit>(const std::string& url)> open;
  };

  explicit UpdateCheck(Deps deps);
  UpdateCheck(const UpdateCheck&) = delete;
  UpdateCheck& operator=(const UpdateCheck&) = delete;

  void enterMainFrame();
  void leaveMainFrame();

  /** Opens the notice's download address, else its release page; fails without a notice. */
  Task<nlohmann::json> download();
  /** Hides the notice until the program ends. */
  void dismiss();
  bool dismissed() const;

  /** The `update` state: null, or {version, download_url, release_url}. */
  nlohmann::json snapshot() const;
  [[nodiscard]] Unsubscribe onChange(std::function<void()> listener) {
    return changeListeners_.add(std::move(listener));
  }

 private:
  static Task<Unit> checkTask(WeakRef<UpdateCheck> self, Task<nlohmann::json> asking, uint64_t epoch);
  static Task<nlohmann::json> openTask(Task<Unit> opening);
  void check();

  Deps deps_;
  bool shown_ = false;
  uint64_t epoch_ = 0;
  nlohmann::json notice_ = nullptr;
  Timer timer_;
  ListenerList<> changeListeners_;
  WeakFactory<UpdateCheck> weak_{this};  // last: invalidated first
};

}  // namespace quillon
