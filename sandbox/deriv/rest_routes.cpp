// DerivSandbox's HTTP routes: the OAuth endpoints ("/oauth2/auth" with its consent
// page, "/oauth2/token") and the REST API ("GET /trading/v1/options/accounts",
// "POST /trading/v1/options/accounts/{id}/otp"), with the control API's faults for
// paths: injected failures, delayed answers and the offline switch. REST answers and
// errors take the OpenAPI document's shapes ({data, meta}; {errors, meta}). The record
// shows every exchange with its secrets left out.
#include <algorithm>

#include "core/util/boundary.h"
#include "core/util/json_read.h"
#include "core/util/url.h"
#include "sandbox/common/request_guard.h"
#include "sandbox/deriv/consent_page.h"
#include "sandbox/deriv/deriv_sandbox.h"

namespace quillon {
namespace {

// The route constants are compared whole against the request path, so a path such as
// "/oauth2/auth/" matches none of them and falls through to the REST matching below, which answers
// it with a 404.
constexpr const char* kAuthPath = "/oauth2/auth";
constexpr const char* kTokenPath = "/oauth2/token";
constexpr const char* kAccountsPath = "/trading/v1/options/accounts";
// A consent form POST to the auth path is accepted only when the request's media type equals this
// string exactly; any other type gets the 415 page.
constexpr const char* kFormType = "application/x-www-form-urlencoded";

using Headers = std::vector<std::pair<std::string, std::string>>;

// The consent and error pages: never cached, framed, sniffed or given scripts.
const Headers& pageHeaders() {
  // Built once on the first call; the consent and error pages, and the redirects built in
  // fromAuth, copy these headers into their answers.
  static const Headers kHeaders = {
      {"Cache-Control", "no-store"},
      {"X-Frame-Options", "DENY"},
      {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Content-Type-Options", "nosniff"}};
  return kHeaders;
}

// Sent with every token endpoint answer (the OAuth server's replies, the 405 and injected
// failures), so no cache holds a reply that carries a token.
const Headers& tokenHeaders() {
  static const Headers kHeaders = {{"Cache-Control", "no-store"}, {"Pragma", "no-cache"}};
  return kHeaders;
}

// Names matched exactly and case-sensitively; redact() replaces them only when their value is a
// string, and formForRecord() replaces them whatever their value.
bool isSecretName(std::string_view name) {
  return name == "access_token" || name == "refresh_token" || name == "code" || name == "code_verifier" ||
         name == "password" || name == "otp" || name == "token";
}

// Query values of secret names in a URL replaced by "[redacted]".
std::string redactUrl(const std::string& url) {
  // Only a name that starts a query parameter counts. For "?x=1&code=abc&y=2" the result is
  // "?x=1&code=[redacted]&y=2", while "?barcode=1" stays as it is because the character before
  // "code=" is 'r'.
  std::string out = url;
  for (const char* name : {"code=", "otp="}) {
    for (size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + 1)) {
      // A match at position 0 passes this test as well, so a string that begins with "code=" is
      // redacted too.
      if (at > 0 && out[at - 1] != '?' && out[at - 1] != '&') continue;
      const size_t start = at + std::string_view(name).size();
      // With no later '&', find gives npos and the value runs to the end of the string.
      const size_t end = std::min(out.find('&', start), out.size());
      out.replace(start, end - start, "[redacted]");
    }
  }
  return out;
}

// Walks the JSON tree. Arrays are redacted item by item, objects member by member, and scalars are
// returned unchanged. A secret-named member that is not a string is searched further instead of
// being replaced.
nlohmann::json redact(const nlohmann::json& value) {
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(redact(item));
    return out;
  }
  if (!value.is_object()) return value;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, member] : value.items()) {
    if (isSecretName(name) && member.is_string()) {
      out[name] = "[redacted]";
    } else if (name == "url" && member.is_string()) {
      // A string "url" member keeps its shape, and only its secret query values are replaced. This
      // is how the OTP answer's url reaches the record.
      out[name] = redactUrl(member.get_ref<const std::string&>());
    } else {
      out[name] = redact(member);
    }
  }
  return out;
}

// A body that is not valid UTF-8 records as an empty object. A pair whose name or value is not
// valid UTF-8 is dropped. A repeated name keeps the value decoded last, because each assignment
// overwrites the one before.
nlohmann::json formForRecord(const std::string& bytes) {
  nlohmann::json out = nlohmann::json::object();
  if (!standin::validUtf8(bytes)) return out;
  for (const auto& [name, value] : formDecode(bytes)) {
    if (standin::validUtf8(name) && standin::validUtf8(value)) out[name] = isSecretName(name) ? "[redacted]" : value;
  }
  return out;
}

nlohmann::json meta(const std::string& path, const std::string& method) {
  // The timing member is always 0.
  return {{"endpoint", path}, {"method", method}, {"timing", 0}};
}

}  // namespace

void DerivSandbox::onHttp(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
  standin::guardedHandler("[derivSandbox]", message, [&] {
    auto* sandbox = static_cast<DerivSandbox*>(self);
    // The offline switch is checked before anything is recorded or any fault is taken, so requests
    // made while offline leave no record and use up no injected failure.
    if (sandbox->offline_) {
      // As a dead network: the connection ends without a byte of answer.
      GIOStream* stream = soup_server_message_steal_connection(message);
      g_io_stream_close(stream, nullptr, nullptr);
      g_object_unref(stream);
      return;
    }
    const std::string method = soup_server_message_get_method(message);
    const std::string route = path;
    const std::string bytes = standin::requestBytes(message);
    // An empty body records "form" as null, so no form and an undecodable form can be told apart.
    sandbox->recorder_.record(
        "in", "http", {{"method", method}, {"path", route}, {"form", bytes.empty() ? nullptr : formForRecord(bytes)}});
    // Routing runs at once, so the recorded answer and any state it changes exist before a delay
    // starts. Only the writing of the answer waits.
    HttpAnswer answer = sandbox->routeHttp(message, method, route);
    sandbox->recorder_.record("out", "http", answer.recorded);
    const int64_t delay = sandbox->faults_.delayFor(route);
    if (delay > 0) {
      sandbox->holdAnswer(message, std::move(answer), delay);
    } else {
      sandbox->writeAnswer(message, answer);
    }
  });
}

DerivSandbox::HttpAnswer DerivSandbox::routeHttp(SoupServerMessage* message, const std::string& method,
                                                 const std::string& path) {
  // The record gets a redacted copy of the body, and the client gets it unredacted.
  auto jsonAnswer = [&](int status, const nlohmann::json& body, Headers headers = {}) {
    HttpAnswer answer{status, "application/json", dumpJson(body), std::move(headers), {}};
    answer.recorded = {{"status", status}, {"path", path}, {"body", redact(body)}};
    return answer;
  };
  // Builds the REST error shape {errors: [{status, code, message, field?}], meta}; "field" is
  // added only when one is given.
  auto restError = [&](int status, const std::string& code, const std::string& text, const std::string& field = "") {
    nlohmann::json error = {{"status", status}, {"code", code}, {"message", text}};
    if (!field.empty()) error["field"] = field;
    return jsonAnswer(status, {{"errors", {error}}, {"meta", meta(path, method)}});
  };
  // A Page becomes an HTML answer with the page headers. A Redirect becomes a bodiless 302 whose
  // Location is kept in full for the client but recorded through redactUrl, since it can carry the
  // authorization code.
  auto fromAuth = [&](const OAuthServer::AuthAnswer& outcome) {
    HttpAnswer answer;
    if (const auto* page = std::get_if<OAuthServer::Page>(&outcome)) {
      answer = HttpAnswer{page->status, "text/html; charset=utf-8", page->html, pageHeaders(), {}};
      answer.recorded = {{"status", page->status}, {"path", path}};
    } else {
      const auto& redirect = std::get<OAuthServer::Redirect>(outcome);
      Headers headers = pageHeaders();
      headers.emplace_back("Location", redirect.location);
      answer = HttpAnswer{SOUP_STATUS_FOUND, "text/plain", "", headers, {}};
      answer.recorded = {{"status", SOUP_STATUS_FOUND}, {"path", path}, {"location", redactUrl(redirect.location)}};
    }
    return answer;
  };
  const std::string mediaType = standin::requestMediaType(message);

  // An injected failure for this path is taken before any method, media-type or credential check,
  // so it answers whatever the request was. Its shape follows the endpoint (OAuth error JSON, HTML
  // page or REST error), and an empty code or message falls back to that endpoint's default text.
  if (auto failure = faults_.take(path)) {
    if (path == kTokenPath) {
      return jsonAnswer(failure->status,
                        {{"error", failure->code.empty() ? "server_error" : failure->code},
                         {"error_description",
                          failure->message.empty() ? "The server could not handle the request." : failure->message}},
                        tokenHeaders());
    }
    if (path == kAuthPath) {
      return fromAuth(OAuthServer::Page{
          failure->status, errorPageHtml("Deriv is unavailable",
                                         failure->message.empty() ? "Please try again later." : failure->message)});
    }
    return restError(
        failure->status, failure->code.empty() ? "InternalServerError" : failure->code,
        failure->message.empty() ? "Sorry, an error occurred while processing your request." : failure->message);
  }

  if (path == kAuthPath) {
    if (method == "GET") {
      // A GET without a query passes an empty string, never a null pointer, to authorize.
      const char* query = g_uri_get_query(soup_server_message_get_uri(message));
      return fromAuth(oauth_.authorize(query != nullptr ? query : ""));
    }
    if (method != "POST") return fromAuth(OAuthServer::Page{405, errorPageHtml("Invalid request", "Use GET or POST.")});
    if (mediaType != kFormType) {
      return fromAuth(OAuthServer::Page{415, errorPageHtml("Invalid request", "The form must be form-encoded.")});
    }
    return fromAuth(oauth_.decide(standin::requestBytes(message)));
  }
  if (path == kTokenPath) {
    if (method != "POST") {
      return jsonAnswer(405, {{"error", "invalid_request"}, {"error_description", "Use POST."}}, tokenHeaders());
    }
    // The media type is passed on unchecked, leaving the OAuth server to judge the token request's
    // form.
    OAuthServer::Reply reply = oauth_.token(mediaType, standin::requestBytes(message));
    return jsonAnswer(reply.status, reply.body, tokenHeaders());
  }

  // The REST API: the route first, then who is asking.
  const std::string prefix = std::string(kAccountsPath) + "/";
  const std::string suffix = "/otp";
  std::optional<std::string> accountSegment;
  if (path != kAccountsPath) {
    const bool otpShape = path.size() > prefix.size() + suffix.size() && path.rfind(prefix, 0) == 0 &&
                          path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    const std::string segment =
        otpShape ? path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()) : std::string();
    if (!otpShape || segment.find('/') != std::string::npos) {
      return restError(404, "BadInputRequest", "No such endpoint.");
    }
    accountSegment = segment;
  }
  // The account list answers only GET and the OTP route only POST. This check comes before the
  // bearer check, so a wrong method is refused without looking at credentials.
  if (method != (accountSegment ? "POST" : "GET")) {
    return restError(405, "BadInputRequest", "Method not allowed.");
  }
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  // Either header may be absent, in which case the call receives a null pointer for it.
  auto caller = oauth_.bearer(soup_message_headers_get_one(headers, "Deriv-App-ID"),
                              soup_message_headers_get_one(headers, "Authorization"));
  if (const auto* refusal = std::get_if<OAuthServer::Refusal>(&caller)) {
    return restError(refusal->status, refusal->code, refusal->message, refusal->field);
  }
  const std::string& login = std::get<std::string>(caller);
  return accountSegment ? restOtp(login, *accountSegment, path) : restAccounts(login, path);
}

// Lists the accounts of the login in the order it holds them and skips ids the desk does not know.
// An unknown login gets 200 with an empty list. The body is recorded without redaction.
DerivSandbox::HttpAnswer DerivSandbox::restAccounts(const std::string& login, const std::string& path) {
  nlohmann::json data = nlohmann::json::array();
  if (const OAuthServer::Login* holder = oauth_.login(login)) {
    for (const std::string& id : holder->accounts) {
      const TradingDesk::Account* account = desk_.account(id);
      if (account == nullptr) continue;
      data.push_back({{"account_id", account->loginid},
                      {"balance", account->balance},
                      {"currency", account->currency},
                      {"group", "row"},
                      {"status", "active"},
                      {"account_type", account->isVirtual ? "demo" : "real"}});
    }
  }
  const nlohmann::json body = {{"data", data}, {"meta", meta(path, "GET")}};
  return HttpAnswer{200, "application/json", dumpJson(body), {}, {{"status", 200}, {"path", path}, {"body", body}}};
}

DerivSandbox::HttpAnswer DerivSandbox::restOtp(const std::string& login, const std::string& accountSegment,
                                               const std::string& path) {
  auto answer = [&](int status, const nlohmann::json& body) {
    return HttpAnswer{
        status, "application/json", dumpJson(body), {}, {{"status", status}, {"path", path}, {"body", redact(body)}}};
  };
  // The id is one path segment, taken as written (percent-escapes decoded) and matched whole.
  auto accountId = decodeUriComponent(accountSegment);
  const OAuthServer::Login* holder = oauth_.login(login);
  // Ownership is checked before the desk lookup, so another login's existing account gets the same
  // AccountNotFound as an account that does not exist.
  const bool owned =
      accountId && holder != nullptr &&
      std::find(holder->accounts.begin(), holder->accounts.end(), accountId.value()) != holder->accounts.end();
  const TradingDesk::Account* account = owned ? desk_.account(accountId.value()) : nullptr;
  if (account == nullptr) {
    return answer(
        404,
        {{"errors",
          {{{"status", 404}, {"code", "AccountNotFound"}, {"message", "Account not found."}, {"field", "accountId"}}}},
         {"meta", meta(path, "POST")}});
  }
  // When no URL can be minted, the answer is a 500.
  auto url = mintOtpUrl(*account);
  if (!url) {
    return answer(500, {{"errors", {{{"status", 500}, {"code", "InternalServerError"}, {"message", "Try again."}}}},
                        {"meta", meta(path, "POST")}});
  }
  // The url carries its secret in the query, so the record's redact() passes it through redactUrl.
  return answer(200, {{"data", {{"url", *url}}}, {"meta", meta(path, "POST")}});
}

void DerivSandbox::writeAnswer(SoupServerMessage* message, const HttpAnswer& answer) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  // Headers are replaced, not appended, so a name listed twice keeps its last value.
  for (const auto& [name, value] : answer.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  soup_server_message_set_status(message, answer.status, nullptr);
  // SOUP_MEMORY_COPY makes libsoup copy the body, so the answer may be destroyed once this
  // returns.
  soup_server_message_set_response(message, answer.type.c_str(), SOUP_MEMORY_COPY, answer.body.data(),
                                   answer.body.size());
}

// Parks an answer for delayMs. The reference keeps the message alive while it is held, and the
// "finished" handler sets the held entry's gone flag if the exchange ends early, for instance when
// the client hangs up. Pausing keeps libsoup from completing the message until releaseHeld
// unpauses it.
void DerivSandbox::holdAnswer(SoupServerMessage* message, HttpAnswer answer, int64_t delayMs) {
  const uint64_t id = nextHeld_++;
  auto held = std::make_unique<HeldAnswer>();
  held->message = static_cast<SoupServerMessage*>(g_object_ref(message));
  held->answer = std::move(answer);
  held->finishedHandler = g_signal_connect(
      message, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer gone) { *static_cast<bool*>(gone) = true; }),
      &held->gone);
  soup_server_message_pause(message);
  // The timer captures only the id, so if the entry has already been released, releaseHeld finds
  // nothing and returns.
  held->timer = scheduler_.after(delayMs, [this, id] { releaseHeld(id, true); });
  held_[id] = std::move(held);
}

// The entry leaves held_ before anything else is done, so a second release of the same id does
// nothing. answer=true writes the parked answer, and answer=false cancels the timer and answers
// 503 instead.
void DerivSandbox::releaseHeld(uint64_t id, bool answer) {
  auto found = held_.find(id);
  if (found == held_.end()) return;
  std::unique_ptr<HeldAnswer> held = std::move(found->second);
  held_.erase(found);
  if (answer) {
    // The timer is not cancelled here, because it is the one running this call.
    held->timer.detach();  // it is running this very call
  } else {
    held->timer.cancel();
  }
  // The handler is disconnected before the entry is freed at the end, so the signal can never
  // write to a flag that is gone.
  g_signal_handler_disconnect(held->message, held->finishedHandler);
  // When the exchange has already finished, nothing is written or unpaused; the reference is still
  // dropped.
  if (!held->gone) {
    if (answer) {
      writeAnswer(held->message, held->answer);
    } else {
      soup_server_message_set_status(held->message, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
    }
    soup_server_message_unpause(held->message);
  }
  g_object_unref(held->message);
}

}  // namespace quillon
