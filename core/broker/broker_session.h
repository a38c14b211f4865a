// BrokerSession is the one place that knows which Deriv login is connected, which of
// its accounts is active, their balances and how healthy the connection is. It alone
// opens the broker client's stream: a per-account OTP stream for real Deriv logins
// (renewed by an OTP refresher that reads the stored token set again), the public
// options stream for the simulated accounts of "demo" service users. It restores the
// connection silently from the secure store, completes Deriv sign-ins (the callback
// links, the pasted address, the connect panel), switches accounts, and logs out. It
// also holds the interface values every screen shares: theme, advanced mode, the page
// shown, the symbol the Trade screen opens next, whether a trade is open, and the
// toasts.
//
// Restore sorts its failures: a refused token set (a broker answer from 400 to 499
// other than 408 and 429, or an entry that can never be read) deletes the stored
// credentials and asks for a new sign-in; anything else is retried after 1, 2, 4, 8,
// 16, 30, 30… seconds. A retry is cancelled when a login connects or the service user
// signs out or changes, and does nothing while a login is connected or connecting.
//
// It follows the service session through `ServiceSide` and the owner's calls
// (`serviceReady`, `serviceUserChanged`, `serviceSignedOut`, `serviceAccountChanged`),
// and hands it the presence beats' broker summary. Every connection it starts belongs
// to an epoch; a sign-out, a user change or a newer connection starts another, and
// work of an older epoch lands nowhere.
//
// Owned by ClientCore, after the DerivWS, HTTP transport, secure store, local store
// and network status it uses, which outlive it. Main loop only; change listeners are
// called synchronously after each change. Work under way when it is destroyed
// completes without touching it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/async/scheduler.h"
#include "core/broker/balance_stream.h"
#include "core/broker/broker_credentials.h"
#include "core/broker/broker_sign_in.h"
#include "core/broker/connect_panel.h"
#include "core/broker/connection_health.h"
#include "core/broker/deriv_rest.h"
#include "core/broker/deriv_ws.h"
#include "core/broker/network_status.h"
#include "core/broker/toast_list.h"
#include "core/broker/token_refresh.h"
#include "core/util/listener_list.h"
#include "core/util/weak_ref.h"

namespace quillon {

/** One account of the connected login, in the broker's order. */
struct BrokerAccountRef {
  std::string loginid;
  bool isVirtual = false;
  std::string currency;
};

/** The connected broker login and its active account. */
struct BrokerAuth {
  std::string loginid;
  bool isVirtual = false;
  std::vector<BrokerAccountRef> accountList;
};

/** `auth` as the page sees it: {loginid, is_virtual, account_list: [{loginid, is_virtual, currency}]}. */
nlohmann::json brokerAuthJson(const BrokerAuth& auth);

/** The signed-in service user, as far as the broker session reads it. */
struct BrokerUser {
  std::string id, name, role;
};

/** What the broker session needs of the service session and the service client. */
struct ServiceSide {
  std::function<bool()> ready;                      // the start-up restore has finished
  std::function<std::optional<BrokerUser>()> user;  // the effective user
  std::function<nlohmann::json()> simAccount;       // the account state's `sim_account`, or null
  /** `derivSync` with {loginid, real_balance, real_currency, demo_balance (null: no demo account)}. */
  std::function<Task<nlohmann::json>(const nlohmann::json& report)> derivSync;
  std::function<Task<nlohmann::json>()> derivDisconnect;
  /** The service's telemetry; failures are the sink's. */
  std::function<void(const std::string& event, const nlohmann::json& details)> telemetry;
  /** The presence beats' `deriv`; none leaves the member out. */
  std::function<void(std::optional<nlohmann::json> deriv)> setBrokerSummary;
};

/** The pieces from outside the broker folder. */
struct BrokerSessionDeps {
  Scheduler& scheduler;
  DerivWS& broker;
  HttpTransport& http;
  BrokerSecretStore& secrets;
  KeyValueStore& local;
  NetworkStatus& network;
  BrokerSignIn::OpenBrowser openBrowser;
};

struct BrokerSessionConfig {
  DerivRestConfig rest;  // token endpoint, REST base, client id, redirect address
  std::string authUrl;   // the authorisation page
};

class BrokerSession {
 public:
  static constexpr int64_t kRestoreBackoffFirstMs = 1000;
  static constexpr int64_t kRestoreBackoffMaxMs = 30'000;
  static constexpr const char* kExpiredToastId = "deriv-session-expired";
  static constexpr const char* kExpiredText = "Your Deriv session expired - reconnect your account.";
  static constexpr const char* kNoAccountsText = "No trading accounts found on this Deriv login";
  static constexpr const char* kReconnectText = "Please reconnect your Deriv account.";
  static constexpr const char* kSwitchFailedText = "Account switch failed. Please try again.";
  static constexpr const char* kThemeKey = "quillon_theme";
  static constexpr const char* kAdvancedModeKey = "quillon_advanced_mode";

  BrokerSession(BrokerSessionDeps deps, BrokerSessionConfig config, ServiceSide service);
  BrokerSession(const BrokerSession&) = delete;
  BrokerSession& operator=(const BrokerSession&) = delete;
  ~BrokerSession();

  // The owner's news of the service session.
  /** The start-up restore has finished: a callback link that waited for it runs now. */
  void serviceReady();
  /** A sign-in or a change of the effective user; another user ends this one's broker session. */
  void serviceUserChanged();
  /** The service user signed out: the local end; the stored token set stays. */
  void serviceSignedOut();
  /** A new account state: a "demo" user's simulated account may have come or changed. */
  void serviceAccountChanged();

  /** A broker callback link arrived (the host's watcher). */
  void linkArrived(const std::string& url);

  // Interface values.
  void setTheme(const std::string& theme);
  void setAdvancedMode(bool on);
  void setNav(const std::string& page);
  void setPendingSymbol(std::optional<std::string> symbol);
  void setAnyLiveSession(bool active);

  // Operations.
  /** Restores the broker connection from the secure store; completes when this attempt is over. */
  Task<Unit> restoreSession();
  /** Connects with a token set (after a sign-in, or restoring); answers `auth` as the page sees it. */
  Task<nlohmann::json> connectWithTokenSet(nlohmann::json tokenSet);
  /** Makes another account of the login active; failures become toasts. */
  Task<Unit> switchAccount(const std::string& loginid);
  void refreshBalance(const std::string& loginid);
  void setBalanceValue(const std::string& loginid, double balance);
  /** The local end, then the user's stored token set and identity are deleted (failures ignored). */
  Task<Unit> logout();
  /** Tells the service first; fails, leaving everything connected, when that fails. */
  Task<nlohmann::json> disconnectDeriv();
  ToastId toast(std::string msg, ToastKind kind = ToastKind::kInfo, ToastOptions options = {});
  void dismissToast(const ToastId& id);

  // Values.
  const std::optional<BrokerAuth>& auth() const { return auth_; }
  const Balances& balances() const { return balances_; }
  const std::optional<std::string>& activeLogin() const { return activeLogin_; }
  ConnectionState connectionState() const { return health_.state(); }
  bool derivRestoring() const { return derivRestoring_; }
  bool derivSessionExpired() const { return derivSessionExpired_; }
  bool derivReconcilePending() const { return derivReconcilePending_; }
  bool simulated() const { return simulated_; }
  int restoreFailures() const { return restoreFailures_; }
  bool retryScheduled() const { return retryTimer_.active(); }
  const ToastList& toasts() const { return toasts_; }
  /** The `brokerSession` snapshot: every value, never a token, client id or OTP address. */
  nlohmann::json snapshot() const;
  /** The presence beats' `deriv`: none without a connected login that has a real account. */
  std::optional<nlohmann::json> brokerSummary() const;

  // The sign-in it runs (the page's broker.beginLogin, cancelLogin and completeLogin).
  ConnectPanel& panel() { return panel_; }
  /** The panel as the page sees it (the `brokerConnect` state); its notices are toasts instead. */
  const nlohmann::json& panelSnapshot() const { return panelSnapshot_; }
  BrokerSignIn& signIn() { return signIn_; }
  BrokerCredentials& credentials() { return credentials_; }

  /** Told after any value of the snapshot changed. */
  [[nodiscard]] Unsubscribe onChange(std::function<void()> listener) { return changed_.add(std::move(listener)); }
  /** Told with the connect panel's snapshot (the `brokerConnect` state). */
  [[nodiscard]] Unsubscribe onPanelChange(std::function<void(const nlohmann::json&)> listener) {
    return panelChanged_.add(std::move(listener));
  }

  /** The back-off before retry n+1 after n consecutive failures: min(1000 × 2^n, 30000). */
  static int64_t restoreBackoffMs(int failures);
  /** A refused token set: a broker answer from 400 to 499 other than 408 and 429, or an unreadable entry. */
  static bool refusedTokenSet(const Error& error);

 private:
  static Task<Unit> restoreTask(WeakRef<BrokerSession> self);
  static Task<Unit> attemptTask(WeakRef<BrokerSession> self, BrokerUser who);
  static Task<nlohmann::json> connectTask(WeakRef<BrokerSession> self, nlohmann::json tokenSet, BrokerUser who,
                                          uint64_t attempt);
  static Task<std::string> otpUrlTask(WeakRef<BrokerSession> self, nlohmann::json tokenSet, std::string userId,
                                      std::string loginid);
  static Task<std::string> refresherTask(WeakRef<BrokerSession> self, std::string userId, std::string loginid,
                                         uint64_t serial);
  static Task<std::optional<nlohmann::json>> loadTask(WeakRef<BrokerSession> self, std::string userId);
  static Task<Unit> switchTask(WeakRef<BrokerSession> self, BrokerUser who, std::string loginid, uint64_t id);
  static Task<std::string> finishSignIn(WeakRef<BrokerSession> self, Task<nlohmann::json> completion, BrokerUser who);
  static Task<nlohmann::json> disconnectTask(WeakRef<BrokerSession> self, Task<nlohmann::json> telling);

  OtpRefresher refresherFor(const std::string& userId, const std::string& loginid);
  void runLink(const std::string& url);
  Task<std::string> completeFromPaste(const std::string& text);
  void startSimulated();
  void scheduleRetry(const Error& error);
  void setActive(const std::string& loginid);
  void localEnd();
  void clearPrompts();
  void setSessionExpired(bool expired);
  void onPanelSnapshot(nlohmann::json snapshot);
  void changed();
  bool loginConnectedOrConnecting() const { return auth_.has_value() || connecting_ > 0; }
  std::optional<BrokerUser> user() const { return service_.user ? service_.user() : std::nullopt; }

  Scheduler& scheduler_;
  DerivWS& broker_;
  NetworkStatus& network_;
  KeyValueStore& local_;
  BrokerSessionConfig config_;
  ServiceSide service_;

  DerivRest rest_;
  BrokerCredentials credentials_;
  TokenRefresh refresh_;
  BrokerSignIn signIn_;
  ConnectPanel panel_;
  ToastList toasts_;
  BalanceStream balance_;
  ConnectionHealth health_;

  // Interface values.
  std::string theme_ = "dark";
  bool advancedMode_ = false;
  std::string nav_ = "dashboard";
  std::optional<std::string> pendingSymbol_;
  bool anyLiveSession_ = false;

  // The connection.
  std::string wsStatus_;
  std::optional<BrokerAuth> auth_;
  Balances balances_;
  std::optional<std::string> activeLogin_;
  std::optional<nlohmann::json> tokenSet_;         // the set in use, also when the store cannot be read
  std::optional<std::string> connectionClientId_;  // the client id the connection was made with
  std::optional<std::string> userId_;              // the service user this session belongs to
  bool simulated_ = false;
  int connecting_ = 0;          // connects under way in this epoch
  uint64_t epoch_ = 0;          // moves on at every local end (logout, sign-out, another user)
  uint64_t attempt_ = 0;        // the latest connect; an older one applies nothing
  uint64_t connectSerial_ = 0;  // the connection in place; an older one's OTP refresher gives up
  uint64_t switches_ = 0;       // the latest switch; older ones land nowhere
  std::optional<nlohmann::json> lastSummary_;

  // Restore.
  bool restoring_ = false;  // the guard: one restore at a time
  bool derivRestoring_ = false;
  bool derivSessionExpired_ = false;
  bool derivReconcilePending_ = false;
  int restoreFailures_ = 0;
  Timer retryTimer_;

  std::optional<std::string> waitingLink_;  // arrived before the service session was ready
  int64_t lastNoticeId_ = 0;                // the panel's notices become toasts
  nlohmann::json panelSnapshot_;

  ListenerList<> changed_;
  ListenerList<const nlohmann::json&> panelChanged_;
  ScopedUnsubscribe statusWatch_;
  ScopedUnsubscribe networkWatch_;
  ScopedUnsubscribe toastWatch_;
  ScopedUnsubscribe healthWatch_;
  ScopedUnsubscribe attemptWatch_;
  WeakFactory<BrokerSession> weak_{this};  // last: invalidated first
};

}  // namespace quillon
