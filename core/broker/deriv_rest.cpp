/*
 * Builds each HTTPS request for the OAuth token endpoint or the REST API, sends it through one
 * time-bounded path, and turns the outcome into JSON or an Error. Token calls go through postForm
 * with a URL-encoded body and no Authorization header. REST calls go through restCall, which
 * prefixes restBase and adds the app id and bearer headers. fetchAccounts and fetchOtpUrl reshape
 * restCall's JSON through mapResult. sendAndRead is static and takes the scheduler and transport
 * as pointers, so the coroutine never reads through `this` once started.
 */
#include "core/broker/deriv_rest.h"

#include "core/async/combinators.h"
#include "core/util/json_read.h"
#include "core/util/numbers.h"
#include "core/util/url.h"

namespace quillon {
namespace {

// The code is the status as decimal text, and the numeric status is kept so isBrokerClientError
// can test its range: 401 gives code "401" and status 401.
Error brokerApiError(int status, std::string message) {
  Error error = Error::make(std::to_string(status), std::move(message));
  error.status = status;
  return error;
}

// The message of a refused answer. An OAuth refusal carries `error` as text (with
// `error_description`), which gives no message here: the status form stands.
std::string failureMessage(int status, const std::string& body) {
  nlohmann::json parsed = parseJson(body).value_or(nullptr);
  // A message that is absent, empty or not text is skipped and the next source is tried. For
  // example, {"error":{"message":5},"message":["x"]} falls through all three sources to "Deriv API
  // error (500)".
  if (const nlohmann::json* error = objectAt(parsed, "error")) {
    if (auto message = textAt(*error, "message"); message && !message->empty()) return *message;
  }
  if (auto message = textAt(parsed, "message"); message && !message->empty()) return *message;
  // Only the first entry of `errors` is read; a message in a later entry is ignored.
  if (const nlohmann::json* errors = arrayAt(parsed, "errors"); errors != nullptr && !errors->empty()) {
    if (auto message = textAt(errors->front(), "message"); message && !message->empty()) return *message;
  }
  return "Deriv API error (" + std::to_string(status) + ")";
}

// Missing or non-text fields become empty strings, and a non-object item yields an account with an
// empty id, which fetchAccounts then drops. Balance stays unset when absent.
BrokerAccount accountFrom(const nlohmann::json& item) {
  BrokerAccount account;
  account.accountId = textAt(item, "account_id").value_or("");
  account.accountType = textAt(item, "account_type").value_or("");
  account.currency = textAt(item, "currency").value_or("");
  if (const nlohmann::json* balance = memberAt(item, "balance")) account.balance = readNumber(*balance);
  return account;
}

}  // namespace

// An unset status and the network failure's status 0 both give false, as do 5xx statuses.
bool isBrokerClientError(const Error& error) { return error.status && *error.status >= 400 && *error.status <= 499; }

// Works byte by byte, so each byte of a multibyte UTF-8 character is escaped on its own. Escaping
// '.' and '/' keeps an id such as ".." or "a/b" from forming its own path step.
std::string encodePathSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble, then low nibble, in uppercase: '?' (0x3F) becomes "%3F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// timeoutMs bounds each request separately, not a sequence of calls.
DerivRest::DerivRest(Scheduler& scheduler, HttpTransport& transport, DerivRestConfig config, int64_t timeoutMs)
    : scheduler_(scheduler), transport_(transport), config_(std::move(config)), timeoutMs_(timeoutMs) {}

// The order of the pairs is the order of the fields in the body.
Task<nlohmann::json> DerivRest::exchangeCode(const std::string& code, const std::string& codeVerifier) {
  return postForm({{"grant_type", "authorization_code"},
                   {"client_id", config_.clientId},
                   {"code", code},
                   {"redirect_uri", config_.redirectUri},
                   {"code_verifier", codeVerifier}});
}

Task<nlohmann::json> DerivRest::refreshTokens(const std::string& refreshToken) {
  return postForm({{"grant_type", "refresh_token"}, {"client_id", config_.clientId}, {"refresh_token", refreshToken}});
}

Task<nlohmann::json> DerivRest::postForm(const std::vector<std::pair<std::string, std::string>>& form) {
  HttpRequest request;
  request.method = "POST";
  request.url = config_.tokenUrl;
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = formEncode(form);
  return sendAndRead(&scheduler_, &transport_, std::move(request), timeoutMs_);
}

// extraHeaders are appended after the three fixed headers, so a repeated name is sent twice rather
// than replacing the fixed one.
Task<nlohmann::json> DerivRest::restCall(const std::string& method, const std::string& path,
                                         const std::string& accessToken, Headers extraHeaders) {
  HttpRequest request;
  request.method = method;
  request.url = config_.restBase + path;
  request.headers = {{"Deriv-App-ID", config_.clientId},
                     {"Authorization", "Bearer " + accessToken},
                     {"Content-Type", "application/json"}};
  for (auto& header : extraHeaders) request.headers.push_back(std::move(header));
  return sendAndRead(&scheduler_, &transport_, std::move(request), timeoutMs_);
}

Task<std::vector<BrokerAccount>> DerivRest::fetchAccounts(const std::string& accessToken) {
  return mapResult(restCall("GET", "/trading/v1/options/accounts", accessToken),
                   [](const nlohmann::json& answer) -> Result<std::vector<BrokerAccount>> {
                     std::vector<BrokerAccount> accounts;
                     const nlohmann::json* data = arrayAt(answer, "data");
                     // A missing or non-array `data` answers an empty list rather than an error.
                     if (data == nullptr) return accounts;
                     for (const nlohmann::json& item : *data) {
                       BrokerAccount account = accountFrom(item);
                       if (!account.accountId.empty()) accounts.push_back(std::move(account));
                     }
                     return accounts;
                   });
}

Task<std::optional<std::string>> DerivRest::fetchOtpUrl(const std::string& accountId, const std::string& accessToken) {
  // The account id is escaped so that '/', '?' or '#' in it cannot change the path the POST
  // reaches. The request has no body.
  const std::string path = "/trading/v1/options/accounts/" + encodePathSegment(accountId) + "/otp";
  return mapResult(restCall("POST", path, accessToken),
                   [](const nlohmann::json& answer) -> Result<std::optional<std::string>> {
                     const nlohmann::json* data = objectAt(answer, "data");
                     if (data == nullptr) return std::optional<std::string>();
                     // Empty when `data` has no text `url`.
                     return textAt(*data, "url");
                   });
}

Task<nlohmann::json> DerivRest::sendAndRead(Scheduler* scheduler, HttpTransport* transport, HttpRequest request,
                                            int64_t timeoutMs) {
  // The shared token lets the transport abandon its request. It is cancelled after the wait
  // whether the send finished or timed out.
  auto cancel = std::make_shared<HttpCancel>();
  Task<HttpResponse> sending = transport->send(std::move(request), cancel);
  Task<HttpResponse> bounded =
      withTimeout(*scheduler, sending, timeoutMs, Error::make("network_error", "no complete answer in time"));
  auto answered = co_await bounded;
  cancel->cancel();  // abandons a request past its time; does nothing for one that ended
  // A transport failure and a timeout both collapse into one error with status 0; the underlying
  // error text is dropped.
  if (!answered.ok()) {
    Error unreachable = Error::make("network_error", "Could not reach Deriv");
    unreachable.status = 0;
    co_return unreachable;
  }
  const HttpResponse& response = answered.value();
  // Any status outside 2xx, including redirects, is treated as a refusal.
  if (response.status < 200 || response.status > 299) {
    co_return brokerApiError(response.status, failureMessage(response.status, response.body));
  }
  // An empty or non-JSON 2xx body answers null rather than failing.
  co_return parseJson(response.body).value_or(nullptr);
}

}  // namespace quillon
