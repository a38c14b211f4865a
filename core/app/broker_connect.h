// BrokerConnect is the Deriv sign-in as the app runs it, until the broker session
// takes it over: it owns the broker's REST client, the token refresher, the
// credentials, the sign-in and the connect panel; it watches for broker callback
// links; it answers the page's `broker.beginLogin`, `broker.cancelLogin` and
// `broker.completeLogin {text}`; and it publishes the panel as the `brokerConnect`
// state.
//
// It knows the service session only through ServiceUsers (is the start-up restore
// done, who is signed in) and the calls its owner makes: `serviceReady` once the
// restore has finished, `serviceSignedOut` at every sign-out. A callback link that
// arrives before the restore has finished waits for it; one that arrives with nobody
// signed in, or without a live attempt, is ignored. Every sign-out forgets the
// attempt, so an answer meant for one person can never be stored under another's key;
// a completion under way when its user signs out is dropped.
//
// A completed sign-in stores the token set under the user's key at once, shows
// "Signed in as …", and hands the set over (`onTokenSet`) to whoever connects with it.
//
// Owned by ClientCore; main thread only. Everything it is given outlives it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/app/app_config.h"
#include "core/app/bridge_methods.h"
#include "core/app/host_bridge.h"
#include "core/app/host_broker_secrets.h"
#include "core/app/state_hub.h"
#include "core/broker/broker_credentials.h"
#include "core/broker/broker_sign_in.h"
#include "core/broker/connect_panel.h"
#include "core/broker/deriv_rest.h"
#include "core/broker/token_refresh.h"

namespace quillon {

/** What the sign-in needs to know of the service session. */
struct ServiceUsers {
  struct User {
    std::string id;
    std::string name;
  };
  /** The start-up restore has finished. */
  std::function<bool()> ready;
  /** The signed-in service user, or none. */
  std::function<std::optional<User>()> user;
};

class BrokerConnect {
 public:
  using TokenSetHandler = std::function<void(const nlohmann::json& tokenSet, const std::string& userId)>;

  BrokerConnect(Scheduler& scheduler, HostBridge& host, KeyValueStore& local, HttpTransport& http,
                const AppConfig& config, StateHub& states, ServiceUsers users, BrokerCredentials::Telemetry telemetry);
  BrokerConnect(const BrokerConnect&) = delete;
  BrokerConnect& operator=(const BrokerConnect&) = delete;
  ~BrokerConnect();

  /** Publishes the panel and starts watching for broker callback links. */
  void start();
  void addMethods(BridgeMethods& methods);

  /** The service session's start-up restore has finished: a link that waited for it runs now. */
  void serviceReady();
  /** The service user signed out: the attempt is forgotten and the panel starts afresh. */
  void serviceSignedOut();

  /** Where a completed sign-in's token set goes next ("connect with this token set"). */
  void onTokenSet(TokenSetHandler handler) { handOver_ = std::move(handler); }

  DerivRest& rest() { return rest_; }
  TokenRefresh& tokenRefresh() { return refresh_; }
  BrokerCredentials& credentials() { return credentials_; }
  BrokerSignIn& signIn() { return signIn_; }
  ConnectPanel& panel() { return panel_; }

 private:
  void linkArrived(const std::string& url);
  void runLink(const std::string& url);
  Task<std::string> completeFromPaste(const std::string& text);
  static Task<std::string> finish(WeakRef<BrokerConnect> self, Task<nlohmann::json> completion,
                                  ServiceUsers::User user);

  HostBridge& host_;
  StateHub& states_;
  ServiceUsers users_;
  HostBrokerSecrets secrets_;
  DerivRest rest_;
  BrokerCredentials credentials_;
  TokenRefresh refresh_;
  BrokerSignIn signIn_;
  ConnectPanel panel_;
  TokenSetHandler handOver_;
  std::optional<std::string> waitingLink_;  // arrived before the service session was ready
  ScopedUnsubscribe attemptWatch_;
  ScopedUnsubscribe linkWatch_;
  WeakFactory<BrokerConnect> weak_{this};  // last: invalidated first
};

}  // namespace quillon
