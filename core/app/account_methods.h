// AccountMethods is the page's side door to the account operations around the
// service session: signing in with the remembered addresses, resetting a forgotten
// password, the country guess, the service's documents, and an administrator's view
// of the product as a user.
//   signin.login {email, password, remember?} → the user; the e-mail is trimmed; on
//       success only, the address joins the remembered list (remember, the default)
//       or leaves it
//   signin.rememberedEmails → [address]; signin.forgetEmail {email} → [address]
//   account.forgotPassword {email} → null (starts a reset afresh)
//   account.verifyResetCode {email, code} → null; the reset token stays here
//   account.resetPassword {password} → null, with the token held; success forgets it
//   account.cancelReset → null: forgets the token
//   account.detectCountry → {code, name}, both null unless the service named a code
//   documents.get {key} → {key, version, accepted, title, content}; key "terms" or
//       "privacy" only (the key enters the service's query as it stands)
//   documents.accept {version} → null; success calls the terms-accepted hook
//   admin.viewAsUser {email} → the user: the signed-in administrator views the product
//       as the user of that e-mail (case ignored, never an administrator)
// No answer or error carries a sign-in or reset token; errors reach the page without
// the service's raw answer. The reset token is forgotten on success, on cancel, on a
// new reset and whenever someone signs in.
//
// Owned by ClientCore after the service client, the service session and the local
// store; registers its methods into ClientCore's table. Main loop only. Calls still
// under way when it is destroyed complete without touching it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/app/bridge_methods.h"
#include "core/async/scheduler.h"
#include "core/async/unsubscribe.h"
#include "core/service/remembered_emails.h"
#include "core/service/service_client.h"
#include "core/service/service_session.h"
#include "core/store/local_store.h"
#include "core/util/http_transport.h"
#include "core/util/weak_ref.h"

namespace quillon {

class AccountMethods {
 public:
  struct Deps {
    Scheduler& scheduler;
    /** The service's transport and address: an administrator's view asks with the user's own token. */
    HttpTransport& http;
    std::string serviceBaseUrl;
    ServiceClient& service;
    ServiceSession& session;
    KeyValueStore& local;
  };

  /** `termsAccepted` runs after the service recorded an acceptance; may be empty. */
  AccountMethods(Deps deps, std::function<void()> termsAccepted);
  AccountMethods(const AccountMethods&) = delete;
  AccountMethods& operator=(const AccountMethods&) = delete;

  void addTo(BridgeMethods& methods);

  bool holdsResetToken() const { return resetToken_.has_value(); }

 private:
  static Task<nlohmann::json> signInTask(WeakRef<AccountMethods> self, Task<nlohmann::json> signingIn,
                                         std::string email, bool remember);
  static Task<nlohmann::json> verifyTask(WeakRef<AccountMethods> self, Task<nlohmann::json> verifying,
                                         uint64_t generation);
  static Task<nlohmann::json> resetTask(WeakRef<AccountMethods> self, Task<nlohmann::json> resetting,
                                        uint64_t generation);
  static Task<nlohmann::json> acceptTask(WeakRef<AccountMethods> self, Task<nlohmann::json> accepting);
  static Task<nlohmann::json> viewAsUserTask(WeakRef<AccountMethods> self, std::string email);

  void forgetReset();

  Deps deps_;
  std::function<void()> termsAccepted_;
  RememberedEmails remembered_;
  std::optional<std::string> resetToken_;
  uint64_t resetGeneration_ = 0;  // moves on whenever the token is forgotten or a reset starts
  ScopedUnsubscribe signIns_;
  WeakFactory<AccountMethods> weak_{this};  // last: invalidated first
};

}  // namespace quillon
