/*
 * Sends the app's calls to the service over an HttpTransport. request builds a JSON call and adds
 * the bearer token when asked and when one is held. upload builds a multipart form that carries
 * the token whenever one is held. Both go through sendAndRead, which bounds the wait, cancels what
 * is left and turns any non-2xx answer into an Error with its status, code and message. The token
 * lives in memory with a generation counter; setToken and clearToken also update the store when
 * one was given, and loadToken applies the stored token only if no change happened during the
 * read. The remaining methods map one endpoint each to a path and a body.
 */
#include "core/service/service_client.h"

#include "core/async/combinators.h"
#include "core/util/crypto.h"
#include "core/util/json_read.h"
#include "core/util/numbers.h"
#include "core/util/url.h"

namespace quillon {
namespace {

// The key under which the token store keeps the token.
constexpr const char* kTokenKey = "quillon_jwt";

// Status 0 marks a call that got no answer at all.
Error serviceError(std::string message, std::string code, int status, nlohmann::json data) {
  Error error = Error::make(std::move(code), std::move(message));
  error.status = status;
  error.data = std::move(data);
  return error;
}

// A part name or file name inside a quoted Content-Disposition parameter. Browsers
// encode these three characters as percent escapes (the HTML form-data encoding), so
// a name can neither end the quoted text nor start a header line of its own.
std::string dispositionText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Example: the name a"b becomes a%22b; every other character, % included, passes unchanged.
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// A part's content type is a header value of its own: one with a line break in it is
// not a type at all.
std::string partContentType(const std::optional<std::string>& type) {
  // An absent, empty or multi-line type falls back to the generic binary type.
  if (!type || type->empty() || type->find_first_of("\r\n") != std::string::npos) return "application/octet-stream";
  return *type;
}

}  // namespace

ServiceClient::ServiceClient(Scheduler& scheduler, HttpTransport& transport, std::string baseUrl, TokenStore* tokens,
                             int64_t timeoutMs)
    : scheduler_(scheduler),
      transport_(transport),
      baseUrl_(std::move(baseUrl)),
      tokens_(tokens),
      timeoutMs_(timeoutMs) {}

// The JSON content type is sent even when there is no body, as on a GET.
Task<nlohmann::json> ServiceClient::request(const std::string& path, Options options) {
  HttpRequest request;
  request.method = options.method;
  request.url = baseUrl_ + path;
  request.headers.emplace_back("Content-Type", "application/json");
  // Without a token held, an authorised call goes out with no Authorization header.
  if (options.authorised && token_) request.headers.emplace_back("Authorization", "Bearer " + *token_);
  if (options.body) request.body = dumpJson(*options.body);
  return send(std::move(request), true);
}

Task<nlohmann::json> ServiceClient::upload(const std::string& path, const std::vector<FormField>& form) {
  HttpRequest request;
  request.method = "POST";
  request.url = baseUrl_ + path;
  if (token_) request.headers.emplace_back("Authorization", "Bearer " + *token_);
  // The boundary is "quillon-" followed by 24 hex digits from 12 random bytes, new for each
  // upload.
  const std::string boundary = "quillon-" + hexEncode(secureRandomBytes(12).value());
  std::string body;
  for (const FormField& field : form) {
    // Each part is a delimiter line, a disposition header, an optional filename with its content
    // type, a blank line, the raw value and CRLF.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + dispositionText(field.name) + "\"";
    if (field.filename) {
      body += "; filename=\"" + dispositionText(*field.filename) +
              "\"\r\nContent-Type: " + partContentType(field.contentType);
    }
    body += "\r\n\r\n" + field.value + "\r\n";
  }
  // The closing delimiter ends with "--".
  body += "--" + boundary + "--\r\n";
  request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  request.body = std::move(body);
  // false: an upload's error keeps no response body in its data.
  return send(std::move(request), false);
}

Task<nlohmann::json> ServiceClient::send(HttpRequest request, bool keepData) {
  return sendAndRead(&scheduler_, &transport_, std::move(request), timeoutMs_, keepData);
}

// Static, so the coroutine holds no pointer to the client; the scheduler and transport must
// outlive the call.
Task<nlohmann::json> ServiceClient::sendAndRead(Scheduler* scheduler, HttpTransport* transport, HttpRequest request,
                                                int64_t timeoutMs, bool keepData) {
  auto cancel = std::make_shared<HttpCancel>();
  Task<HttpResponse> sending = transport->send(std::move(request), cancel);
  Task<HttpResponse> bounded =
      withTimeout(*scheduler, sending, timeoutMs, Error::make("network_error", "no complete answer in time"));
  auto answered = co_await bounded;
  // A request past its time is abandoned; for one that ended this does nothing.
  cancel->cancel();
  // A transport error and a timeout give the same network_error; the underlying error is not kept.
  if (!answered.ok()) co_return serviceError("Could not reach the Quillon server", "network_error", 0, nullptr);
  const HttpResponse& response = answered.value();
  nlohmann::json body = parseJson(response.body).value_or(nullptr);  // a body that does not parse counts as none
  // Example: 429 with {"error":{"code":"slow_down","message":"Try later"}} gives the message "Try
  // later" and the code "slow_down"; a 500 without an error object gives "Request failed (500)"
  // and an empty code.
  if (response.status < 200 || response.status > 299) {
    std::string message = "Request failed (" + std::to_string(response.status) + ")";
    std::string code;
    if (const nlohmann::json* error = objectAt(body, "error")) {
      message = textAt(*error, "message").value_or(message);
      code = textAt(*error, "code").value_or("");
    }
    co_return serviceError(message, code, response.status, keepData ? body : nlohmann::json());
  }
  // A 2xx answer whose body does not parse succeeds with null.
  co_return body;
}

void ServiceClient::useToken(std::optional<std::string> token) {
  token_ = std::move(token);
  // The generation tells a pending loadToken that the token changed during its read.
  ++tokenGeneration_;
}

Task<Unit> ServiceClient::setToken(const std::string& token) {
  // The memory token changes at once; the returned task is the store's write.
  useToken(token);
  if (tokens_ == nullptr) return readyTask(Unit{});
  return tokens_->write(kTokenKey, token);
}

Task<Unit> ServiceClient::clearToken() {
  useToken(std::nullopt);
  if (tokens_ == nullptr) return readyTask(Unit{});
  return tokens_->erase(kTokenKey);
}

Task<std::optional<std::string>> ServiceClient::loadToken() {
  // Without a store, the answer is the in-memory token.
  if (tokens_ == nullptr) return readyTask(token_);
  return loadTokenTask(weak_.weak(), tokens_, tokenGeneration_);
}

Task<std::optional<std::string>> ServiceClient::loadTokenTask(WeakRef<ServiceClient> self, TokenStore* tokens,
                                                              uint64_t generation) {
  Task<std::optional<std::string>> reading = tokens->read(kTokenKey);
  auto stored = co_await reading;
  // A failed read counts as no token stored.
  std::optional<std::string> token = stored.ok() ? stored.value() : std::nullopt;
  // The client is gone: the stored value is returned without being applied.
  if (!self) co_return token;
  // A sign-in or sign-out during the read knows better than the store did.
  if (self->tokenGeneration_ != generation) co_return self->token_;
  // This moves the generation too, so a second overlapping load that started earlier returns this
  // token.
  self->useToken(token);
  co_return token;
}

Task<nlohmann::json> ServiceClient::post(const std::string& path, nlohmann::json body, bool authorised) {
  // post always sends a JSON body by POST; the flag says whether the token goes with it.
  return request(path, Options{"POST", std::move(body), authorised});
}

Task<nlohmann::json> ServiceClient::registerAccount(const std::string& email, const std::string& firstName,
                                                    const std::string& lastName, const std::string& password) {
  // Registration, login and the password-reset calls go without a token.
  return post("/auth/register",
              {{"email", email}, {"first_name", firstName}, {"last_name", lastName}, {"password", password}}, false);
}

Task<nlohmann::json> ServiceClient::login(const std::string& email, const std::string& password) {
  return post("/auth/login", {{"email", email}, {"password", password}}, false);
}

Task<nlohmann::json> ServiceClient::forgotPassword(const std::string& email) {
  return post("/auth/forgot_password", {{"email", email}}, false);
}

Task<nlohmann::json> ServiceClient::verifyResetCode(const std::string& email, const std::string& code) {
  return post("/auth/verify_reset_code", {{"email", email}, {"code", code}}, false);
}

Task<nlohmann::json> ServiceClient::resetPassword(const std::string& resetToken, const std::string& password) {
  return post("/auth/reset_password", {{"reset_token", resetToken}, {"password", password}}, false);
}

Task<nlohmann::json> ServiceClient::accountStatus(const std::string& fingerprint, const std::string& platform,
                                                  const std::string& label) {
  return post("/account/status", {{"fingerprint", fingerprint}, {"platform", platform}, {"label", label}});
}

Task<double> ServiceClient::metaVersion() {
  Task<nlohmann::json> asked = request("/meta/version", Options{"GET", std::nullopt, false});
  TaskSource<double> result;
  asked.then([result](const Result<nlohmann::json>& answer) {
    if (!answer.ok()) {
      result.complete(answer.error());
      return;
    }
    const nlohmann::json* version = memberAt(answer.value(), "config_version");
    // The version is read with readNumber; it is 0 when the member is absent or not readable as a
    // number.
    result.complete(version != nullptr ? readNumber(*version).value_or(0) : 0);
  });
  return result.task();
}

Task<nlohmann::json> ServiceClient::presenceBeat(const std::string& fingerprint, const std::string& state,
                                                 const std::optional<nlohmann::json>& deriv) {
  nlohmann::json body = {{"fingerprint", fingerprint}, {"state", state}};
  // The deriv member is left out when absent or null.
  if (deriv && !deriv->is_null()) body["deriv"] = *deriv;
  return post("/presence/beat", body);
}

Task<nlohmann::json> ServiceClient::presenceBye(const std::string& fingerprint) {
  return post("/presence/bye", {{"fingerprint", fingerprint}});
}

Task<nlohmann::json> ServiceClient::dashboardFavoriteSymbol(const std::string& symbol) {
  return post("/dashboard/favorite_symbol", {{"symbol", symbol}});
}

Task<nlohmann::json> ServiceClient::broadcastDismiss(const nlohmann::json& broadcastId) {
  return post("/broadcasts/dismiss", {{"broadcast_id", broadcastId}});
}

Task<nlohmann::json> ServiceClient::telemetryLog(const std::string& event, const nlohmann::json& details) {
  // A text detail goes as it is; any other JSON goes as its dumped text.
  return post("/telemetry", {{"event", event}, {"details", asText(details).value_or(dumpJson(details))}});
}

Task<nlohmann::json> ServiceClient::health() { return request("/health", Options{"GET", std::nullopt, false}); }

Task<nlohmann::json> ServiceClient::derivSync(const std::string& loginid, double realBalance,
                                              const std::string& realCurrency, std::optional<double> demoBalance) {
  return post("/deriv/sync", {{"loginid", loginid},
                              {"real_balance", realBalance},
                              {"real_currency", realCurrency},
                              {"demo_balance", demoBalance ? nlohmann::json(*demoBalance) : nlohmann::json(nullptr)}});
}

Task<nlohmann::json> ServiceClient::derivDisconnect() {
  return request("/deriv/disconnect", Options{"POST", std::nullopt, true});
}

Task<nlohmann::json> ServiceClient::getSessionLog(int limit) {
  return request("/session/log?limit=" + std::to_string(limit));
}

Task<nlohmann::json> ServiceClient::sessionLog(const std::string& symbol, const nlohmann::json& trades,
                                               const nlohmann::json& result, const std::string& botSku, bool simulated,
                                               const nlohmann::json& signalEventId) {
  nlohmann::json body = {{"symbol", symbol}, {"trades", trades}, {"result", result}};
  if (!botSku.empty()) body["bot_sku"] = botSku;
  if (simulated) body["simulated"] = true;
  // The id is left out when null or when its text is empty. Example: 42 is kept, "" is dropped.
  const bool emptyId = signalEventId.is_null() || asText(signalEventId) == std::string();
  if (!emptyId) body["signal_event_id"] = signalEventId;
  return post("/session/log", body);
}

Task<nlohmann::json> ServiceClient::simSettle(const std::string& wallet, const nlohmann::json& results) {
  return post("/sim/settle", {{"wallet", wallet}, {"results", results}});
}

Task<nlohmann::json> ServiceClient::demoTriggerGet() { return request("/demo/trigger"); }

Task<nlohmann::json> ServiceClient::demoTriggerConsume(const nlohmann::json& triggerId) {
  return post("/demo/trigger/consume", {{"trigger_id", triggerId}});
}

Task<nlohmann::json> ServiceClient::botsManifest() { return request("/bots/manifest"); }

Task<nlohmann::json> ServiceClient::botsConfig(const std::string& sku) { return post("/bots/config", {{"sku", sku}}); }

Task<nlohmann::json> ServiceClient::botEvent(const std::string& text) { return post("/bot/event", {{"text", text}}); }

Task<nlohmann::json> ServiceClient::vedodEzoSignalLookup(const std::string& symbol, const std::string& direction,
                                                         int64_t triggerEpoch) {
  // All three query values are URI-encoded.
  return request("/vedodezo/signal-lookup?symbol=" + encodeUriComponent(symbol) + "&direction=" +
                 encodeUriComponent(direction) + "&trigger_epoch=" + encodeUriComponent(std::to_string(triggerEpoch)));
}

Task<nlohmann::json> ServiceClient::vedodEzoTrackRecord(int page, const std::string& sort, int perPage) {
  std::vector<std::string> query;
  // Values at their defaults (page 1, sort "desc", 25 per page) are left out. Example: page 2 with
  // the rest at default gives "/vedodezo/track-record?page=2".
  if (page > 1) query.push_back("page=" + std::to_string(page));
  if (sort != "desc") query.push_back("sort=" + encodeUriComponent(sort));
  if (perPage != 25) query.push_back("per_page=" + std::to_string(perPage));
  std::string path = "/vedodezo/track-record";
  // The first parameter takes "?", and each later one "&".
  for (size_t i = 0; i < query.size(); ++i) path += (i == 0 ? "?" : "&") + query[i];
  return request(path);
}

Task<nlohmann::json> ServiceClient::telegramSignalSubscribe(const std::string& botSku) {
  return post("/telegram/subscribe", {{"bot_sku", botSku}});
}

Task<nlohmann::json> ServiceClient::telegramSignalSubscriptions() { return request("/telegram/subscriptions"); }

Task<nlohmann::json> ServiceClient::telegramInvite() {
  return request("/telegram/invite", Options{"POST", std::nullopt, true});
}

Task<nlohmann::json> ServiceClient::statsPublic() { return request("/stats/public"); }

Task<nlohmann::json> ServiceClient::supportSend(const nlohmann::json& conversationId, const std::string& body,
                                                const std::optional<nlohmann::json>& replyToMessageId) {
  nlohmann::json payload = {{"conversation_id", conversationId}, {"body", body}};
  if (replyToMessageId && !replyToMessageId->is_null()) payload["reply_to_message_id"] = *replyToMessageId;
  return post("/support/send", payload);
}

Task<nlohmann::json> ServiceClient::supportPoll() { return request("/support/poll"); }

Task<nlohmann::json> ServiceClient::supportMarkRead(const nlohmann::json& conversationId) {
  return post("/support/mark_read", {{"conversation_id", conversationId}});
}

Task<nlohmann::json> ServiceClient::supportConversations() { return request("/support/conversations"); }

Task<nlohmann::json> ServiceClient::supportConversationCreate(const std::string& title) {
  return post("/support/conversations/create", {{"title", title}});
}

Task<nlohmann::json> ServiceClient::supportConversationRename(const nlohmann::json& id, const std::string& title) {
  return post("/support/conversations/rename", {{"id", id}, {"title", title}});
}

Task<nlohmann::json> ServiceClient::metaContacts() {
  return request("/meta/contacts", Options{"GET", std::nullopt, false});
}

Task<nlohmann::json> ServiceClient::metaDetectCountry() {
  return request("/meta/detect_country", Options{"GET", std::nullopt, false});
}

Task<nlohmann::json> ServiceClient::documentsGet(const std::string& key) { return request("/documents?key=" + key); }

Task<nlohmann::json> ServiceClient::documentsAccept(const nlohmann::json& version) {
  return post("/documents/accept", {{"version", version}});
}

Task<nlohmann::json> ServiceClient::updatesCheck(const std::string& currentVersion, const std::string& platform) {
  return request("/updates/check?current_version=" + encodeUriComponent(currentVersion) +
                 "&platform=" + encodeUriComponent(platform));
}

// Both review reads use request's default options.
Task<nlohmann::json> ServiceClient::reviews() { return request("/reviews"); }

Task<nlohmann::json> ServiceClient::reviewMine() { return request("/reviews/mine"); }

Task<nlohmann::json> ServiceClient::reviewSubmit(double rating, const std::string& body,
                                                 const std::optional<FormField>& image) {
  // The rating is written by shortestNumber, so 4.0 goes as "4".
  std::vector<FormField> form = {{"rating", shortestNumber(rating), std::nullopt, std::nullopt},
                                 {"body", body, std::nullopt, std::nullopt}};
  if (image) {
    FormField file = *image;
    // The part is named "image" whatever name it came with; its filename and content type are
    // kept.
    file.name = "image";
    form.push_back(file);
  }
  return upload("/reviews/submit", form);
}

Task<nlohmann::json> ServiceClient::admin(const std::string& method, const std::string& path,
                                          std::optional<nlohmann::json> body) {
  // Every admin call carries the token and lives under "/admin".
  return request("/admin" + path, Options{method, std::move(body), true});
}

Task<nlohmann::json> ServiceClient::adminUsers(const std::optional<std::string>& search, int page) {
  std::string path = "/users";
  std::string separator = "?";
  // Search is sent only when non-empty, and it is encoded. Example: "ada" on page 2 gives
  // "/users?search=ada&page=2" before the "/admin" prefix.
  if (search && !search->empty()) {
    path += separator + "search=" + encodeUriComponent(*search);
    separator = "&";
  }
  if (page > 1) path += separator + "page=" + std::to_string(page);
  return admin("GET", path);
}

Task<nlohmann::json> ServiceClient::adminUserDelete(const nlohmann::json& userId) {
  // The confirmation word goes with every delete.
  return admin("POST", "/users/delete", nlohmann::json{{"user_id", userId}, {"confirm", "DELETE"}});
}

}  // namespace quillon
