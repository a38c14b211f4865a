/*
 * Drives BrokerConnect against fakes: a virtual clock, a fake host whose secure-store and browser
 * commands write into plain maps and lists, a local store that records each write, and an HTTP
 * transport whose token endpoint counts its exchanges. The Connect fixture builds the object,
 * registers its bridge methods and captures every published state, telemetry line and handed-over
 * token set, so a test can check everything that leaves the object. login() presses the begin
 * method and reads back the state the browser was sent with; tests echo that state in callback
 * links delivered through the host's deep-link event. The tests cover repeated links, waiting for
 * the restore, sign-outs during an exchange, pasted answers, tokens leaking into outputs, and
 * unsubscribing on destruction.
 */
#include "core/app/broker_connect.h"

#include <gtest/gtest.h>

#include "core/app/fake_host_services.h"
#include "core/util/fake_http_transport.h"

namespace quillon {
namespace {

// The leakage test searches stderr, published states, local writes, telemetry and opened URLs for
// this text, so any match means a token got out.
constexpr const char* kMarker = "MARKER-7f3a9c";  // every token the fake endpoint hands out carries it

// The local store, remembering every value ever written to it.
class RecordingStore final : public KeyValueStore {
 public:
  // Each entry is "key=value", so one substring search checks both the key and the value.
  std::vector<std::string> written;
  std::optional<std::string> get(const std::string& key) const override { return inner_->get(key); }
  Status set(const std::string& key, const std::string& value) override {
    written.push_back(key + "=" + value);
    return inner_->set(key, value);
  }
  Status remove(const std::string& key) override { return inner_->remove(key); }

 private:
  // An in-memory LocalStore, so later reads see earlier writes; value() assumes the open succeeds.
  std::unique_ptr<LocalStore> inner_ = LocalStore::open(":memory:").value();
};

// Members are built in declaration order and destroyed in reverse, so connect, declared after
// everything it is handed, is destroyed first.
struct Connect {
  VirtualScheduler clock;
  FakeHostServices host;
  std::map<std::string, std::string> secure;
  std::vector<std::string> browserOpened;
  RecordingStore local;
  FakeHttpTransport http;
  std::vector<std::pair<std::string, nlohmann::json>> states;
  // Every state the hub publishes is appended to states as a (name, value) pair.
  StateHub hub{clock,
               [this](const std::string& name, const nlohmann::json& value) { states.emplace_back(name, value); }};
  std::vector<std::string> telemetry;
  // The ServiceUsers lambdas read ready and user on each call, so a test simulates the restore and
  // sign-outs by assigning these fields.
  bool ready = true;
  std::optional<ServiceUsers::User> user = ServiceUsers::User{"42", "Trader Quillon"};
  std::vector<std::pair<nlohmann::json, std::string>> handedOver;
  BridgeMethods methods;
  std::unique_ptr<HostBridge> bridge;
  std::unique_ptr<BrokerConnect> connect;
  // Counts only the requests that reach the token URL while the default answer is installed.
  int exchanges = 0;

  Connect() {
    // The secure store is the plain map secure, so tests can read the stored set directly under
    // keys such as "deriv_token_set:42".
    host.commands["secure_store_set"] = [this](const nlohmann::json& a) -> Result<nlohmann::json> {
      secure[a["key"]] = a["value"];
      return nlohmann::json{{"backend", "keychain"}};
    };
    // A missing key answers a null value, not an error.
    host.commands["secure_store_get"] = [this](const nlohmann::json& a) -> Result<nlohmann::json> {
      auto found = secure.find(a["key"]);
      return nlohmann::json{{"value", found == secure.end() ? nlohmann::json() : nlohmann::json(found->second)},
                            {"backend", "keychain"}};
    };
    host.commands["secure_store_delete"] = [this](const nlohmann::json& a) -> Result<nlohmann::json> {
      secure.erase(a["key"].get<std::string>());
      return nlohmann::json();
    };
    host.commands["oauth_open_browser"] = [this](const nlohmann::json& a) -> Result<nlohmann::json> {
      browserOpened.push_back(a["url"]);
      return nlohmann::json();
    };
    // Only the token URL returns a full set; any other URL gets a 404.
    http.answer = [this](const HttpRequest& request) -> Result<HttpResponse> {
      if (request.url.ends_with("/oauth2/token")) {
        ++exchanges;
        return HttpResponse{200, std::string(R"({"access_token":"a-)") + kMarker + R"(","refresh_token":"r-)" +
                                     kMarker + R"(","token_type":"Bearer","expires_in":3600})"};
      }
      return HttpResponse{404, "{}"};
    };
    // The token URL ends with /oauth2/token, so it matches the fake answer above.
    AppConfig config = AppConfig::defaults();
    config.derivOauthAuthUrl = "https://oauth.test/oauth2/auth";
    config.derivOauthTokenUrl = "https://oauth.test/oauth2/token";
    config.derivRedirectUri = "https://quillon.test/deriv/callback";
    bridge = std::make_unique<HostBridge>(host);
    connect = std::make_unique<BrokerConnect>(
        clock, *bridge, local, http, config, hub, ServiceUsers{[this] { return ready; }, [this] { return user; }},
        [this](const std::string& event, const std::string& details) { telemetry.push_back(event + " " + details); });
    connect->onTokenSet(
        [this](const nlohmann::json& set, const std::string& userId) { handedOver.emplace_back(set, userId); });
    // login() calls through methods, so the bridge methods must be registered here, before any
    // test runs.
    connect->addMethods(methods);
  }

  /** Presses "Login with Deriv" and answers the state the browser was sent with. */
  std::string login() {
    // The fake host answers at once, so the begin call must already be done when it returns.
    auto pressed = methods.call("broker.beginLogin", {});
    EXPECT_TRUE(pressed.done() && pressed.result().ok());
    const std::string& url = browserOpened.back();
    // Reads the query of the last URL sent to the browser and returns its state parameter, or an
    // empty string when there is none.
    for (const auto& [key, value] : formDecode(url.substr(url.find('?') + 1))) {
      if (key == "state") return value;
    }
    return {};
  }
  // Delivers the URL the same way the host's deep-link event does, as a one-element array.
  void link(const std::string& url) { host.deliver("deep-link://new-url", nlohmann::json::array({url})); }
  nlohmann::json panel() const { return connect->panel().snapshot(); }
};

TEST(BrokerConnect, ACallbackLinkCompletesStoresTheSetAndHandsItOverOnce) {
  Connect f;
  f.connect->start();
  const std::string state = f.login();
  EXPECT_EQ(f.panel()["state"], "waiting");
  const std::string link = "quillon://deriv-callback?code=c1&state=" + state;
  // deepLink is set as well, so the same answer reaches the object both as the current link and as
  // the events below.
  f.host.deepLink = nlohmann::json::array({link});
  f.link(link);
  f.link(link);  // the same answer again, as the event and the current link both carry it
  // A single exchange shows that the repeated link did not start a second one.
  EXPECT_EQ(f.exchanges, 1);
  ASSERT_EQ(f.handedOver.size(), 1u);
  EXPECT_EQ(f.handedOver[0].second, "42");
  EXPECT_EQ(f.handedOver[0].first["refresh_token"], std::string("r-") + kMarker);
  // The secure store holds, under the user's key, the same set that was handed over.
  EXPECT_EQ(parseJson(f.secure["deriv_token_set:42"]).value(), f.handedOver[0].first);
  EXPECT_EQ(f.panel()["state"], "start");
  EXPECT_EQ(f.panel()["notice"]["msg"], "Signed in as Trader Quillon");
  EXPECT_EQ(f.panel()["notice"]["kind"], "good");
}

TEST(BrokerConnect, ALinkWaitsForTheRestoreAndNeedsAUserAndALiveAttempt) {
  Connect f;
  // The attempt exists before start(), so the link that start() reads from deepLink has a live
  // state to match.
  const std::string state = f.login();  // an attempt from before the program was closed
  f.ready = false;
  f.host.deepLink = nlohmann::json::array({"quillon://deriv-callback?code=c1&state=" + state});
  // ready is false, so the link is kept back and no exchange starts.
  f.connect->start();  // the link that started the program
  EXPECT_EQ(f.exchanges, 0);
  f.ready = true;
  // Once the restore is done, the kept link runs exactly once.
  f.connect->serviceReady();
  EXPECT_EQ(f.exchanges, 1);
  EXPECT_EQ(f.handedOver.size(), 1u);
  f.connect->serviceReady();  // nothing waits any more
  EXPECT_EQ(f.exchanges, 1);

  // Nobody signed in, or no attempt: the link is ignored.
  const std::string next = f.login();
  // With nobody signed in the link is dropped, but the attempt stays pending.
  f.user.reset();
  f.link("quillon://deriv-callback?code=c2&state=" + next);
  EXPECT_EQ(f.exchanges, 1);
  EXPECT_TRUE(f.connect->signIn().hasPendingLogin());
  // A user again, but the attempt is cancelled, so the same link is still ignored.
  f.user = ServiceUsers::User{"42", ""};
  f.connect->signIn().cancelLogin();
  f.link("quillon://deriv-callback?code=c2&state=" + next);
  EXPECT_EQ(f.exchanges, 1);
}

TEST(BrokerConnect, EverySignOutForgetsTheAttempt) {
  Connect f;
  f.connect->start();
  const std::string state = f.login();
  // The sign-out resets the panel to "start" and forgets the state that the link below carries.
  f.connect->serviceSignedOut();
  EXPECT_EQ(f.panel()["state"], "start");
  f.user = ServiceUsers::User{"43", "Second Person"};
  f.link("quillon://deriv-callback?code=c1&state=" + state);
  EXPECT_EQ(f.exchanges, 0);
  // Nothing was stored under any key, the new user's included.
  EXPECT_TRUE(f.secure.empty());

  // An exchange under way when its user signs out stores nothing for the next one.
  f.user = ServiceUsers::User{"42", "Trader Quillon"};
  const std::string again = f.login();
  auto answer = f.http.answer;
  // With hang set and no answer, the token request stays open until the transport's timeout.
  f.http.answer = nullptr;
  f.http.hang = true;
  f.link("quillon://deriv-callback?code=c1&state=" + again);
  // The exchange has started before the sign-out.
  ASSERT_EQ(f.http.requests.size(), 1u);
  f.connect->serviceSignedOut();
  f.user = ServiceUsers::User{"43", "Second Person"};
  // Advancing by the request timeout ends the hanging request, so its completion runs after the
  // sign-out and must store, hand over and show nothing.
  f.clock.advance(DerivRest::kRequestTimeoutMs);
  EXPECT_TRUE(f.secure.empty());
  EXPECT_TRUE(f.handedOver.empty());
  EXPECT_EQ(f.panel()["notice"], nullptr);
}

TEST(BrokerConnect, PastedAnswersWrongStateThenRightAndDerivRefusalsShowTheirText) {
  Connect f;
  f.connect->start();
  const std::string state = f.login();
  // Whitespace-only text is not a call error: the call succeeds and the panel shows the prompt.
  auto empty = f.methods.call("broker.completeLogin", {{"text", "  "}});
  EXPECT_TRUE(empty.result().ok());
  EXPECT_EQ(f.panel()["error"], "Paste the URL you were redirected to after logging in");
  // A non-string text fails in the argument reader before the panel sees it.
  EXPECT_EQ(f.methods.call("broker.completeLogin", {{"text", 5}}).result().error().code, "InvalidArgs");

  // A forged state shows the mismatch error but keeps the panel waiting, so the real answer can
  // still complete.
  auto wrong = f.methods.call("broker.completeLogin", {{"text", "https://q.test/cb?code=c&state=forged"}});
  EXPECT_EQ(f.panel()["error"], "OAuth state mismatch - possible CSRF, aborting login. Try again.");
  EXPECT_EQ(f.panel()["state"], "waiting");
  // A refusal shows its error_description, with '+' read as a space, as a bad notice.
  f.link("quillon://deriv-callback?error=access_denied&error_description=Access+denied+by+the+user&state=" + state);
  EXPECT_EQ(f.panel()["notice"]["msg"], "Access denied by the user");
  EXPECT_EQ(f.panel()["notice"]["kind"], "bad");
  // After the refusal the same attempt still completes from a pasted URL with the right state.
  auto right = f.methods.call("broker.completeLogin", {{"text", "https://q.test/cb?code=c&state=" + state}});
  EXPECT_TRUE(right.result().ok());
  EXPECT_EQ(f.panel()["notice"]["msg"], "Signed in as Trader Quillon");
  EXPECT_EQ(f.exchanges, 1);

  // Cancelling when no attempt is live still answers ok.
  auto cancelled = f.methods.call("broker.cancelLogin", {});
  EXPECT_TRUE(cancelled.result().ok());
}

TEST(BrokerConnect, NoTokenReachesAStateALogLineTheLocalStoreOrTelemetry) {
  Connect f;
  // stderr is captured across the whole flow, refresh and identity check included.
  testing::internal::CaptureStderr();
  f.connect->start();
  f.link("quillon://deriv-callback?code=c1&state=" + f.login());
  // Runs any scheduled work the completion left, so its output is captured too.
  f.clock.runDue();
  // A refresh and the identity events run through the same parts.
  const nlohmann::json set = f.handedOver.at(0).first;
  // The account list answers 200 only for the "a2-" access token and 401 for anything else, so
  // listed can only succeed after a refresh.
  f.http.answer = [](const HttpRequest& request) -> Result<HttpResponse> {
    if (request.url.ends_with("/oauth2/token")) {
      return HttpResponse{200, std::string(R"({"access_token":"a2-)") + kMarker + R"("})"};
    }
    return HttpResponse{request.header("Authorization").find("a2-") != std::string::npos ? 200 : 401, R"({"data":[]})"};
  };
  auto listed = f.connect->tokenRefresh().withTokenRefresh<std::vector<BrokerAccount>>(
      set, "42", [&f](const std::string& access) { return f.connect->rest().fetchAccounts(access); });
  ASSERT_TRUE(listed.result().ok());
  // Where the tokens do belong: the secure store, refreshed set included.
  EXPECT_NE(f.secure["deriv_token_set:42"].find(std::string("a2-") + kMarker), std::string::npos);
  // Stores a different identity under the user's key, so identityMismatch must report true and its
  // output joins the scan.
  f.secure["deriv_identity:42"] = "another-app";
  EXPECT_TRUE(f.connect->credentials().identityMismatch("42", "quillon-desktop").result().value());
  // Advancing past the notice time lets the notice timers fire and publish their states before the
  // scan.
  f.clock.advance(ConnectPanel::kNoticeMs);
  const std::string logged = testing::internal::GetCapturedStderr();

  EXPECT_EQ(logged.find(kMarker), std::string::npos) << logged;
  ASSERT_FALSE(f.states.empty());
  // Each recorded state is dumped to text and searched for the marker.
  for (const auto& [name, value] : f.states) EXPECT_EQ(value.dump().find(kMarker), std::string::npos) << name;
  for (const std::string& value : f.local.written) EXPECT_EQ(value.find(kMarker), std::string::npos) << value;
  ASSERT_FALSE(f.telemetry.empty());
  for (const std::string& body : f.telemetry) EXPECT_EQ(body.find(kMarker), std::string::npos) << body;
  for (const std::string& opened : f.browserOpened) EXPECT_EQ(opened.find(kMarker), std::string::npos);
}

TEST(BrokerConnect, StopsWatchingWhenDestroyed) {
  Connect f;
  f.connect->start();
  // start() adds exactly one listener, the deep-link watch.
  EXPECT_EQ(f.host.listeners.size(), 1u);
  f.connect.reset();
  // Destroying the object removes that listener, so the link below reaches nothing.
  EXPECT_TRUE(f.host.listeners.empty());
  f.link("quillon://deriv-callback?code=late");
}

}  // namespace
}  // namespace quillon
