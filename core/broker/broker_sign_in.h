// BrokerSignIn is the Deriv sign-in: OAuth 2.0 authorisation code with PKCE (S256)
// in the desktop browser. `beginLogin` makes the one pending attempt (verifier, state,
// expiry 180 s on), mirrors it in the local store under `quillon_oauth_pending`, and
// has the browser open the authorisation address. The answer comes back as a broker
// callback link or a pasted address; completing checks it against the attempt, forgets
// the attempt before anything is sent, and trades the code for a token set.
//
// The attempt is read back from the local store at construction, so it survives a
// restart for the rest of its time. Whoever needs to know when an attempt ends
// (completed, expired, cancelled, replaced by none) listens with `onAttemptEnded`.
// The token set is handed back and never kept here.
//
// Owned by ClientCore; main loop only. The scheduler, local store, DerivRest and the
// browser opener outlive it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/async/scheduler.h"
#include "core/broker/deriv_rest.h"
#include "core/store/local_store.h"
#include "core/util/listener_list.h"
#include "core/util/url.h"

namespace quillon {

class BrokerSignIn {
 public:
  static constexpr int64_t kAttemptMs = 180'000;
  static constexpr const char* kPendingKey = "quillon_oauth_pending";

  /** Asks the desktop browser to open an address; fails with the opener's text. */
  using OpenBrowser = std::function<Task<Unit>(const std::string& url)>;

  BrokerSignIn(Scheduler& scheduler, KeyValueStore& local, DerivRest& rest, OpenBrowser openBrowser,
               std::string authUrl);
  BrokerSignIn(const BrokerSignIn&) = delete;
  BrokerSignIn& operator=(const BrokerSignIn&) = delete;

  /** Completes when the browser has been asked to open the authorisation page. */
  Task<Unit> beginLogin();
  /** True while a live (unexpired) attempt exists. */
  bool hasPendingLogin() const;
  /** Forgets the pending attempt, in memory and in the local store. */
  void cancelLogin();

  /** Completes from a redirected address or a broker callback link; answers the token set. */
  Task<nlohmann::json> completeLoginFromUrl(const std::string& text);
  /** Completes from text the user pasted: whatever follows its first "?", or all of it. */
  Task<nlohmann::json> completeLoginFromPaste(const std::string& text);

  [[nodiscard]] Unsubscribe onAttemptEnded(std::function<void()> listener) {
    return attemptEnded_.add(std::move(listener));
  }

  /** The authorisation address, its query members in the order the endpoint documents. */
  static std::string authorisationUrl(const std::string& authUrl, const std::string& clientId,
                                      const std::string& redirectUri, const std::string& state,
                                      const std::string& challenge);

 private:
  struct Pending {
    std::string verifier;
    std::string state;
    int64_t expiresAt = 0;
  };

  Task<nlohmann::json> complete(const FormFields& params);
  void forget();

  Scheduler& scheduler_;
  KeyValueStore& local_;
  DerivRest& rest_;
  OpenBrowser openBrowser_;
  std::string authUrl_;
  std::optional<Pending> pending_;
  ListenerList<> attemptEnded_;
};

}  // namespace quillon
