/*
 * Registers the page-facing bridge methods for sign-in, remembered addresses, password reset,
 * country detection, legal documents and an administrator's view as a user, each answering a JSON
 * task. Arguments are checked at once and bad ones come back as ready failed tasks. Service calls
 * are wrapped in coroutines that strip the service's raw error data and re-check a WeakRef to this
 * object after each await. The reset state is a token plus a generation counter; every new reset
 * request, cancel or sign-in bumps the generation, so answers from an older reset can neither
 * store nor clear the token.
 */
#include "core/app/account_methods.h"

#include <memory>

namespace quillon {
namespace {

Task<nlohmann::json> failed(Error error) { return readyTask<nlohmann::json>(std::move(error)); }
Task<nlohmann::json> done() { return readyTask(nlohmann::json(nullptr)); }

// What reaches the page of a failure: the service's raw answer stays behind.
Error plain(Error error) {
  // Only the attached service data is dropped; the rest of the error reaches the page unchanged.
  error.data = nullptr;
  return error;
}

Error cancelled() { return Error::make("Cancelled", "The program is closing"); }

// A missing key becomes JSON null, so the views built from it always carry every key.
nlohmann::json memberOrNull(const nlohmann::json& object, const char* key) {
  const nlohmann::json* member = memberAt(object, key);
  return member != nullptr ? *member : nlohmann::json(nullptr);
}

// Only these four members reach the page; anything else the service sends about the user is left
// out.
nlohmann::json userView(const nlohmann::json& user) {
  return {{"id", memberOrNull(user, "id")},
          {"name", memberOrNull(user, "name")},
          {"email", memberOrNull(user, "email")},
          {"role", memberOrNull(user, "role")}};
}

nlohmann::json addressList(const std::vector<std::string>& addresses) { return nlohmann::json(addresses); }

std::string trimmed(std::string text) {
  const char* blanks = " \t\r\n\f\v";
  text.erase(0, text.find_first_not_of(blanks));
  text.erase(text.find_last_not_of(blanks) + 1);
  return text;
}

// On success the service's answer is discarded and the page gets null.
Task<nlohmann::json> nothingOr(Task<nlohmann::json> asking) {
  auto answer = co_await asking;
  if (!answer.ok()) co_return plain(answer.error());
  co_return nlohmann::json(nullptr);
}

// A missing or empty code gives null for both fields. When the code is present, a missing name
// becomes "".
Task<nlohmann::json> countryOf(Task<nlohmann::json> asking) {
  auto answer = co_await asking;
  if (!answer.ok()) co_return plain(answer.error());
  auto code = textAt(answer.value(), "code");
  if (!code || code->empty()) co_return nlohmann::json{{"code", nullptr}, {"name", nullptr}};
  co_return nlohmann::json{{"code", *code}, {"name", textAt(answer.value(), "name").value_or("")}};
}

bool knownDocument(const std::string& key) { return key == "terms" || key == "privacy"; }

// A record with no `accepted` flag reads as not accepted, and missing content reads as "".
nlohmann::json documentView(const std::string& key, const nlohmann::json& record) {
  return {{"key", key},
          {"version", memberOrNull(record, "version")},
          {"accepted", boolAt(record, "accepted").value_or(false)},
          {"title", memberOrNull(record, "title")},
          {"content", textAt(record, "content").value_or("")}};
}

Task<nlohmann::json> documentOf(Task<nlohmann::json> asking, std::string key) {
  auto answer = co_await asking;
  if (!answer.ok()) co_return plain(answer.error());
  if (!answer.value().is_object()) co_return Error::make("InternalError", "The service sent no document");
  co_return documentView(key, answer.value());
}

}  // namespace

// `remembered_` is built from `deps_.local` after `deps_` has been moved in, which requires
// `deps_` to be declared before `remembered_`. The sign-in subscription lives in `signIns_` and
// ends with this object.
AccountMethods::AccountMethods(Deps deps, std::function<void()> termsAccepted)
    : deps_(std::move(deps)), termsAccepted_(std::move(termsAccepted)), remembered_(deps_.local) {
  // Whoever signs in has left any reset behind.
  signIns_ = ScopedUnsubscribe(deps_.session.onSignIn([this](const ServiceUser&) { forgetReset(); }));
}

// Bumping the generation makes any verify or reset still in flight see a stale number.
void AccountMethods::forgetReset() {
  resetToken_.reset();
  ++resetGeneration_;
}

void AccountMethods::addTo(BridgeMethods& methods) {
  methods.add("signin.login", [this](const nlohmann::json& params) {
    auto email = textArg(params, "email");
    if (!email) return failed(email.error());
    auto password = textArg(params, "password");
    if (!password) return failed(password.error());
    // Leaving `remember` out means the address is remembered.
    auto remember = optionalBoolArg(params, "remember", true);
    if (!remember) return failed(remember.error());
    // The service gets the address as typed, without the blanks around it.
    std::string sent = trimmed(email.value());
    // The check runs after trimming, so an address of blanks only is refused without calling the
    // service.
    if (sent.empty() || password.value().empty()) {
      return failed(Error::make("InvalidArgs", "Enter your email and password"));
    }
    // The trimmed address is the one later remembered or forgotten.
    return signInTask(weak_.weak(), deps_.session.login(sent, password.value()), sent, remember.value());
  });
  methods.add("signin.rememberedEmails",
              [this](const nlohmann::json&) { return readyTask(addressList(remembered_.list())); });
  methods.add("signin.forgetEmail", [this](const nlohmann::json& params) {
    auto email = textArg(params, "email");
    if (!email) return failed(email.error());
    Status forgotten = remembered_.forget(email.value());
    if (!forgotten) return failed(forgotten.error());
    return readyTask(addressList(remembered_.list()));
  });

  methods.add("account.forgotPassword", [this](const nlohmann::json& params) {
    auto email = textArg(params, "email");
    if (!email) return failed(email.error());
    // Asking for a new code drops any token held from an earlier verification.
    forgetReset();
    return nothingOr(deps_.service.forgotPassword(trimmed(email.value())));
  });
  methods.add("account.verifyResetCode", [this](const nlohmann::json& params) {
    auto email = textArg(params, "email");
    if (!email) return failed(email.error());
    auto code = textArg(params, "code");
    if (!code) return failed(code.error());
    // The generation passed is the value after the bump, so only another reset action or a sign-in
    // can make this verification stale.
    forgetReset();
    return verifyTask(weak_.weak(), deps_.service.verifyResetCode(trimmed(email.value()), code.value()),
                      resetGeneration_);
  });
  methods.add("account.resetPassword", [this](const nlohmann::json& params) {
    auto password = textArg(params, "password");
    if (!password) return failed(password.error());
    // Without a token from a successful verification, no request goes to the service.
    if (!resetToken_) return failed(Error::make("NotAllowed", "The reset has ended: ask for a new code"));
    return resetTask(weak_.weak(), deps_.service.resetPassword(*resetToken_, password.value()), resetGeneration_);
  });
  methods.add("account.cancelReset", [this](const nlohmann::json&) {
    forgetReset();
    return done();
  });

  methods.add("account.detectCountry",
              [this](const nlohmann::json&) { return countryOf(deps_.service.metaDetectCountry()); });

  methods.add("documents.get", [this](const nlohmann::json& params) {
    auto key = textArg(params, "key");
    if (!key) return failed(key.error());
    if (!knownDocument(key.value())) {
      return failed(Error::make("InvalidArgs", "argument `key` must be \"terms\" or \"privacy\""));
    }
    return documentOf(deps_.service.documentsGet(key.value()), key.value());
  });
  methods.add("documents.accept", [this](const nlohmann::json& params) {
    const nlohmann::json* version = memberAt(params, "version");
    // A number or non-empty text passes; a missing version or empty text is refused.
    if (version == nullptr || !(version->is_number() || !asText(*version).value_or("").empty())) {
      return failed(Error::make("InvalidArgs", "argument `version` must be a document version"));
    }
    return acceptTask(weak_.weak(), deps_.service.documentsAccept(*version));
  });

  methods.add("admin.viewAsUser", [this](const nlohmann::json& params) {
    auto email = textArg(params, "email");
    if (!email) return failed(email.error());
    return viewAsUserTask(weak_.weak(), email.value());
  });
}

// The address is remembered or forgotten only after the service accepts the sign-in, and only
// while this object exists. A failed save is logged, and the sign-in still succeeds.
Task<nlohmann::json> AccountMethods::signInTask(WeakRef<AccountMethods> self, Task<nlohmann::json> signingIn,
                                                std::string email, bool remember) {
  auto answer = co_await signingIn;
  if (!answer.ok()) co_return plain(answer.error());
  if (self) {
    Status saved = remember ? self->remembered_.remember(email) : self->remembered_.forget(email);
    if (!saved) logWarn("[Quillon] the remembered addresses could not be saved: " + saved.error().message);
  }
  co_return userView(answer.value());
}

Task<nlohmann::json> AccountMethods::verifyTask(WeakRef<AccountMethods> self, Task<nlohmann::json> verifying,
                                                uint64_t generation) {
  auto answer = co_await verifying;
  // The service's failure is checked first, then the token, then whether this object still exists.
  if (!answer.ok()) co_return plain(answer.error());
  auto token = textAt(answer.value(), "reset_token");
  if (!token || token->empty()) co_return Error::make("InternalError", "Invalid or expired code");
  if (!self) co_return cancelled();
  // A reset cancelled (or begun anew) while the code was checked keeps no token.
  if (self->resetGeneration_ != generation) co_return Error::make("Cancelled", "The reset was cancelled");
  self->resetToken_ = *token;
  co_return nlohmann::json(nullptr);
}

Task<nlohmann::json> AccountMethods::resetTask(WeakRef<AccountMethods> self, Task<nlohmann::json> resetting,
                                               uint64_t generation) {
  auto answer = co_await resetting;
  if (!answer.ok()) co_return plain(answer.error());
  // The token is cleared only if no newer reset has begun. A reset started while this one was
  // pending keeps its own token.
  if (self && self->resetGeneration_ == generation) self->forgetReset();
  co_return nlohmann::json(nullptr);
}

Task<nlohmann::json> AccountMethods::acceptTask(WeakRef<AccountMethods> self, Task<nlohmann::json> accepting) {
  auto answer = co_await accepting;
  if (!answer.ok()) co_return plain(answer.error());
  // The terms callback runs only after the service accepted and while this object exists.
  if (self && self->termsAccepted_) self->termsAccepted_();
  co_return nlohmann::json(nullptr);
}

Task<nlohmann::json> AccountMethods::viewAsUserTask(WeakRef<AccountMethods> self, std::string email) {
  if (!self) co_return cancelled();
  {
    const ServiceSession& session = self->deps_.session;
    // Refused when no one is signed in, the user is not an administrator, or a user view is
    // already open.
    if (!session.user() || session.user()->role != "admin" || session.impersonating()) {
      co_return Error::make("NotAllowed", "Only a signed-in administrator can view the product as a user");
    }
  }
  // Both the wanted address and each found address are normalised, so the comparison matches them
  // in that form.
  const std::string wanted = RememberedEmails::normalise(email);
  if (wanted.empty()) co_return Error::make("InvalidArgs", "Enter the user's email");

  Task<nlohmann::json> searching = self->deps_.service.adminUsers(wanted);
  auto found = co_await searching;
  if (!found.ok()) co_return plain(found.error());
  if (!self) co_return cancelled();
  nlohmann::json target;
  // Skips entries whose normalised address differs, administrators and entries without an id. The
  // first entry left is the target.
  if (const nlohmann::json* users = arrayAt(found.value(), "users")) {
    for (const nlohmann::json& entry : *users) {
      const auto address = textAt(entry, "email");
      if (!address || RememberedEmails::normalise(*address) != wanted) continue;
      if (textAt(entry, "role") == std::optional<std::string>("admin")) continue;
      if (memberOrNull(entry, "id").is_null()) continue;
      target = entry;
      break;
    }
  }
  if (target.is_null()) co_return Error::make("NotFound", "No user with that email");

  Task<nlohmann::json> granting =
      self->deps_.service.admin("POST", "/users/impersonate", nlohmann::json{{"user_id", target["id"]}});
  auto granted = co_await granting;
  if (!granted.ok()) co_return plain(granted.error());
  if (!self) co_return cancelled();
  const auto token = textAt(granted.value(), "token");
  if (!token || token->empty()) co_return Error::make("InternalError", "The service did not open the user's view");
  const nlohmann::json* grantedUser = objectAt(granted.value(), "user");
  // Prefers the user object from the grant answer and falls back to the search entry.
  nlohmann::json user = grantedUser != nullptr ? *grantedUser : target;

  // The user's account state, asked as that user: the stored sign-in stays the administrator's.
  const std::string device = self->deps_.session.deviceId();
  const DeviceFacts facts = self->deps_.session.deviceFacts();
  // The separate client lives in this coroutine's frame across the await below, so it is released
  // once the view has started or failed.
  auto asUser =
      std::make_unique<ServiceClient>(self->deps_.scheduler, self->deps_.http, self->deps_.serviceBaseUrl, nullptr);
  asUser->useToken(*token);
  Task<nlohmann::json> asking = asUser->accountStatus(device, facts.platform, facts.label);
  auto state = co_await asking;
  if (!self) co_return cancelled();
  // Like a refresh that fails: the view goes on with an empty account state.
  nlohmann::json account = state.ok() && state.value().is_object() ? state.value() : nlohmann::json::object();
  // A failure to start the view comes back as the session's own error, not stripped by `plain`.
  Status started = self->deps_.session.startImpersonating(user, *token, std::move(account));
  if (!started) co_return started.error();
  co_return userView(user);
}

}  // namespace quillon
