// ServiceSession is who is signed in to the Quillon service: the signed-in user, that
// user's account state as the service last reported it, the highest configuration
// version seen, and an administrator's view of the product as another user. It
// restores the sign-in at start, keeps the account state fresh while someone is
// signed in (every 30 minutes, when the window regains the focus, and when the
// service's configuration version rises, asked at once and every 60 seconds), runs
// the presence reporter while a user is signed in and nobody is impersonating, and
// says goodbye for this device when the window closes.
//
// Signed in means the service client holds a sign-in token. The token lives in the
// secure store (`quillon_jwt`, through the service client); the user in the local
// store (`quillon_user`); the device id in the local store (`quillon_device_id`).
// While impersonating, the target's token and user are kept in memory only: the
// stored sign-in stays the administrator's, whose token and user wait in the session
// store (`quillon_imp_admin_jwt`, `quillon_imp_admin_user`) until the view ends.
//
// Every sign-in, sign-out and change of impersonation starts a new epoch; an account
// status answer applies only in the epoch it was asked in, so an answer made for an
// earlier sign-in never lands on the next user (nor signs them out with its 401).
//
// Owned by ClientCore after the service client and the stores it uses. Main loop
// only; listeners run synchronously on the change. Work still under way when the
// session is destroyed completes without touching it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/async/scheduler.h"
#include "core/async/unsubscribe.h"
#include "core/service/device_identity.h"
#include "core/service/presence_reporter.h"
#include "core/service/service_client.h"
#include "core/store/local_store.h"
#include "core/util/listener_list.h"
#include "core/util/weak_ref.h"

namespace quillon {

/** The members of a service user that the client reads; the whole user is kept as JSON too. */
struct ServiceUser {
  std::string id, name, email, role;
};

class ServiceSession {
 public:
  static constexpr int64_t kRefreshIntervalMs = 1'800'000;
  static constexpr int64_t kConfigPollMs = 60'000;
  static constexpr int64_t kFarewellWaitMs = 1'500;

  struct Stores {
    KeyValueStore& local;
    KeyValueStore& session;
  };

  /** `platformName` is the platform the host names ("linux"), empty when it names none. */
  ServiceSession(Scheduler& scheduler, ServiceClient& service, Stores stores, std::string platformName);
  ServiceSession(const ServiceSession&) = delete;
  ServiceSession& operator=(const ServiceSession&) = delete;

  /**
   * The start-up restore, once (later calls answer the same task): a sign-in token an
   * earlier installation left in the local store moves to the secure store (and leaves
   * the local store only once it is there); the stored token is loaded; with one, the
   * stored user is shown at once and the account state refreshed; then `ready`.
   */
  Task<Unit> restore();

  bool ready() const { return ready_; }
  /** The effective user (the target while impersonating). */
  const std::optional<ServiceUser>& user() const { return user_; }
  /** The effective user as the service gave it, or null. */
  const nlohmann::json& userJson() const { return userJson_; }
  /** The last account state (an object), or null. */
  const nlohmann::json& account() const { return account_; }
  double configVersion() const { return configVersion_; }
  bool impersonating() const { return !adminUser_.is_null(); }
  /** The administrator viewing the product as `user()`, or null. */
  const nlohmann::json& adminUser() const { return adminUser_; }

  /** Called at once when the session is ready already. */
  [[nodiscard]] Unsubscribe onReady(std::function<void()> listener);
  /** A sign-in, or a change of the effective user. */
  [[nodiscard]] Unsubscribe onSignIn(std::function<void(const ServiceUser&)> listener);
  [[nodiscard]] Unsubscribe onSignOut(std::function<void()> listener);
  [[nodiscard]] Unsubscribe onAccountChange(std::function<void(const nlohmann::json& account)> listener);
  /** Anything the session shows changed (for the page's snapshot). */
  [[nodiscard]] Unsubscribe onChange(std::function<void()> listener);

  /**
   * Signs in with the service's answer: the token through the secure store (a store
   * that fails keeps the sign-in for this run), the user in `quillon_user`, then the
   * account state is refreshed; answers the user. A refusal is the service error as
   * it came; an answer without a text `token` or an object `user` stores nothing.
   */
  Task<nlohmann::json> login(const std::string& email, const std::string& password);
  Task<nlohmann::json> registerAccount(const std::string& email, const std::string& firstName,
                                       const std::string& lastName, const std::string& password);
  /** Signs out (ending an impersonation too); answers null. */
  Task<nlohmann::json> logout();
  /** Asks the service for the account state; never fails. Does nothing signed out or impersonating. */
  Task<Unit> refreshAccount();
  /** Tells the service the broadcast is dismissed (a failure ignored), then drops it from the list. */
  Task<nlohmann::json> dismissBroadcast(nlohmann::json broadcastId);
  /** Sets the favourite in the account state at once, then tells the service (a failure ignored). */
  void setFavoriteSymbol(const std::string& symbol);

  /**
   * A signed-in administrator views the product as `user` with `token`, starting from
   * `accountState`: no refreshes, no presence, nothing of the target stored on disk.
   */
  Status startImpersonating(nlohmann::json user, std::string token, nlohmann::json accountState);
  /** Brings the administrator back. */
  Status stopImpersonating();

  std::string deviceId();
  DeviceFacts deviceFacts() const { return quillon::deviceFacts(platformName_); }

  /** The page's visibility and focus as it reports them; a regained focus refreshes the account state. */
  void reportPage(bool visible, bool focused);
  /** The presence beats' `deriv`; none leaves the member out. */
  void setBrokerSummary(std::optional<nlohmann::json> deriv);

  /**
   * The farewell when the window closes: `presenceBye` for this device while signed
   * in, waited for at most 1500 ms. Never fails.
   */
  Task<Unit> sayGoodbye();

 private:
  static Task<Unit> restoreTask(WeakRef<ServiceSession> self);
  static Task<nlohmann::json> signInTask(WeakRef<ServiceSession> self, Task<nlohmann::json> asking);
  static Task<Unit> refreshTask(WeakRef<ServiceSession> self);
  static Task<nlohmann::json> dismissTask(WeakRef<ServiceSession> self, nlohmann::json broadcastId);

  /** Makes `user` the signed-in user of a new epoch and starts the signed-in work. */
  void beginSignIn(nlohmann::json user, bool storeUser);
  /** Forgets the sign-in locally; answers the secure store's erase. */
  Task<Unit> signOutLocally();
  void setUser(nlohmann::json user);
  void setAccount(nlohmann::json account);
  void forgetImpersonation();
  void startFreshness();
  void pollConfigVersion();
  void syncPresence();
  void changed() { changeListeners_.notify(); }

  Scheduler& scheduler_;
  ServiceClient& service_;
  Stores stores_;
  std::string platformName_;
  PresenceReporter presence_;
  Task<Unit> restoring_;
  bool ready_ = false;
  std::optional<ServiceUser> user_;
  nlohmann::json userJson_;
  nlohmann::json account_;
  nlohmann::json adminUser_;
  double configVersion_ = 0;
  uint64_t epoch_ = 0;
  std::optional<std::string> deviceId_;
  std::optional<bool> focused_;  // unknown until the page reports
  Timer refreshTimer_;
  Timer configTimer_;
  ListenerList<> readyListeners_;
  ListenerList<const ServiceUser&> signInListeners_;
  ListenerList<> signOutListeners_;
  ListenerList<const nlohmann::json&> accountListeners_;
  ListenerList<> changeListeners_;
  WeakFactory<ServiceSession> weak_{this};  // last: invalidated first
};

}  // namespace quillon
