// OAuthServer is the Deriv stand-in's authorisation server: OAuth 2.0 authorisation
// code with PKCE (S256 only) for registered public clients, the consent page's
// decision, the token endpoint (code exchange and refresh, with refresh-token
// rotation), the bearer check of the REST API, and the test logins with their
// accounts. It knows no HTTP library: DerivSandbox's routes hand it the raw query or
// form text and turn its answers into responses.
//
// Rules, as a careful real server keeps them: a client's redirect address must be
// registered exactly, and an unknown client or address is answered with a page,
// never a redirect; every secret (request id, code, token) is drawn from the
// operating system's random source; a code is single-use, lives 60 s and is bound to
// its client, redirect address and challenge, and a code presented twice revokes the
// tokens it produced; access tokens live 3600 s; a refreshed refresh token is retired
// (unless rotation is turned off). Bad input answers an error and changes nothing.
// Pending consent requests and spent codes are bounded in number and time.
//
// Time comes from the clock it is given (the stand-in's, which tests move). Main loop only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillon {

class OAuthServer {
 public:
  struct Login {
    std::string email;
    std::vector<std::string> accounts;  // in the order the REST API lists them
  };
  /** An HTML answer. */
  struct Page {
    int status;
    std::string html;
  };
  /** A 302 answer to the client's redirect address. */
  struct Redirect {
    std::string location;
  };
  using AuthAnswer = std::variant<Page, Redirect>;
  /** A JSON answer with its HTTP status. */
  struct Reply {
    int status;
    nlohmann::json body;
  };
  /** Why a REST call was refused: HTTP status, the API's error code and message, the field at fault. */
  struct Refusal {
    int status;
    std::string code, message, field;
  };

  static constexpr int64_t kCodeLifetimeMs = 60'000;
  static constexpr int64_t kAccessLifetimeMs = 3'600'000;
  static constexpr int64_t kRequestLifetimeMs = 600'000;
  static constexpr size_t kMaxRequests = 1'000;
  static constexpr int kMaxPasswordTries = 5;

  explicit OAuthServer(std::function<int64_t()> clock);

  void setPassword(std::string password) { password_ = std::move(password); }
  /** The one password of every test login (generated at start unless set). */
  const std::string& password() const { return password_; }
  const Login* login(std::string_view email) const;
  const std::vector<Login>& logins() const { return logins_; }

  /** GET /oauth2/auth with the raw query (without "?"). */
  AuthAnswer authorize(std::string_view rawQuery);
  /** POST /oauth2/auth: the consent form's decision (form body). */
  AuthAnswer decide(std::string_view formBody);
  /** POST /oauth2/token with the request's media type and form body. */
  Reply token(std::string_view mediaType, std::string_view formBody);
  /** The login an API call acts for, from its `Deriv-App-ID` and `Authorization` headers (null when absent). */
  std::variant<std::string, Refusal> bearer(const char* appId, const char* authorization) const;

  /** Control actions "oauth/client", "oauth/auto", "oauth/expire", "oauth/revoke", "oauth/rotation", "oauth/tokens". */
  Reply control(const std::string& action, const nlohmann::json& body);

  /**
   * What lasts between runs (oauth_saved.cpp): the password, the registered clients and
   * the live access and refresh tokens with their grants. Consent requests and codes
   * live a minute and do not. `restore` skips what does not read and never lowers the
   * grant counter.
   */
  nlohmann::json saved() const;
  void restore(const nlohmann::json& saved);

  /** Consent requests waiting for a decision. */
  size_t pendingRequests() const { return requests_.size(); }

 private:
  struct Request {
    std::string clientId, redirectUri, challenge, scope;
    std::optional<std::string> state;
    int64_t createdAt;
    int wrongPasswords = 0;
  };
  struct Code {
    std::string clientId, redirectUri, challenge, scope, login;
    int64_t expiresAt;
    uint64_t grant;
  };
  struct Token {
    std::string login, clientId, scope;
    int64_t expiresAt;  // INT64_MAX for refresh tokens
    uint64_t grant;
  };

  AuthAnswer consent(const std::string& requestId, const Request& request, const std::string& error,
                     const std::string& email, int status);
  AuthAnswer approve(const Request& request, const std::string& loginEmail);
  static Redirect redirectWith(const std::string& redirectUri, const std::vector<std::pair<std::string, std::string>>&,
                               const std::optional<std::string>& state);
  Reply exchangeCode(const std::map<std::string, std::string>& form);
  Reply refresh(const std::map<std::string, std::string>& form);
  /** A fresh token answer for a grant, with a new refresh token when `withRefreshToken`. */
  Reply issueTokens(const std::string& loginEmail, const std::string& clientId, const std::string& scope,
                    uint64_t grant, bool withRefreshToken);
  void revokeGrant(uint64_t grant);
  void purge();
  int64_t now() const { return clock_(); }

  std::function<int64_t()> clock_;
  std::string password_;
  std::vector<Login> logins_;
  std::map<std::string, std::set<std::string>> clients_;  // client id → registered redirect addresses
  std::map<std::string, Request> requests_;               // consent request id → request
  std::map<std::string, Code> codes_;
  std::map<std::string, std::pair<uint64_t, int64_t>> spentCodes_;  // code → grant, forget after
  std::map<std::string, Token> accessTokens_;
  std::map<std::string, Token> refreshTokens_;
  std::string autoMode_ = "off";
  std::string autoLogin_ = "trader@deriv.local";
  bool rotation_ = true;
  uint64_t nextGrant_ = 1;
};

}  // namespace quillon
