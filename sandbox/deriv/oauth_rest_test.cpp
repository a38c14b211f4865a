// The Deriv stand-in's OAuth and REST side over real HTTP on loopback, on the virtual
// clock: the consent page and its escaping, the PKCE code exchange and its refusals
// (reused or expired code, wrong verifier, redirect or client), refresh rotation, the
// REST API's refusals in their documented order, OTP addresses by account kind, and
// faults and delays by path. Every REST answer is checked against the official
// OpenAPI document.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/testing/standin_process.h"
#include "core/util/base64.h"
#include "core/util/crypto.h"
#include "core/util/json_read.h"
#include "core/util/url.h"
#include "sandbox/deriv/deriv_sandbox.h"
#include "sandbox/deriv/local_client.h"
#include "sandbox/deriv/openapi_subset.h"

namespace quillon {
namespace {

using testing::runUntil;

// Registered in SetUp, together with "other-app" on the same redirect; also sent as the
// Deriv-App-ID header.
constexpr const char* kClient = "quillon-test";
// Never visited: send does not follow redirects, and only the Location header is read.
constexpr const char* kRedirect = "http://127.0.0.1:9/deriv/callback";
// SetUp installs this in place of the generated password, so the consent page can be filled in.
constexpr const char* kPassword = "test-pass";

// status stays 0 and the other fields stay empty when the connection ended without an answer; json
// is null when the body is not JSON.
struct Answer {
  int status = 0;
  std::string location;
  std::string text;
  nlohmann::json json;
};

// S256 PKCE: the challenge is the base64url form of the SHA-256 of the verifier's text. value()
// assumes the random source succeeds.
struct Pkce {
  std::string verifier, challenge;
  Pkce() {
    verifier = base64UrlEncode(secureRandomBytes(32).value());
    challenge = base64UrlEncode(sha256(verifier));
  }
};

// Takes everything after the first '?'; an address without one gives no fields, so member then
// answers "".
FormFields queryOf(const std::string& location) {
  const size_t mark = location.find('?');
  return mark == std::string::npos ? FormFields{} : formDecode(location.substr(mark + 1));
}

// The first field of that name; an absent field and an empty one both give "".
std::string member(const FormFields& fields, const std::string& name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return "";
}

class OAuthRestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = soup_server_new(nullptr, nullptr);
    sandbox_.emplace(server_, recorder_, scheduler_);
    GError* error = nullptr;
    // Port 0 lets the system pick a free port; base_ is read from the first URI the server
    // reports.
    ASSERT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
    GSList* uris = soup_server_get_uris(server_);
    base_ = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // Set before anything mints OTP addresses, which carry this host and port.
    sandbox_->setBaseUrl(base_);
    sandbox_->oauth().setPassword(kPassword);
    session_ = soup_session_new();
    ASSERT_EQ(control("oauth/client", {{"client_id", kClient}, {"redirect_uri", kRedirect}}).first, 200);
    // A second client on the same redirect, so the "other client" cases fail on the code's client
    // binding and not on the address.
    ASSERT_EQ(control("oauth/client", {{"client_id", "other-app"}, {"redirect_uri", kRedirect}}).first, 200);
  }
  void TearDown() override {
    // The session goes first, and the sandbox is destroyed before the server it was built on.
    g_object_unref(session_);
    sandbox_.reset();
    g_object_unref(server_);
  }

  std::pair<int, nlohmann::json> control(const std::string& action, const nlohmann::json& body) {
    // Calls the control handler directly, without HTTP.
    return sandbox_->control(action, body);
  }

  /** One HTTP exchange, redirects not followed; status 0 when the connection ended unanswered. */
  Answer send(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& type = "application/x-www-form-urlencoded",
              const std::vector<std::pair<std::string, std::string>>& headers = {}, bool advanceClock = false) {
    SoupMessage* message = soup_message_new(method.c_str(), (base_ + path).c_str());
    // Redirects are kept unfollowed so tests can read the 302 status and its Location.
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    if (!body.empty()) {
      GBytes* payload = g_bytes_new(body.data(), body.size());
      soup_message_set_request_body_from_bytes(message, type.c_str(), payload);
      g_bytes_unref(payload);
    }
    for (const auto& [name, value] : headers) {
      soup_message_headers_replace(soup_message_get_request_headers(message), name.c_str(), value.c_str());
    }
    // Lives on this stack frame; the runUntil below waits for the callback to set done.
    struct Pending {
      GBytes* bytes = nullptr;
      bool done = false;
    } pending;
    soup_session_send_and_read_async(
        session_, message, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* into = static_cast<Pending*>(data);
          // A transport failure leaves bytes null, which shows up as status 0.
          into->bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
          into->done = true;
        },
        &pending);
    if (advanceClock) {
      // Runs the loop for 50 ms with a predicate that never holds, so the request reaches the
      // server and is held by its delay; only then is the virtual clock moved by advanceMs_.
      runUntil([] { return false; }, 50);  // the request is in and held
      EXPECT_FALSE(pending.done) << "answered before its delay";
      scheduler_.advance(advanceMs_);
    }
    EXPECT_TRUE(runUntil([&] { return pending.done; }, 5'000));
    Answer answer;
    if (pending.bytes != nullptr) {
      answer.status = static_cast<int>(soup_message_get_status(message));
      const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
      answer.location = location != nullptr ? location : "";
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(pending.bytes, &size));
      answer.text.assign(data != nullptr ? data : "", size);
      // A body that is not JSON, such as the consent page, leaves json null.
      answer.json = parseJson(answer.text).value_or(nlohmann::json());
      g_bytes_unref(pending.bytes);
    }
    g_object_unref(message);
    return answer;
  }

  std::string authPath(const Pkce& pkce, FormFields overrides = {}) {
    FormFields fields = {{"response_type", "code"},
                         {"client_id", kClient},
                         {"redirect_uri", kRedirect},
                         {"scope", "trade"},
                         {"state", "st-1"},
                         {"code_challenge", pkce.challenge},
                         {"code_challenge_method", "S256"}};
    // Overrides only replace default fields; a name not among the defaults is ignored.
    for (const auto& [name, value] : overrides) {
      auto found = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
      if (found != fields.end()) found->second = value;
    }
    return "/oauth2/auth?" + formEncode(fields);
  }

  /** Signs `login` in through the consent page; answers the code. */
  std::string code(const Pkce& pkce, const std::string& login = "trader@deriv.local") {
    Answer page = send("GET", authPath(pkce));
    EXPECT_EQ(page.status, 200);
    // Takes the hidden request value from the page, from the marker up to the next quote.
    const std::string marker = "name=\"request\" value=\"";
    const size_t at = page.text.find(marker) + marker.size();
    const std::string request = page.text.substr(at, page.text.find('"', at) - at);
    Answer approved =
        send("POST", "/oauth2/auth",
             formEncode({{"request", request}, {"email", login}, {"password", kPassword}, {"decision", "approve"}}));
    EXPECT_EQ(approved.status, 302) << approved.text;
    EXPECT_EQ(member(queryOf(approved.location), "state"), "st-1");
    // The code read from the redirect's query, after the state has been checked.
    return member(queryOf(approved.location), "code");
  }

  Answer exchange(const std::string& codeText, const std::string& verifier, FormFields overrides = {}) {
    FormFields fields = {{"grant_type", "authorization_code"},
                         {"client_id", kClient},
                         {"code", codeText},
                         {"redirect_uri", kRedirect},
                         {"code_verifier", verifier}};
    // Replaces matching fields in place, so an empty override such as grant_type "" still sends
    // the field, empty.
    for (const auto& [name, value] : overrides) {
      for (auto& f : fields) {
        if (f.first == name) f.second = value;
      }
    }
    return send("POST", "/oauth2/token", formEncode(fields));
  }

  Answer refresh(const std::string& refreshToken, const std::string& client = kClient) {
    return send("POST", "/oauth2/token",
                formEncode({{"grant_type", "refresh_token"}, {"client_id", client}, {"refresh_token", refreshToken}}));
  }

  /** A token set for `login` through the whole flow. */
  nlohmann::json signIn(const std::string& login = "trader@deriv.local") {
    Pkce pkce;
    Answer tokens = exchange(code(pkce, login), pkce.verifier);
    EXPECT_EQ(tokens.status, 200) << tokens.text;
    return tokens.json;
  }

  /** A REST call, its answer checked against the OpenAPI document's schema for its route and status. */
  Answer rest(const std::string& method, const std::string& path, const std::string& route,
              std::optional<std::string> token, const char* appId = kClient) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (appId != nullptr) headers.emplace_back("Deriv-App-ID", appId);
    if (token) headers.emplace_back("Authorization", "Bearer " + *token);
    // No body is given, so no content type is set.
    Answer answer = send(method, path, "", "", headers);
    std::string lower = method;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::string escaped = route;
    // JSON Pointer escaping: each '/' becomes "~1", and the search resumes two characters on, past
    // the inserted text. Example: "/trading/v1" becomes "~1trading~1v1".
    for (size_t at = escaped.find('/'); at != std::string::npos; at = escaped.find('/', at + 2)) {
      escaped.replace(at, 1, "~1");
    }
    // Looked up by the route template, not the concrete path, so ".../CR1000001/otp" finds the
    // "{accountId}" entry.
    const nlohmann::json::json_pointer pointer("/paths/" + escaped + "/" + lower + "/responses/" +
                                               std::to_string(answer.status) + "/content/application~1json/schema");
    // Error statuses a route does not list still answer in the document's one error shape.
    const nlohmann::json::json_pointer errorShape("/components/schemas/Error");
    const bool documented = testing::openApi().contains(pointer);
    // Only an error status may be missing from the document; a success status must have a schema.
    EXPECT_TRUE(documented || answer.status >= 400) << "no schema for " << route << " " << answer.status;
    const nlohmann::json& schema = testing::openApi().at(documented ? pointer : errorShape);
    if (auto bad = testing::schemaViolation(testing::openApi(), schema, answer.json, "answer"))
      ADD_FAILURE() << *bad << " in " << answer.text;
    return answer;
  }

  /** Opens a WebSocket to `url`; answers the open socket (the caller unrefs it) or null when refused. */
  SoupWebsocketConnection* openSocket(const std::string& url) {
    SoupMessage* message = soup_message_new("GET", url.c_str());
    struct Pending {
      SoupWebsocketConnection* socket = nullptr;
      bool done = false;
    } pending;
    soup_session_websocket_connect_async(
        session_, message, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* into = static_cast<Pending*>(data);
          into->socket = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
          into->done = true;
        },
        &pending);
    EXPECT_TRUE(runUntil([&] { return pending.done; }, 5'000));
    g_object_unref(message);
    return pending.socket;
  }
  // Closes the socket at once; for an OTP address that still spends its single use.
  bool opens(const std::string& url) {
    SoupWebsocketConnection* socket = openSocket(url);
    if (socket != nullptr) g_object_unref(socket);
    return socket != nullptr;
  }

  // Time moves only through advance or the control "time" action, so lifetimes are tested without
  // real waiting.
  VirtualScheduler scheduler_;
  SoupServer* server_ = nullptr;
  // No record file is written.
  standin::Recorder recorder_{std::nullopt};
  // Optional so a test can destroy the sandbox and build a new one on the same server and clock.
  std::optional<DerivSandbox> sandbox_;
  SoupSession* session_ = nullptr;
  std::string base_;
  // Used only by send with advanceClock set.
  int64_t advanceMs_ = 0;
};

constexpr const char* kAccounts = "/trading/v1/options/accounts";
// The OpenAPI key for the OTP route, passed to rest as the route while the path carries a concrete
// account id.
constexpr const char* kOtpRoute = "/trading/v1/options/accounts/{accountId}/otp";

// The OAuth-style error member; "" when the body has none.
std::string errorOf(const Answer& answer) { return textAt(answer.json, "error").value_or(""); }

TEST_F(OAuthRestTest, ConsentPageSignsInAndTheTokenSetReadsAccountsAndMintsOtpAddresses) {
  Pkce pkce;
  // A wrong password shows the page again, the typed e-mail escaped, and keeps the request.
  Answer page = send("GET", authPath(pkce));
  ASSERT_EQ(page.status, 200);
  for (const char* text : {"Email", "Password", "Approve", "Deny"}) EXPECT_NE(page.text.find(text), std::string::npos);
  const std::string marker = "name=\"request\" value=\"";
  const size_t at = page.text.find(marker) + marker.size();
  const std::string request = page.text.substr(at, page.text.find('"', at) - at);
  Answer wrong = send("POST", "/oauth2/auth",
                      formEncode({{"request", request},
                                  {"email", "\"><script>alert(1)</script>"},
                                  {"password", "nope"},
                                  {"decision", "approve"}}));
  EXPECT_EQ(wrong.status, 401);
  // The typed e-mail must come back escaped, never as live markup.
  EXPECT_EQ(wrong.text.find("<script>"), std::string::npos);
  EXPECT_NE(wrong.text.find("&quot;&gt;&lt;script&gt;"), std::string::npos);
  // A capitalised e-mail still signs in with the same request value, which the failed attempt left
  // usable.
  Answer approved = send(
      "POST", "/oauth2/auth",
      formEncode(
          {{"request", request}, {"email", "Trader@deriv.local"}, {"password", kPassword}, {"decision", "approve"}}));
  ASSERT_EQ(approved.status, 302);
  // rfind at position 0 is a prefix test: the redirect address followed straight by the code.
  ASSERT_EQ(approved.location.rfind(std::string(kRedirect) + "?code=", 0), 0u) << approved.location;
  // The approval used up the pending request.
  EXPECT_EQ(sandbox_->oauth().pendingRequests(), 0u);

  Answer tokens = exchange(member(queryOf(approved.location), "code"), pkce.verifier);
  ASSERT_EQ(tokens.status, 200) << tokens.text;
  EXPECT_EQ(tokens.json["token_type"], "Bearer");
  EXPECT_EQ(tokens.json["expires_in"], 3600);
  EXPECT_EQ(tokens.json["scope"], "trade");
  const std::string access = *textAt(tokens.json, "access_token");
  EXPECT_GE(access.size(), 43u);
  EXPECT_TRUE(textAt(tokens.json, "refresh_token"));

  Answer accounts = rest("GET", kAccounts, kAccounts, access);
  ASSERT_EQ(accounts.status, 200);
  ASSERT_EQ(accounts.json["data"].size(), 2u);
  // Demo accounts come before real ones in the list.
  EXPECT_EQ(accounts.json["data"][0]["account_id"], "VRTC1000001");  // demo listed before real
  EXPECT_EQ(accounts.json["data"][0]["account_type"], "demo");
  EXPECT_EQ(accounts.json["data"][1]["account_id"], "CR1000001");
  EXPECT_EQ(accounts.json["data"][1]["account_type"], "real");

  // One address per account kind; each must name the matching stream in its path.
  for (const auto& [id, kind] : {std::pair{"CR1000001", "real"}, std::pair{"VRTC1000001", "demo"}}) {
    Answer otp = rest("POST", std::string(kAccounts) + "/" + id + "/otp", kOtpRoute, access);
    ASSERT_EQ(otp.status, 200) << otp.text;
    const std::string url = *textAt(otp.json["data"], "url");
    EXPECT_EQ(url.rfind("ws://127.0.0.1:", 0), 0u);
    EXPECT_NE(url.find(std::string("/trading/v1/options/ws/") + kind + "?otp="), std::string::npos) << url;
  }

  // The other logins: demo only, and none at all.
  Answer demo = rest("GET", kAccounts, kAccounts, *textAt(signIn("demo@deriv.local"), "access_token"));
  ASSERT_EQ(demo.json["data"].size(), 1u);
  EXPECT_EQ(demo.json["data"][0]["account_id"], "VRTC1000002");
  Answer empty = rest("GET", kAccounts, kAccounts, *textAt(signIn("empty@deriv.local"), "access_token"));
  // A login without accounts gets an empty array, not a missing member.
  EXPECT_EQ(empty.json["data"], nlohmann::json::array());
}

// Every refusal of the code exchange is a 400 {error, error_description}; the code is
// spent by its first presentation, and a code presented again withdraws what it gave.
TEST_F(OAuthRestTest, CodeExchangeRefusals) {
  struct Case {
    const char* name;
    FormFields overrides;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"wrong verifier", {{"code_verifier", std::string(43, 'a')}}, "invalid_grant"},
      {"malformed verifier", {{"code_verifier", "short"}}, "invalid_request"},
      {"other redirect", {{"redirect_uri", "http://127.0.0.1:9/elsewhere"}}, "invalid_grant"},
      {"other client", {{"client_id", "other-app"}}, "invalid_grant"},
      {"unknown client", {{"client_id", "nobody"}}, "invalid_client"},
      {"no grant type", {{"grant_type", ""}}, "invalid_request"},
      {"odd grant type", {{"grant_type", "password"}}, "unsupported_grant_type"},
  };
  for (const Case& each : cases) {
    // A fresh code for each case, since the first presentation spends a code even when the
    // exchange is refused.
    Pkce pkce;
    const std::string codeText = code(pkce);
    Answer refused = exchange(codeText, pkce.verifier, each.overrides);
    EXPECT_EQ(refused.status, 400) << each.name;
    EXPECT_EQ(errorOf(refused), each.error) << each.name << ": " << refused.text;
    EXPECT_TRUE(textAt(refused.json, "error_description")) << each.name;
    EXPECT_FALSE(refused.json.contains("access_token")) << each.name;
  }

  // Wrong media type, repeated parameter: refused before the code is looked at, so it still works.
  Pkce pkce;
  const std::string codeText = code(pkce);
  const std::string form = formEncode({{"grant_type", "authorization_code"},
                                       {"client_id", kClient},
                                       {"code", codeText},
                                       {"redirect_uri", kRedirect},
                                       {"code_verifier", pkce.verifier}});
  EXPECT_EQ(errorOf(send("POST", "/oauth2/token", form, "application/json")), "invalid_request");
  EXPECT_EQ(errorOf(send("POST", "/oauth2/token", form + "&code=" + codeText)), "invalid_request");
  EXPECT_EQ(send("GET", "/oauth2/token").status, 405);
  Answer first = exchange(codeText, pkce.verifier);
  ASSERT_EQ(first.status, 200);
  const std::string access = *textAt(first.json, "access_token");
  EXPECT_EQ(rest("GET", kAccounts, kAccounts, access).status, 200);

  // Presenting a spent code again also withdraws the tokens of the first exchange: the access
  // token gets 401 and the refresh token invalid_grant.
  Answer reused = exchange(codeText, pkce.verifier);
  EXPECT_EQ(errorOf(reused), "invalid_grant");
  EXPECT_EQ(rest("GET", kAccounts, kAccounts, access).status, 401);  // withdrawn
  EXPECT_EQ(errorOf(refresh(*textAt(first.json, "refresh_token"))), "invalid_grant");

  // A code lives 60 s.
  Pkce later;
  const std::string lateCode = code(later);
  // Moves the virtual clock one millisecond past the code lifetime.
  scheduler_.advance(OAuthServer::kCodeLifetimeMs + 1);
  EXPECT_EQ(errorOf(exchange(lateCode, later.verifier)), "invalid_grant");
  Pkce timed;
  const std::string timeCode = code(timed);
  // The same expiry through the control "time" action, which moves the clock the sandbox reads.
  ASSERT_EQ(control("time", {{"advance_ms", OAuthServer::kCodeLifetimeMs + 1}}).first, 200);
  EXPECT_EQ(errorOf(exchange(timeCode, timed.verifier)), "invalid_grant");
}

// A request the client cannot be trusted with gets a page and never a redirect; one
// from a known client and address that is wrong otherwise goes back with `error`.
TEST_F(OAuthRestTest, AuthorisationRequestRefusals) {
  // One PKCE pair for all cases, since none of them reaches an exchange.
  Pkce pkce;
  struct Case {
    FormFields overrides;
    int status;
    std::string error;  // in the redirect; empty for a page
  };
  // The first three cases fail on the client or the exact redirect, so they get a 400 page. The
  // rest come from a known client and address and go back as a 302 with error and state.
  const std::vector<Case> cases = {
      {{{"client_id", "nobody"}}, 400, ""},
      {{{"redirect_uri", "http://127.0.0.1:9/elsewhere"}}, 400, ""},
      {{{"redirect_uri", std::string(kRedirect) + "?x=1"}}, 400, ""},
      {{{"response_type", "token"}}, 302, "unsupported_response_type"},
      {{{"code_challenge_method", "plain"}}, 302, "invalid_request"},
      {{{"code_challenge", "too-short"}}, 302, "invalid_request"},
      {{{"code_challenge", std::string(42, 'a') + "="}}, 302, "invalid_request"},
      {{{"scope", "read"}}, 302, "invalid_scope"},
  };
  for (const Case& each : cases) {
    Answer answer = send("GET", authPath(pkce, each.overrides));
    EXPECT_EQ(answer.status, each.status) << formEncode(each.overrides);
    if (each.error.empty()) {
      EXPECT_EQ(answer.location, "");
      continue;
    }
    const FormFields back = queryOf(answer.location);
    EXPECT_EQ(answer.location.rfind(kRedirect, 0), 0u);
    EXPECT_EQ(member(back, "error"), each.error);
    EXPECT_FALSE(member(back, "error_description").empty());
    EXPECT_EQ(member(back, "state"), "st-1");
  }
  // Refused requests leave nothing pending.
  EXPECT_EQ(sandbox_->oauth().pendingRequests(), 0u);

  // Deny on the page, and the automatic modes.
  Answer page = send("GET", authPath(pkce));
  const std::string marker = "name=\"request\" value=\"";
  const size_t at = page.text.find(marker) + marker.size();
  Answer denied =
      send("POST", "/oauth2/auth",
           formEncode({{"request", page.text.substr(at, page.text.find('"', at) - at)}, {"decision", "deny"}}));
  EXPECT_EQ(member(queryOf(denied.location), "error"), "access_denied");
  // A request value the server never issued gets a 400 page, not a redirect.
  EXPECT_EQ(send("POST", "/oauth2/auth", formEncode({{"request", "gone"}, {"decision", "approve"}})).status, 400);
  // In auto-deny mode the GET redirects with access_denied at once, with no page.
  ASSERT_EQ(control("oauth/auto", {{"mode", "deny"}}).first, 200);
  EXPECT_EQ(member(queryOf(send("GET", authPath(pkce)).location), "error"), "access_denied");
  // Auto-approve as the demo login: the GET itself redirects with a code, and the account list is
  // the demo login's.
  ASSERT_EQ(control("oauth/auto", {{"mode", "approve"}, {"login", "demo@deriv.local"}}).first, 200);
  Answer automatic = send("GET", authPath(pkce));
  Answer tokens = exchange(member(queryOf(automatic.location), "code"), pkce.verifier);
  Answer accounts = rest("GET", kAccounts, kAccounts, *textAt(tokens.json, "access_token"));
  EXPECT_EQ(accounts.json["data"][0]["account_id"], "VRTC1000002");
}

// Refresh retires the old refresh token; with rotation off the answer repeats none and
// the old one stays good. Expired and revoked sets are refused as the API does.
TEST_F(OAuthRestTest, RefreshRotationExpiryAndRevocation) {
  nlohmann::json set = signIn();
  const std::string firstRefresh = *textAt(set, "refresh_token");
  // The control answer counts the access tokens it expired, here one.
  ASSERT_EQ(control("oauth/expire", {{"login", "trader@deriv.local"}}).second["expired"], 1);
  EXPECT_EQ(rest("GET", kAccounts, kAccounts, *textAt(set, "access_token")).status, 401);
  // The refresh token still works after the access token has expired.
  Answer rotated = refresh(firstRefresh);
  ASSERT_EQ(rotated.status, 200) << rotated.text;
  EXPECT_NE(*textAt(rotated.json, "refresh_token"), firstRefresh);
  EXPECT_EQ(rest("GET", kAccounts, kAccounts, *textAt(rotated.json, "access_token")).status, 200);
  EXPECT_EQ(errorOf(refresh(firstRefresh)), "invalid_grant");
  EXPECT_EQ(errorOf(refresh(*textAt(rotated.json, "refresh_token"), "other-app")), "invalid_grant");

  ASSERT_EQ(control("oauth/rotation", {{"on", false}}).first, 200);
  const std::string kept = *textAt(rotated.json, "refresh_token");
  Answer unrotated = refresh(kept);
  ASSERT_EQ(unrotated.status, 200);
  EXPECT_FALSE(unrotated.json.contains("refresh_token"));
  EXPECT_EQ(refresh(kept).status, 200);
  const nlohmann::json listed = control("oauth/tokens", {{"login", "trader@deriv.local"}}).second;
  // Only the kept token is listed; the one retired by rotation is gone.
  EXPECT_EQ(listed["refresh_tokens"].size(), 1u);
  EXPECT_EQ(listed["refresh_tokens"][0]["token"], kept);

  ASSERT_EQ(control("oauth/revoke", {{"login", "trader@deriv.local"}}).first, 200);
  // Revoking a login kills both its refresh and its access tokens.
  EXPECT_EQ(errorOf(refresh(kept)), "invalid_grant");
  EXPECT_EQ(rest("GET", kAccounts, kAccounts, *textAt(unrotated.json, "access_token")).status, 401);
  EXPECT_TRUE(control("oauth/tokens", {{"login", "trader@deriv.local"}}).second["access_tokens"].empty());

  // Access tokens run out by themselves after 3600 s.
  nlohmann::json fresh = signIn();
  // Moves the virtual clock one millisecond past the access token lifetime.
  scheduler_.advance(OAuthServer::kAccessLifetimeMs + 1);
  EXPECT_EQ(rest("GET", kAccounts, kAccounts, *textAt(fresh, "access_token")).status, 401);
}

// The API's refusals in order: no app id 400, no or bad bearer 401, another client's
// token 403, another login's (or a disguised) account 404; each in the documented shape.
TEST_F(OAuthRestTest, RestRefusalsAndOtpAddressesThatWorkOnceWithin120Seconds) {
  const std::string access = *textAt(signIn(), "access_token");
  const std::string otpPath = std::string(kAccounts) + "/CR1000001/otp";
  struct Case {
    std::string method, path;
    std::optional<std::string> token;
    const char* appId;
    int status;
    std::string code;
  };
  // Ordered by precedence: no app id gives 400 even with a good token, a bad token gives 401,
  // another client's app id gives 403 even with a valid token, and another login's account or an
  // id with an encoded '?' gives 404.
  const std::vector<Case> cases = {
      {"GET", kAccounts, access, nullptr, 400, "FieldIsRequired"},
      {"POST", otpPath, access, nullptr, 400, "FieldIsRequired"},
      {"GET", kAccounts, std::nullopt, kClient, 401, "Unauthorized"},
      {"GET", kAccounts, "not-a-token", kClient, 401, "Unauthorized"},
      {"POST", otpPath, "not-a-token", kClient, 401, "Unauthorized"},
      {"GET", kAccounts, access, "other-app", 403, "AccessDenied"},
      {"GET", kAccounts, access, "nobody", 403, "AccessDenied"},
      {"POST", std::string(kAccounts) + "/VRTC1000002/otp", access, kClient, 404, "AccountNotFound"},
      {"POST", std::string(kAccounts) + "/CR1000001%3Fx/otp", access, kClient, 404, "AccountNotFound"},
  };
  for (const Case& each : cases) {
    // Each case uses one of the two route keys, so its answer is checked against the right schema.
    const std::string route = each.path == kAccounts ? kAccounts : kOtpRoute;
    Answer answer = rest(each.method, each.path, route, each.token, each.appId);
    EXPECT_EQ(answer.status, each.status) << each.path << " " << answer.text;
    EXPECT_EQ(answer.json["errors"][0]["code"], each.code) << each.path;
  }
  // GET is not allowed on the OTP route.
  EXPECT_EQ(send("GET", otpPath, "", "", {{"Deriv-App-ID", kClient}, {"Authorization", "Bearer " + access}}).status,
            405);

  // An address works once, on its own kind of stream, within 120 s.
  auto mint = [&] { return *textAt(rest("POST", otpPath, kOtpRoute, access).json["data"], "url"); };
  const std::string url = mint();
  std::string asDemo = url;
  // Swaps the eight characters "/ws/real" for "/ws/demo". The wrong stream is refused, and this
  // does not spend the address, which then opens once and only once.
  asDemo.replace(asDemo.find("/ws/real"), 8, "/ws/demo");
  EXPECT_FALSE(opens(asDemo));
  EXPECT_TRUE(opens(url));
  EXPECT_FALSE(opens(url));
  const std::string stale = mint();
  // An address not yet used expires after its lifetime on the virtual clock.
  scheduler_.advance(DerivSandbox::kOtpLifetimeMs + 1);
  EXPECT_FALSE(opens(stale));
}

// `fail` by path lets `after` requests pass, fails `count` with the given status in the
// route's own error shape, then is spent; `delay` by path holds the answer on the clock.
TEST_F(OAuthRestTest, FaultsAndDelaysByPath) {
  const std::string access = *textAt(signIn(), "access_token");
  // With after 1 and count 2, the first request passes and counts down `after`, the next two fail
  // with 503, and the entry is then spent: 200, 503, 503, 200.
  ASSERT_EQ(control("fail", {{"path", "/trading/v1/options/accounts/*/otp"},
                             {"after", 1},
                             {"count", 2},
                             {"status", 503},
                             {"code", "InternalServerError"}})
                .first,
            200);
  const std::string otpPath = std::string(kAccounts) + "/CR1000001/otp";
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) statuses.push_back(rest("POST", otpPath, kOtpRoute, access).status);
  EXPECT_EQ(statuses, (std::vector<int>{200, 503, 503, 200}));
  EXPECT_EQ(rest("GET", kAccounts, kAccounts, access).status, 200);  // another path

  // Defaults count 1 and after 0; the code appears as the OAuth error, the route's own shape,
  // before the token is even looked at.
  ASSERT_EQ(control("fail", {{"path", "/oauth2/token"}, {"status", 429}, {"code", "slow_down"}}).first, 200);
  Answer limited = refresh("whatever");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(errorOf(limited), "slow_down");

  advanceMs_ = 2'000;
  // The delay equals advanceMs_, so send's single advance is what releases the answer.
  ASSERT_EQ(control("delay", {{"path", kAccounts}, {"ms", advanceMs_}}).first, 200);
  Answer delayed = send("GET", kAccounts, "", "", {{"Deriv-App-ID", kClient}, {"Authorization", "Bearer " + access}},
                        /*advanceClock=*/true);
  EXPECT_EQ(delayed.status, 200);

  struct Case {
    std::string action;
    nlohmann::json body;
  };
  // Bodies each control action must refuse: call and path together, neither, a path without a
  // leading '/', a status below 400, negative numbers, a client id with a space, a non-http or
  // fragment redirect, an unknown mode or login, a missing login and a non-text login.
  const std::vector<Case> refused = {
      {"fail", {{"call", "ping"}, {"path", "/oauth2/token"}}},
      {"fail", nlohmann::json::object()},
      {"fail", {{"path", "oauth2/token"}}},
      {"fail", {{"path", "/oauth2/token"}, {"status", 200}}},
      {"fail", {{"path", "/oauth2/token"}, {"after", -1}}},
      {"delay", {{"path", kAccounts}, {"ms", -5}}},
      {"time", {{"advance_ms", -1}}},
      {"oauth/client", {{"client_id", "x y"}, {"redirect_uri", kRedirect}}},
      {"oauth/client", {{"client_id", "x"}, {"redirect_uri", "javascript:alert(1)"}}},
      {"oauth/client", {{"client_id", "x"}, {"redirect_uri", "http://127.0.0.1/cb#frag"}}},
      {"oauth/auto", {{"mode", "maybe"}}},
      {"oauth/auto", {{"mode", "approve"}, {"login", "nobody@deriv.local"}}},
      {"oauth/expire", nlohmann::json::object()},
      {"oauth/tokens", {{"login", 7}}},
  };
  for (const Case& each : refused) {
    auto [status, body] = control(each.action, each.body);
    EXPECT_GE(status, 400) << each.action << " " << each.body.dump();
    EXPECT_TRUE(textAt(body, "error")) << body.dump();
  }
  // The OTP route still answers 200 after the refusals.
  EXPECT_EQ(rest("POST", otpPath, kOtpRoute, access).status, 200);  // nothing of the above was set
}

// `expire-otps` ends every address minted so far; `offline` drops the sockets, refuses
// upgrades and ends HTTP connections without an answer, until it is turned off.
TEST_F(OAuthRestTest, ExpiredOtpsAndOfflineServer) {
  const std::string access = *textAt(signIn(), "access_token");
  const std::string otpPath = std::string(kAccounts) + "/VRTC1000001/otp";
  auto mint = [&] { return *textAt(rest("POST", otpPath, kOtpRoute, access).json["data"], "url"); };
  const std::string first = mint(), second = mint();
  // The control answer counts the addresses it ended, here the two just minted.
  EXPECT_EQ(control("expire-otps", nlohmann::json::object()).second["expired"], 2);
  EXPECT_FALSE(opens(first));
  EXPECT_FALSE(opens(second));

  SoupWebsocketConnection* live = openSocket(mint());
  ASSERT_NE(live, nullptr);
  const std::string publicUrl = "ws" + base_.substr(4) + "/trading/v1/options/ws/public";
  ASSERT_EQ(control("offline", {{"on", true}}).first, 200);
  // Going offline closes the socket already open.
  EXPECT_TRUE(
      runUntil([&] { return soup_websocket_connection_get_state(live) == SOUP_WEBSOCKET_STATE_CLOSED; }, 5'000));
  g_object_unref(live);
  EXPECT_FALSE(opens(publicUrl));
  // Status 0: the HTTP connection ended without an answer.
  EXPECT_EQ(send("GET", kAccounts, "", "", {{"Deriv-App-ID", kClient}, {"Authorization", "Bearer " + access}}).status,
            0);
  EXPECT_EQ(send("POST", "/oauth2/token", "grant_type=refresh_token").status, 0);

  ASSERT_EQ(control("offline", {{"on", false}}).first, 200);
  // After offline is turned off, both the public stream and a new OTP address open again.
  EXPECT_TRUE(opens(publicUrl));
  EXPECT_TRUE(opens(mint()));
}

// With --data, a restart keeps what a signed-in program relies on: its tokens (access
// and refresh), the registered client, the password, the balances and the contracts,
// open ones still open under their ids; new ids never repeat old ones. The running
// stand-in saves within a second of a change, so a killed one loses at most that.
TEST_F(OAuthRestTest, KeptDataSurvivesARestart) {
  char* dir = g_dir_make_tmp("deriv-data-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  // Data keeping starts before the sign-in, so the tokens issued next are among what is stored.
  ASSERT_TRUE(sandbox_->keepDataIn(dir).ok());
  const nlohmann::json tokens = signIn();
  const std::string access = *textAt(tokens, "access_token");
  const std::string refreshToken = *textAt(tokens, "refresh_token");
  // Prices a contract and buys it through a socketless client, then answers the id of the
  // account's last contract, or 0 when there is none.
  auto buyOne = [&](testing::LocalClient& client) {
    auto priced = client.call({{"proposal", 1},
                               {"contract_type", "MULTUP"},
                               {"underlying_symbol", "BOOM500"},
                               {"amount", 10},
                               {"basis", "stake"},
                               {"currency", "USD"},
                               {"multiplier", 100}});
    client.call({{"buy", priced["proposal"]["id"]}, {"price", 10}});
    const nlohmann::json list = sandbox_->desk().contractsOf("VRTC1000001");
    return list.empty() ? int64_t{0} : intAt(list.back(), "contract_id").value_or(0);
  };
  int64_t kept = 0;
  {
    // The client is closed when this block ends.
    testing::LocalClient demo(*sandbox_, DerivSandbox::Stream::Otp, "VRTC1000001");
    kept = buyOne(demo);
  }
  ASSERT_GT(kept, 0);
  ASSERT_EQ(control("balance", {{"account", "CR1000001"}, {"balance", 1234.5}}).first, 200);
  const nlohmann::json balancesBefore = sandbox_->desk().saved()["balances"];

  // Reads the store directly while the sandbox still runs, so the contract found there comes from
  // the periodic save, not from a save at shutdown.
  scheduler_.advance(1000);  // the periodic save, as a killed stand-in would have left it
  {
    auto store = SandboxData::open(dir);
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(store.value()->load()["desk"]["contracts"].size(), 1u);
  }

  sandbox_.reset();
  // A new sandbox on the same server, clock and directory stands in for a restart.
  sandbox_.emplace(server_, recorder_, scheduler_);
  sandbox_->setBaseUrl(base_);
  ASSERT_TRUE(sandbox_->keepDataIn(dir).ok());

  EXPECT_EQ(sandbox_->oauth().password(), kPassword);
  EXPECT_EQ(rest("GET", kAccounts, kAccounts, access).status, 200);
  EXPECT_EQ(refresh(refreshToken).status, 200);
  EXPECT_EQ(sandbox_->desk().saved()["balances"], balancesBefore);
  EXPECT_EQ(sandbox_->desk().saved()["balances"]["CR1000001"], 1234.5);
  const nlohmann::json contracts = sandbox_->desk().contractsOf("VRTC1000001");
  ASSERT_EQ(contracts.size(), 1u);
  EXPECT_EQ(contracts[0]["contract_id"], kept);
  EXPECT_EQ(contracts[0]["status"], "open");
  testing::LocalClient demo(*sandbox_, DerivSandbox::Stream::Otp, "VRTC1000001");
  // Ids issued after the restart go on above the restored one.
  EXPECT_GT(buyOne(demo), kept);
  demo.close();

  // A part that no longer reads starts afresh, and the other part is still kept.
  sandbox_.reset();
  {
    sqlite3* db = nullptr;
    // With the sandbox gone, the stored desk part is overwritten with text that is not JSON; the
    // desk must start empty while the OAuth password is still restored.
    ASSERT_EQ(sqlite3_open((std::string(dir) + "/deriv-sandbox.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE parts SET body = 'not json' WHERE name = 'desk'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  sandbox_.emplace(server_, recorder_, scheduler_);
  sandbox_->setBaseUrl(base_);
  ASSERT_TRUE(sandbox_->keepDataIn(dir).ok());
  EXPECT_TRUE(sandbox_->desk().contractsOf("VRTC1000001").empty());
  EXPECT_EQ(sandbox_->oauth().password(), kPassword);
  // Removes the temporary directory and frees its name.
  std::filesystem::remove_all(dir);
  g_free(dir);
}

}  // namespace
}  // namespace quillon
