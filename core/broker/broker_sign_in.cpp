/*
 * Runs a browser sign-in using an authorisation code with a PKCE challenge. beginLogin creates a
 * verifier and a random state, keeps them with an expiry both in pending_ and in the local store,
 * and asks the opener to load the authorisation address. Both completion entry points reduce their
 * text to decoded query fields for complete. complete checks that an attempt exists, is unexpired,
 * reports no error, carries a code and matches the state. It forgets the attempt before the code
 * exchange, so each attempt can be redeemed once, and forget notifies attempt-ended listeners only
 * when an attempt existed.
 */
#include "core/broker/broker_sign_in.h"

#include <glib.h>

#include "core/async/combinators.h"
#include "core/util/json_read.h"
#include "core/util/pkce.h"

namespace quillon {
namespace {

// Returns the first field with that name, so "state=a&state=b" yields "a". A field present with an
// empty value gives an empty string, not nullopt.
std::optional<std::string> param(const FormFields& params, const std::string& name) {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Wraps a coded error in an already-finished task, so each check in complete can return early
// without calling the token exchange.
Task<nlohmann::json> failed(const char* code, std::string message) {
  return readyTask<nlohmann::json>(Error::make(code, std::move(message)));
}

// The query of an absolute URL, still encoded; nothing for text that is not one.
std::string encodedQuery(const std::string& text) {
  // Parsing with an encoded query leaves percent escapes for formDecode to undo. Parse errors are
  // discarded, so relative or malformed text gives an empty query. Once the attempt checks pass,
  // complete reports that as NoCode.
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr);
  if (uri == nullptr) return {};
  const char* query = g_uri_get_query(uri);
  std::string out = query != nullptr ? query : "";
  g_uri_unref(uri);
  return out;
}

}  // namespace

BrokerSignIn::BrokerSignIn(Scheduler& scheduler, KeyValueStore& local, DerivRest& rest, OpenBrowser openBrowser,
                           std::string authUrl)
    : scheduler_(scheduler),
      local_(local),
      rest_(rest),
      openBrowser_(std::move(openBrowser)),
      authUrl_(std::move(authUrl)) {
  // An attempt started before a restart counts only when the record is whole.
  const nlohmann::json stored = local_.readJson(kPendingKey, nullptr);
  auto verifier = textAt(stored, "code_verifier");
  auto state = textAt(stored, "state");
  auto expiresAt = intAt(stored, "expiresAt");
  // An empty verifier or state, or a missing or non-positive expiry, leaves pending_ empty. A
  // whole record that has already expired is still restored; it is rejected only when
  // hasPendingLogin or complete compares it with now.
  if (verifier && !verifier->empty() && state && !state->empty() && expiresAt && *expiresAt > 0) {
    pending_ = Pending{*verifier, *state, *expiresAt};
  }
}

std::string BrokerSignIn::authorisationUrl(const std::string& authUrl, const std::string& clientId,
                                           const std::string& redirectUri, const std::string& state,
                                           const std::string& challenge) {
  return authUrl + "?" +
         formEncode({{"response_type", "code"},
                     {"client_id", clientId},
                     {"redirect_uri", redirectUri},
                     {"scope", "trade"},
                     {"state", state},
                     {"code_challenge", challenge},
                     {"code_challenge_method", "S256"}});
}

Task<Unit> BrokerSignIn::beginLogin() {
  auto verifier = newCodeVerifier();
  if (!verifier) return readyTask<Unit>(verifier.error());
  auto state = newOAuthState();
  if (!state) return readyTask<Unit>(state.error());
  // Overwrites any earlier attempt without calling forget, so no attempt-ended notification fires
  // and the old state no longer matches. At a clock of 1,000,000 ms the expiry is 1,180,000.
  pending_ = Pending{verifier.value(), state.value(), scheduler_.now() + kAttemptMs};
  // The record only lets an attempt outlive a restart: a store that fails costs nothing else.
  Status stored = local_.writeJson(
      kPendingKey,
      {{"code_verifier", pending_->verifier}, {"state", pending_->state}, {"expiresAt", pending_->expiresAt}});
  (void)stored;
  const DerivRestConfig& config = rest_.config();
  return openBrowser_(authorisationUrl(authUrl_, config.clientId, config.redirectUri, pending_->state,
                                       codeChallenge(pending_->verifier)));
}

bool BrokerSignIn::hasPendingLogin() const { return pending_ && pending_->expiresAt > scheduler_.now(); }

void BrokerSignIn::cancelLogin() { forget(); }

void BrokerSignIn::forget() {
  const bool had = pending_.has_value();
  pending_.reset();
  // The store entry is removed even when nothing was pending, which also clears a partial record
  // the constructor refused to restore.
  Status removed = local_.remove(kPendingKey);
  (void)removed;
  // Listeners hear only real endings, so a second cancel in a row notifies no one.
  if (had) attemptEnded_.notify();
}

Task<nlohmann::json> BrokerSignIn::completeLoginFromUrl(const std::string& text) {
  return complete(formDecode(encodedQuery(text)));
}

Task<nlohmann::json> BrokerSignIn::completeLoginFromPaste(const std::string& text) {
  // Only the first "?" splits: "x?code=1&state=s" decodes "code=1&state=s". Text without "?" is
  // decoded whole as a bare query. Unlike the URL path, nothing here is parsed as a URI.
  const size_t mark = text.find('?');
  return complete(
      formDecode(mark == std::string::npos ? std::string_view(text) : std::string_view(text).substr(mark + 1)));
}

Task<nlohmann::json> BrokerSignIn::complete(const FormFields& params) {
  if (!pending_) return failed("NoPendingLogin", "Click \"Login with Deriv\" first");
  if (pending_->expiresAt <= scheduler_.now()) {
    forget();
    return failed("LoginExpired", "This sign-in attempt expired - click \"Login with Deriv\" again.");
  }
  // An error reply is reported before the state is compared and leaves the attempt in place. The
  // description is preferred, with the bare error code as the fallback when it is missing or
  // empty.
  if (auto error = param(params, "error")) {
    std::string description = param(params, "error_description").value_or("");
    return failed("OAuthError", description.empty() ? *error : description);
  }
  auto code = param(params, "code");
  if (!code && param(params, "token1")) {
    return failed("LegacyRedirect",
                  "Received a legacy Deriv redirect - this app version connects legacy accounts via Settings → API "
                  "token instead, not this link.");
  }
  if (!code) return failed("NoCode", "That doesn't look like the redirected URL - it should contain \"code=\"");
  // A missing state is nullopt, which never equals the stored string. A mismatch keeps the
  // attempt, so the right answer can still complete it.
  if (param(params, "state") != pending_->state) {
    return failed("StateMismatch", "OAuth state mismatch - possible CSRF, aborting login. Try again.");
  }
  // Forgotten before anything is sent: a second delivery of the same answer finds no attempt.
  const std::string verifier = pending_->verifier;
  forget();
  // A reply without a non-empty access_token becomes NoAccessToken. Otherwise the whole reply is
  // handed back unchanged and nothing of it is stored here.
  return mapResult(rest_.exchangeCode(*code, verifier), [](const nlohmann::json& answer) -> Result<nlohmann::json> {
    auto access = textAt(answer, "access_token");
    if (!access || access->empty()) return Error::make("NoAccessToken", "Deriv did not return an access token");
    return answer;
  });
}

}  // namespace quillon
