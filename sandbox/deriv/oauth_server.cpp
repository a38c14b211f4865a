/*
 * Runs the OAuth authorization-code flow with PKCE in memory. `authorize` checks a query against
 * the registered clients. It then redirects with an error, redirects with a code in auto mode, or
 * stores a pending consent request and shows the consent page, which `decide` settles with a
 * password check. `token` exchanges a code or refresh token for new tokens, and `bearer` checks
 * API headers against the stored access tokens. Each code, access token and refresh token carries
 * a grant number, so a replayed code can withdraw everything its grant produced. `purge` drops
 * entries whose deadlines on the injected clock have passed, and `control` lets tests register
 * clients, switch rotation and auto-consent, and expire, revoke or list a login's tokens.
 */
#include "sandbox/deriv/oauth_server.h"

#include <glib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <climits>

#include "core/util/base64.h"
#include "core/util/crypto.h"
#include "core/util/json_read.h"
#include "core/util/url.h"
#include "sandbox/common/request_guard.h"
#include "sandbox/deriv/consent_page.h"

namespace quillon {
namespace {

constexpr int kBadRequest = 400;
constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kServerError = 500;
// These bounds apply to client ids and redirect addresses registered through control, so they
// limit what becomes a key in clients_.
constexpr size_t kMaxClientIdLength = 128;
constexpr size_t kMaxUriLength = 2048;
// A used code is remembered for 10 minutes, so a second presentation within that time is still
// recognised and revokes its grant.
constexpr int64_t kSpentCodeMemoryMs = 600'000;

using Form = std::map<std::string, std::string>;

// A form text or query as name → value; fails on a repeated name (OAuth forbids
// repeating a parameter) or on text that is not UTF-8.
Result<Form> parseForm(std::string_view text) {
  // The whole text is checked first, and then each decoded name and value, because
  // percent-decoding can turn valid text into bytes that are not UTF-8.
  if (!standin::validUtf8(text)) return Error::make("invalid_request", "The request is not valid UTF-8");
  Form form;
  for (auto& [name, value] : formDecode(text)) {
    if (!standin::validUtf8(name) || !standin::validUtf8(value)) {
      return Error::make("invalid_request", "The request is not valid UTF-8");
    }
    // emplace reports false when the name is already present, so "a=1&a=2" is refused instead of
    // keeping either value.
    if (!form.emplace(name, value).second) {
      return Error::make("invalid_request", "The parameter " + name + " is repeated");
    }
  }
  return form;
}

// An absent parameter reads as empty text, so callers cannot tell missing from empty. Checks such
// as response_type != "code" treat both as wrong.
std::string field(const Form& form, const std::string& name) {
  auto found = form.find(name);
  return found == form.end() ? std::string() : found->second;
}

// Base64url text of `bytes` fresh random bytes: request ids, codes and tokens.
std::optional<std::string> randomSecret(size_t bytes) {
  // When the random source fails, no secret is produced, and each caller turns that into a
  // server-error answer.
  auto drawn = secureRandomBytes(bytes);
  if (!drawn) return std::nullopt;
  return base64UrlEncode(drawn.value());
}

// True when every character is an ASCII letter or digit or appears in alphabet. Empty text passes,
// so callers check length separately.
bool allOf(std::string_view text, std::string_view alphabet) {
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return g_ascii_isalnum(c) || alphabet.find(c) != std::string_view::npos; });
}

// S256 challenges are the Base64url text of a SHA-256 digest: 43 characters.
bool wellFormedChallenge(std::string_view challenge) { return challenge.size() == 43 && allOf(challenge, "-_"); }

// RFC 7636: 43 to 128 unreserved characters.
bool wellFormedVerifier(std::string_view verifier) {
  // For example, a 42-character verifier fails the length test, and a 43-character one containing
  // '+' fails the alphabet test.
  return verifier.size() >= 43 && verifier.size() <= 128 && allOf(verifier, "-._~");
}

// Splits scope on single spaces and looks for the exact word trade. "read trade" matches and
// "trader" does not; empty text yields one empty word and no match.
bool scopeHasTrade(std::string_view scope) {
  size_t start = 0;
  // Using <= lets the last word, which ends at scope.size(), be examined. Afterwards start becomes
  // size()+1 and the loop ends; for "ab trade" the second pass reads positions 3 to 8.
  while (start <= scope.size()) {
    size_t end = scope.find(' ', start);
    if (end == std::string_view::npos) end = scope.size();
    if (scope.substr(start, end - start) == "trade") return true;
    start = end + 1;
  }
  return false;
}

// An absolute http(s) address with a host and without a fragment.
bool registrableRedirect(const std::string& uri) {
  // Length and encoding are checked before GLib parses the text.
  if (uri.size() > kMaxUriLength || !standin::validUtf8(uri)) return false;
  // g_uri_parse accepts only absolute references, so a relative address without a scheme yields
  // null here.
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const std::string scheme = g_uri_get_scheme(parsed);
  // The host must be present and non-empty, so an http address with an empty authority is refused.
  const bool ok = (scheme == "http" || scheme == "https") && g_uri_get_host(parsed) != nullptr &&
                  *g_uri_get_host(parsed) != '\0' && g_uri_get_fragment(parsed) == nullptr;
  // ok is computed before the release, so the parsed object is freed on every path after a
  // successful parse.
  g_uri_unref(parsed);
  return ok;
}

// Hashing both sides gives digests of equal length, so CRYPTO_memcmp always compares the same
// number of bytes and does not stop at the first difference.
bool samePassword(const std::string& given, const std::string& expected) {
  const std::string a = sha256(given), b = sha256(expected);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Only ASCII letters change case. Login lookup uses this, so an address typed in any case finds a
// stored lower-case email.
std::string lower(std::string text) {
  for (char& c : text) c = g_ascii_tolower(c);
  return text;
}

// Every token-endpoint error is a 400 carrying the OAuth error code and a description.
OAuthServer::Reply tokenError(const std::string& error, const std::string& description) {
  return {kBadRequest, {{"error", error}, {"error_description", description}}};
}

OAuthServer::Reply controlError(int status, const std::string& message) { return {status, {{"error", message}}}; }

}  // namespace

// The password is 12 random bytes in Base64url text. The three seeded test logins have two
// accounts, one account and no accounts respectively.
OAuthServer::OAuthServer(std::function<int64_t()> clock) : clock_(std::move(clock)) {
  password_ = randomSecret(12).value_or("sandbox-password");
  logins_ = {{"trader@deriv.local", {"VRTC1000001", "CR1000001"}},
             {"demo@deriv.local", {"VRTC1000002"}},
             {"empty@deriv.local", {}}};
}

// Compares the lower-cased input with each stored email, so a stored email with capitals could
// never be found. The pointer points into logins_ and is valid only while logins_ is unchanged.
const OAuthServer::Login* OAuthServer::login(std::string_view email) const {
  const std::string wanted = lower(std::string(email));
  for (const Login& each : logins_) {
    if (each.email == wanted) return &each;
  }
  return nullptr;
}

// Refresh tokens are never purged here; they end only through rotation, grant revocation or
// control actions.
void OAuthServer::purge() {
  const int64_t at = now();
  // Removes consent requests older than kRequestLifetimeMs.
  std::erase_if(requests_, [&](const auto& item) { return at - item.second.createdAt > kRequestLifetimeMs; });
  // Using >= leaves the store one short of kMaxRequests, so the caller's next insert keeps it at
  // most 1,000. The oldest requests by createdAt go first.
  while (requests_.size() >= kMaxRequests) {
    auto oldest = std::min_element(requests_.begin(), requests_.end(), [](const auto& a, const auto& b) {
      return a.second.createdAt < b.second.createdAt;
    });
    requests_.erase(oldest);
  }
  // An entry whose deadline equals now survives, because only a strictly earlier deadline is
  // removed.
  std::erase_if(codes_, [&](const auto& item) { return item.second.expiresAt < at; });
  std::erase_if(spentCodes_, [&](const auto& item) { return item.second.second < at; });
  std::erase_if(accessTokens_, [&](const auto& item) { return item.second.expiresAt < at; });
}

OAuthServer::Redirect OAuthServer::redirectWith(const std::string& redirectUri,
                                                const std::vector<std::pair<std::string, std::string>>& members,
                                                const std::optional<std::string>& state) {
  // Appends with '&' when the registered address already has a query, so an address ending in ?x=1
  // becomes ?x=1&code=…; otherwise it starts a query with '?'.
  std::string location = redirectUri + (redirectUri.find('?') == std::string::npos ? "?" : "&");
  bool first = true;
  auto add = [&](const std::string& name, const std::string& value) {
    location += (first ? "" : "&") + name + "=" + encodeUriComponent(value);
    first = false;
  };
  for (const auto& [name, value] : members) add(name, value);
  // state goes last and only when the client sent it. Presence, not value, decides, so an empty
  // state is still echoed.
  if (state) add("state", *state);
  return Redirect{location};
}

OAuthServer::AuthAnswer OAuthServer::authorize(std::string_view rawQuery) {
  auto parsed = parseForm(rawQuery);
  if (!parsed) return Page{kBadRequest, errorPageHtml("Invalid request", parsed.error().message)};
  const Form& query = parsed.value();
  const std::string clientId = field(query, "client_id");
  const std::string redirectUri = field(query, "redirect_uri");
  // An unknown client or address is answered with a page and never a redirect, because the address
  // is not yet known to belong to the client.
  auto client = clients_.find(clientId);
  if (client == clients_.end()) {
    return Page{kBadRequest, errorPageHtml("Invalid request", "This application is not registered with Deriv.")};
  }
  // The set compares whole strings, so the address must match a registered one exactly.
  if (!client->second.contains(redirectUri)) {
    return Page{kBadRequest,
                errorPageHtml("Invalid request", "The redirect address is not registered for this application.")};
  }
  std::optional<std::string> state;
  // state is kept as present or absent, so an empty state= still comes back in the redirect.
  if (query.contains("state")) state = field(query, "state");
  // From this point, errors are redirects to the verified address and carry state.
  auto refuse = [&](const std::string& error, const std::string& description) -> AuthAnswer {
    return redirectWith(redirectUri, {{"error", error}, {"error_description", description}}, state);
  };
  if (field(query, "response_type") != "code") {
    return refuse("unsupported_response_type", "Only the authorization code flow is supported.");
  }
  if (field(query, "code_challenge_method") != "S256") {
    return refuse("invalid_request", "code_challenge_method must be S256.");
  }
  if (!wellFormedChallenge(field(query, "code_challenge"))) {
    return refuse("invalid_request", "code_challenge must be 43 characters of Base64url.");
  }
  if (!scopeHasTrade(field(query, "scope"))) return refuse("invalid_scope", "The scope must include trade.");

  // Only the challenge is stored, never a verifier. The scope is recorded as trade alone, whatever
  // other words the client asked for.
  Request request{clientId, redirectUri, field(query, "code_challenge"), "trade", state, now()};
  // Auto modes skip the consent page. In approve mode a code is issued for autoLogin_ without
  // storing a request; deny mode answers access_denied as if the user had refused.
  if (autoMode_ == "approve") return approve(request, autoLogin_);
  if (autoMode_ == "deny") return refuse("access_denied", "The user denied access to the application.");
  // Purging before the insert keeps the store within kMaxRequests.
  purge();
  auto id = randomSecret(16);
  if (!id) return Page{kServerError, errorPageHtml("Server error", "Please try again later.")};
  // The random id is the key the consent form posts back as request.
  requests_[*id] = request;
  return consent(*id, request, "", "", 200);
}

OAuthServer::AuthAnswer OAuthServer::consent(const std::string& requestId, const Request& request,
                                             const std::string& error, const std::string& email, int status) {
  return Page{status, consentPageHtml(request.clientId, requestId, error, email)};
}

OAuthServer::AuthAnswer OAuthServer::decide(std::string_view formBody) {
  auto parsed = parseForm(formBody);
  if (!parsed) return Page{kBadRequest, errorPageHtml("Invalid request", parsed.error().message)};
  const Form& form = parsed.value();
  // Purging first means a request older than kRequestLifetimeMs reads as unknown.
  purge();
  auto found = requests_.find(field(form, "request"));
  if (found == requests_.end()) {
    return Page{kBadRequest, errorPageHtml("Sign-in expired",
                                           "This sign-in request expired or is unknown. Start again from the "
                                           "application.")};
  }
  const std::string decision = field(form, "decision");
  if (decision != "approve" && decision != "deny") {
    return Page{kBadRequest, errorPageHtml("Invalid request", "Choose Approve or Deny.")};
  }
  // The request is copied because the map entry may be erased below before the copy is used.
  Request request = found->second;
  if (decision == "deny") {
    requests_.erase(found);
    return redirectWith(
        request.redirectUri,
        {{"error", "access_denied"}, {"error_description", "The user denied access to the application."}},
        request.state);
  }
  const std::string email = field(form, "email");
  const Login* who = login(email);
  // An unknown email and a wrong password share one message and one counter. The password is not
  // compared when the email is unknown.
  if (who == nullptr || !samePassword(field(form, "password"), password_)) {
    // The counter lives on the stored request, so it persists between posts. With
    // kMaxPasswordTries at 5, the fifth failure erases the request, and a new authorize is needed.
    if (++found->second.wrongPasswords >= kMaxPasswordTries) {
      requests_.erase(found);
      return Page{kUnauthorized, errorPageHtml("Too many attempts", "Start again from the application.")};
    }
    // The page is shown again with the same request id and the typed email, with status 401.
    return consent(found->first, request, "Incorrect email or password.", email, kUnauthorized);
  }
  // Each request is single-use, so it is erased before the code is issued.
  requests_.erase(found);
  return approve(request, who->email);
}

OAuthServer::AuthAnswer OAuthServer::approve(const Request& request, const std::string& loginEmail) {
  purge();
  auto code = randomSecret(32);
  if (!code) return Page{kServerError, errorPageHtml("Server error", "Please try again later.")};
  // nextGrant_ numbers the grant. Tokens issued from this code, and from every refresh after it,
  // carry this number so revokeGrant can find them all.
  codes_[*code] = Code{request.clientId, request.redirectUri,     request.challenge, request.scope,
                       loginEmail,       now() + kCodeLifetimeMs, nextGrant_++};
  return redirectWith(request.redirectUri, {{"code", *code}}, request.state);
}

OAuthServer::Reply OAuthServer::token(std::string_view mediaType, std::string_view formBody) {
  // The media type is compared exactly as given, so any other text, including added parameters, is
  // refused.
  if (mediaType != "application/x-www-form-urlencoded") {
    return tokenError("invalid_request", "The body must be application/x-www-form-urlencoded.");
  }
  auto parsed = parseForm(formBody);
  if (!parsed) return tokenError("invalid_request", parsed.error().message);
  const Form& form = parsed.value();
  const std::string grantType = field(form, "grant_type");
  // Checks run in a fixed order: grant_type, then client_id, then its registration, each with its
  // own error code.
  if (grantType.empty()) return tokenError("invalid_request", "grant_type is required.");
  if (grantType != "authorization_code" && grantType != "refresh_token") {
    return tokenError("unsupported_grant_type", "grant_type must be authorization_code or refresh_token.");
  }
  const std::string clientId = field(form, "client_id");
  if (clientId.empty()) return tokenError("invalid_request", "client_id is required.");
  if (!clients_.contains(clientId)) return tokenError("invalid_client", "Unknown client.");
  purge();
  return grantType == "authorization_code" ? exchangeCode(form) : refresh(form);
}

OAuthServer::Reply OAuthServer::exchangeCode(const Form& form) {
  const std::string codeText = field(form, "code");
  if (codeText.empty()) return tokenError("invalid_request", "code is required.");
  // A code that is no longer live may have been spent. Spent codes are remembered for
  // kSpentCodeMemoryMs; after that, a replay is answered only as invalid.
  auto found = codes_.find(codeText);
  if (found == codes_.end()) {
    auto spent = spentCodes_.find(codeText);
    if (spent != spentCodes_.end()) {
      // A code presented twice may have been stolen: what it produced is withdrawn.
      revokeGrant(spent->second.first);
      return tokenError("invalid_grant", "The authorization code was already used.");
    }
    return tokenError("invalid_grant", "The authorization code is invalid or expired.");
  }
  // Any presentation uses the code up, so a wrong verifier cannot be retried against it.
  const Code code = found->second;
  // The code is erased and recorded as spent before any check, so even a failing attempt uses it
  // up. The spent record keeps the grant number so a replay can revoke it.
  codes_.erase(found);
  spentCodes_[codeText] = {code.grant, now() + kSpentCodeMemoryMs};
  // Expiry is tested with the current clock after the code has been used up.
  if (code.expiresAt < now()) return tokenError("invalid_grant", "The authorization code is invalid or expired.");
  if (code.clientId != field(form, "client_id")) {
    return tokenError("invalid_grant", "The authorization code was issued to another client.");
  }
  if (code.redirectUri != field(form, "redirect_uri")) {
    return tokenError("invalid_grant", "redirect_uri does not match the authorization request.");
  }
  const std::string verifier = field(form, "code_verifier");
  // An ill-formed verifier answers invalid_request instead of invalid_grant, but the code is
  // already spent at this point.
  if (!wellFormedVerifier(verifier)) {
    return tokenError("invalid_request", "code_verifier must be 43 to 128 unreserved characters.");
  }
  // For S256, the Base64url text of the SHA-256 digest of the verifier must equal the stored
  // challenge. CRYPTO_memcmp compares without stopping at the first difference.
  const std::string computed = base64UrlEncode(sha256(verifier));
  if (CRYPTO_memcmp(computed.data(), code.challenge.data(), computed.size()) != 0) {
    return tokenError("invalid_grant", "code_verifier does not match the code challenge.");
  }
  // The first token answer of a grant always includes a refresh token.
  return issueTokens(code.login, code.clientId, code.scope, code.grant, true);
}

OAuthServer::Reply OAuthServer::refresh(const Form& form) {
  const std::string refreshText = field(form, "refresh_token");
  if (refreshText.empty()) return tokenError("invalid_request", "refresh_token is required.");
  auto found = refreshTokens_.find(refreshText);
  // A refresh token presented by another client gets the same answer as an unknown one.
  if (found == refreshTokens_.end() || found->second.clientId != field(form, "client_id")) {
    return tokenError("invalid_grant", "The refresh token is invalid or was revoked.");
  }
  const Token held = found->second;
  // Without rotation, the old refresh token stays valid and the answer carries no new one.
  if (!rotation_) return issueTokens(held.login, held.clientId, held.scope, held.grant, false);
  Reply reply = issueTokens(held.login, held.clientId, held.scope, held.grant, true);
  // With rotation, the old token is retired only when new tokens were issued, so a failure of the
  // random source leaves it usable.
  if (reply.status == 200) refreshTokens_.erase(refreshText);
  return reply;
}

OAuthServer::Reply OAuthServer::issueTokens(const std::string& loginEmail, const std::string& clientId,
                                            const std::string& scope, uint64_t grant, bool withRefreshToken) {
  // Both secrets are drawn up front, and nothing is stored if either draw fails.
  auto access = randomSecret(32);
  auto refreshText = randomSecret(32);
  if (!access || !refreshText) return {kServerError, {{"error", "server_error"}}};
  // The access token expires kAccessLifetimeMs after now, and expires_in reports that in seconds
  // (3,600,000 / 1000 = 3600).
  accessTokens_[*access] = Token{loginEmail, clientId, scope, now() + kAccessLifetimeMs, grant};
  nlohmann::json body = {
      {"access_token", *access}, {"token_type", "Bearer"}, {"expires_in", kAccessLifetimeMs / 1000}, {"scope", scope}};
  if (withRefreshToken) {
    // Refresh tokens never expire by time, and purge does not touch them.
    refreshTokens_[*refreshText] = Token{loginEmail, clientId, scope, INT64_MAX, grant};
    body["refresh_token"] = *refreshText;
  }
  return {200, body};
}

// Removes every access and refresh token carrying this grant number: all tokens from one code and
// its refreshes.
void OAuthServer::revokeGrant(uint64_t grant) {
  std::erase_if(accessTokens_, [&](const auto& item) { return item.second.grant == grant; });
  std::erase_if(refreshTokens_, [&](const auto& item) { return item.second.grant == grant; });
}

std::variant<std::string, OAuthServer::Refusal> OAuthServer::bearer(const char* appId,
                                                                    const char* authorization) const {
  // Checks run in order: app id present (400), then a Bearer header (401), then the token known
  // and unexpired (401), then the token's client equal to the app id (403).
  if (appId == nullptr || *appId == '\0') {
    return Refusal{kBadRequest, "FieldIsRequired", "The Deriv-App-ID header is required.", "Deriv-App-ID"};
  }
  const std::string_view header = authorization != nullptr ? authorization : "";
  const std::string_view prefix = "Bearer ";
  // The prefix is case-sensitive and must be followed by at least one character, so "Bearer "
  // alone is refused.
  if (header.size() <= prefix.size() || header.substr(0, prefix.size()) != prefix) {
    return Refusal{kUnauthorized, "Unauthorized", "An access token is required.", "Authorization"};
  }
  auto found = accessTokens_.find(std::string(header.substr(prefix.size())));
  // A token marked expired by oauth/expire stays in the map until the next purge, but it is
  // refused here.
  if (found == accessTokens_.end() || found->second.expiresAt < now()) {
    return Refusal{kUnauthorized, "Unauthorized", "The access token is invalid or expired.", "Authorization"};
  }
  if (found->second.clientId != appId) {
    return Refusal{kForbidden, "AccessDenied", "The access token was issued to another application.", "Deriv-App-ID"};
  }
  // On success, the answer is the login email the token was issued for.
  return found->second.login;
}

OAuthServer::Reply OAuthServer::control(const std::string& action, const nlohmann::json& body) {
  // Adds one redirect address to a client and creates the client on first use. The set keeps a
  // repeated address only once.
  if (action == "oauth/client") {
    auto clientId = textArg(body, "client_id");
    auto redirectUri = textArg(body, "redirect_uri");
    if (!clientId) return controlError(kBadRequest, clientId.error().message);
    if (!redirectUri) return controlError(kBadRequest, redirectUri.error().message);
    const std::string& id = clientId.value();
    if (id.empty() || id.size() > kMaxClientIdLength || !allOf(id, "-_.")) {
      return controlError(kBadRequest, "client_id must be 1 to 128 letters, digits, '-', '_' or '.'");
    }
    if (!registrableRedirect(redirectUri.value())) {
      return controlError(kBadRequest, "redirect_uri must be an absolute http(s) address without a fragment");
    }
    clients_[id].insert(redirectUri.value());
    // The reply lists every address now registered for the client.
    return {200, {{"ok", true}, {"client_id", id}, {"redirect_uris", clients_[id]}}};
  }
  if (action == "oauth/rotation") {
    // on defaults to true when absent.
    auto on = optionalBoolArg(body, "on", true);
    if (!on) return controlError(kBadRequest, on.error().message);
    rotation_ = on.value();
    return {200, {{"ok", true}, {"rotation", rotation_}}};
  }
  if (action == "oauth/auto") {
    auto mode = textArg(body, "mode");
    // login defaults to the first test login, and it must name a known login even when mode is
    // off.
    auto who = optionalTextArg(body, "login", "trader@deriv.local");
    if (!mode) return controlError(kBadRequest, mode.error().message);
    if (!who) return controlError(kBadRequest, who.error().message);
    if (mode.value() != "approve" && mode.value() != "deny" && mode.value() != "off") {
      return controlError(kBadRequest, "mode must be approve, deny or off");
    }
    const Login* found = login(who.value());
    if (found == nullptr) return controlError(kNotFound, "unknown login");
    // The login's stored email is kept, so case differences in the argument are normalised.
    autoMode_ = mode.value();
    autoLogin_ = found->email;
    return {200, {{"ok", true}, {"mode", autoMode_}, {"login", autoLogin_}}};
  }
  // The three remaining actions share the login lookup below.
  if (action != "oauth/expire" && action != "oauth/revoke" && action != "oauth/tokens") {
    return controlError(kNotFound, "unknown control action " + action);
  }
  auto who = textArg(body, "login");
  if (!who) return controlError(kBadRequest, who.error().message);
  const Login* found = login(who.value());
  if (found == nullptr) return controlError(kNotFound, "unknown login");
  const std::string email = found->email;
  if (action == "oauth/expire") {
    // Sets each live access token of the login to expire 1 ms ago so bearer refuses it. Tokens
    // that had already expired are not counted.
    int64_t expired = 0;
    for (auto& [text, held] : accessTokens_) {
      if (held.login != email || held.expiresAt < now()) continue;
      held.expiresAt = now() - 1;
      ++expired;
    }
    return {200, {{"ok", true}, {"expired", expired}}};
  }
  if (action == "oauth/revoke") {
    // The count is the drop in the two maps' total size, so expired access tokens still held also
    // count.
    const size_t before = accessTokens_.size() + refreshTokens_.size();
    std::erase_if(accessTokens_, [&](const auto& item) { return item.second.login == email; });
    std::erase_if(refreshTokens_, [&](const auto& item) { return item.second.login == email; });
    return {200, {{"ok", true}, {"revoked", before - accessTokens_.size() - refreshTokens_.size()}}};
  }
  // Lists the login's unexpired access tokens with their client and expiry, and all of its refresh
  // tokens.
  nlohmann::json access = nlohmann::json::array(), refreshList = nlohmann::json::array();
  for (const auto& [text, held] : accessTokens_) {
    if (held.login != email || held.expiresAt < now()) continue;
    access.push_back({{"token", text}, {"client_id", held.clientId}, {"expires_at", held.expiresAt}});
  }
  for (const auto& [text, held] : refreshTokens_) {
    if (held.login == email) refreshList.push_back({{"token", text}, {"client_id", held.clientId}});
  }
  return {200, {{"access_tokens", access}, {"refresh_tokens", refreshList}}};
}

}  // namespace quillon
