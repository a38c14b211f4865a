// DerivRest is the broker's HTTPS side: the OAuth token endpoint (code exchange and
// refresh, form bodies) and the REST API that lists a login's trading accounts and
// issues one-time WebSocket addresses. It keeps no tokens: every call is handed the
// ones it needs.
//
// Failures are broker API errors: `status` is the HTTP status, `code` its decimal
// text, and `message` read from the body (`error.message`, `message`, the first of
// `errors`, else "Deriv API error (<status>)"). When nothing answers within the time
// limit the call fails with "Could not reach Deriv", code "network_error", status 0.
//
// Owned by ClientCore; main loop only. The scheduler and transport outlive it; calls
// under way when it is destroyed still complete.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/scheduler.h"
#include "core/util/http_transport.h"

namespace quillon {

struct DerivRestConfig {
  std::string tokenUrl;     // ends in "/oauth2/token"
  std::string restBase;     // the REST paths are appended to it
  std::string clientId;     // also the `Deriv-App-ID` of REST calls
  std::string redirectUri;  // the redirect address the code was issued for
};

/** One trading account of a Deriv login, as the accounts list gives it. */
struct BrokerAccount {
  std::string accountId;          // account_id, the login id
  std::string accountType;        // account_type: "demo", anything else is real
  std::string currency;           // currency, empty when absent
  std::optional<double> balance;  // balance, a number or decimal text
  bool demo() const { return accountType == "demo"; }
};

/** A status from 400 to 499: the broker refused the tokens or the request itself. */
bool isBrokerClientError(const Error& error);

/** Escapes everything but A–Z a–z 0–9 - _ ~, so the text stays one path segment (dots included). */
std::string encodePathSegment(std::string_view text);

class DerivRest {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  static constexpr int64_t kRequestTimeoutMs = 30'000;

  DerivRest(Scheduler& scheduler, HttpTransport& transport, DerivRestConfig config,
            int64_t timeoutMs = kRequestTimeoutMs);
  DerivRest(const DerivRest&) = delete;
  DerivRest& operator=(const DerivRest&) = delete;

  const DerivRestConfig& config() const { return config_; }

  /** Trades an authorisation code for a token set; answers the endpoint's JSON as it came. */
  Task<nlohmann::json> exchangeCode(const std::string& code, const std::string& codeVerifier);
  /** Answers the endpoint's JSON, to be merged over the old set by the caller. */
  Task<nlohmann::json> refreshTokens(const std::string& refreshToken);

  /** The login's accounts in the broker's order; none when `data` is absent. */
  Task<std::vector<BrokerAccount>> fetchAccounts(const std::string& accessToken);
  /** The account's one-time stream address, or none when the answer holds none. */
  Task<std::optional<std::string>> fetchOtpUrl(const std::string& accountId, const std::string& accessToken);

  /** One authorised REST call: the base, then `path`; answers the JSON body (null when there is none). */
  Task<nlohmann::json> restCall(const std::string& method, const std::string& path, const std::string& accessToken,
                                Headers extraHeaders = {});

 private:
  Task<nlohmann::json> postForm(const std::vector<std::pair<std::string, std::string>>& form);
  static Task<nlohmann::json> sendAndRead(Scheduler* scheduler, HttpTransport* transport, HttpRequest request,
                                          int64_t timeoutMs);

  Scheduler& scheduler_;
  HttpTransport& transport_;
  DerivRestConfig config_;
  int64_t timeoutMs_;
};

}  // namespace quillon
