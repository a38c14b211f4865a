/*
 * Drives BrokerSession entirely in process. A virtual scheduler supplies time, fake sockets carry
 * the streams, FakeDeriv answers every HTTP request, a fake secret store holds token sets under
 * keys for user 7, and FakeServiceSide plays the service through its hooks while recording syncs,
 * telemetry and summaries. The session is built lazily on first use, so a test can store sets and
 * set faults before it exists, and resetting session_ gives each loop case a new one. Because the
 * fakes answer at once, most tasks are done on return, and advancing the clock fires retries,
 * back-offs and time-outs at exact moments.
 */
#include "core/broker/broker_session.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "core/broker/fake_broker_secret_store.h"
#include "core/broker/fake_network_status.h"
#include "core/broker/fake_websocket.h"
#include "core/util/fake_http_transport.h"

namespace quillon {
namespace {

const std::string kRest = "https://api.test";
const std::string kToken = "https://oauth.test/oauth2/token";
const std::string kPublic = "wss://ws.test/trading/v1/options/ws/public";

// The broker's HTTPS side: accounts, OTP addresses and the token endpoint, with faults by kind.
struct FakeDeriv {
  // The demo account is listed first, so the tests show that the real account is chosen by type,
  // not position. The real balance is a string, and the session reads it as 25.5.
  nlohmann::json accounts = nlohmann::json::array(
      {{{"account_id", "VRTC1"}, {"account_type", "demo"}, {"currency", "USD"}, {"balance", 10000}},
       {{"account_id", "CR1"}, {"account_type", "real"}, {"currency", "USD"}, {"balance", "25.50"}}});
  // Access tokens that the accounts and OTP calls answer with 401.
  std::set<std::string> expiredAccess;
  // A fault answered to every call of a kind ("accounts", "otp", "token"): an HTTP status, or 0 for no answer.
  std::map<std::string, int> faults;
  // Requests per kind, counted before faults apply, so refused and unreachable calls are counted
  // too.
  std::map<std::string, int> calls;
  // Stamped into each OTP address, so every minted address differs from the ones before.
  int minted = 0;

  Result<HttpResponse> answer(const HttpRequest& request) {
    // The token endpoint is matched exactly, any URL ending in /otp is an OTP request, and
    // everything else is an accounts listing.
    std::string kind = request.url == kToken ? "token" : request.url.ends_with("/otp") ? "otp" : "accounts";
    ++calls[kind];
    if (auto fault = faults.find(kind); fault != faults.end()) {
      if (fault->second == 0) return Error::make("network_error", "unreachable");
      // The error body's message is "refused" followed by the status, for example "refused 500",
      // which the failed-switch test looks for in a toast.
      return HttpResponse{fault->second, R"({"error":{"message":"refused )" + std::to_string(fault->second) + "\"}}"};
    }
    if (kind == "token") {
      // A refresh grant gets the new pair without a scope. Any other grant gets the sign-in pair
      // with a scope. This lets the restore test see the stored set keep the old scope.
      if (request.body.find("grant_type=refresh_token") != std::string::npos) {
        return HttpResponse{200, R"({"access_token":"fresh","refresh_token":"r2"})"};
      }
      return HttpResponse{200, R"({"access_token":"signed","refresh_token":"r1","scope":"trade"})"};
    }
    const std::string bearer = request.header("Authorization");
    // The seven characters cut off are the bearer prefix and its space, leaving the bare token.
    if (expiredAccess.count(bearer.substr(7)) > 0) return HttpResponse{401, R"({"error":{"message":"expired"}})"};
    if (kind == "accounts") return HttpResponse{200, nlohmann::json{{"data", accounts}}.dump()};
    const std::string path = request.url.substr(kRest.size());
    // The account id lies between accounts/ and /otp: a path ending accounts/CR1/otp gives CR1.
    // The minted address carries that id and the mint count.
    const std::string id = path.substr(path.find("accounts/") + 9, path.rfind("/otp") - path.find("accounts/") - 9);
    return HttpResponse{
        200, nlohmann::json{{"data", {{"url", "wss://ws.test/otp/" + id + "?n=" + std::to_string(++minted)}}}}.dump()};
  }
};

// The service session as the broker session sees it.
struct FakeServiceSide {
  bool ready = true;
  std::optional<BrokerUser> user = BrokerUser{"7", "Ada", "user"};
  nlohmann::json sim;
  std::vector<nlohmann::json> syncs;
  std::vector<std::string> telemetry;
  std::vector<std::optional<nlohmann::json>> summaries;
  bool disconnectFails = false;

  // The hooks are given in the order ready, user, simulated account, sync, disconnect, telemetry
  // and broker summary.
  ServiceSide side() {
    return ServiceSide{[this] { return ready; },
                       [this] { return user; },
                       [this] { return sim; },
                       [this](const nlohmann::json& report) {
                         syncs.push_back(report);
                         return readyTask(nlohmann::json(nullptr));
                       },
                       [this]() -> Task<nlohmann::json> {
                         // With disconnectFails set, the service refuses the disconnect, for the
                         // test that checks nothing local ends first.
                         if (disconnectFails) return readyTask<nlohmann::json>(Error::make("server", "down"));
                         return readyTask(nlohmann::json(nullptr));
                       },
                       [this](const std::string& event, const nlohmann::json&) { telemetry.push_back(event); },
                       [this](std::optional<nlohmann::json> deriv) { summaries.push_back(std::move(deriv)); }};
  }
};

class BrokerSessionTest : public ::testing::Test {
 protected:
  BrokerSessionTest() {
    // Every request the session sends over the fake transport is answered by FakeDeriv.
    http.answer = [this](const HttpRequest& request) { return deriv.answer(request); };
  }

  BrokerSession& session() {
    if (!session_) {
      session_ = std::make_unique<BrokerSession>(
          BrokerSessionDeps{clock, ws, http, secrets, local, network,
                            [this](const std::string& url) {
                              opened.push_back(url);
                              return readyTask(Unit{});
                            }},
          BrokerSessionConfig{{kToken, kRest, "app-1", "https://site.test/deriv/callback"},
                              "https://oauth.test/oauth2/auth"},
          service.side());
    }
    return *session_;
  }

  // Writes the set for user 7 as raw text, so an unreadable entry can be stored too. An empty
  // identity leaves the identity key unwritten.
  void storeSet(const std::string& text, const std::string& identity = "") {
    secrets.values["deriv_token_set:7"] = text;
    if (!identity.empty()) secrets.values["deriv_identity:7"] = identity;
  }
  std::string active() { return session().activeLogin().value_or(""); }
  std::vector<nlohmann::json> toastsOf(const std::string& msg) {
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& toast : session().toasts().toJson()) {
      if (toast["msg"] == msg) found.push_back(toast);
    }
    return found;
  }
  // The most recently created fake socket, which after a connect or switch is the current stream.
  FakeSocket& socket() { return sockets.last(); }

  VirtualScheduler clock;
  FakeWebSocketFactory sockets;
  // Declared after clock and sockets because it is built from them, and members are constructed in
  // declaration order.
  DerivWS ws{clock, sockets, {"wss://ws.test/websockets/v3?app_id=1", kPublic}};
  FakeHttpTransport http;
  FakeDeriv deriv;
  FakeBrokerSecretStore secrets;
  SessionStore local;
  FakeNetworkStatus network;
  FakeServiceSide service;
  std::vector<std::string> opened;
  // Declared last, so the session is destroyed before the fakes it uses.
  std::unique_ptr<BrokerSession> session_;
};

TEST_F(BrokerSessionTest, ConnectMakesTheRealAccountActiveAndReportsItOnce) {
  // The fakes answer at once, so the connect is done on return and its result names the real
  // account as the login.
  auto connected = session().connectWithTokenSet({{"access_token", "a1"}});
  ASSERT_TRUE(connected.done() && connected.result().ok());
  EXPECT_EQ(connected.result().value()["loginid"], "CR1");
  EXPECT_EQ(active(), "CR1");
  EXPECT_FALSE(session().auth()->isVirtual);
  EXPECT_EQ(session().balances().at("CR1"), (BalanceEntry{25.5, "USD", false}));
  EXPECT_EQ(session().balances().at("VRTC1"), (BalanceEntry{10000, "USD", true}));
  ASSERT_EQ(service.syncs.size(), 1u);
  EXPECT_EQ(
      service.syncs[0],
      (nlohmann::json{{"loginid", "CR1"}, {"real_balance", 25.5}, {"real_currency", "USD"}, {"demo_balance", 10000}}));
  EXPECT_EQ(secrets.values["deriv_identity:7"], "app-1");
  EXPECT_EQ(nlohmann::json::parse(secrets.values["deriv_token_set:7"])["access_token"], "a1");
  // The real account's stream, with the one-account balance request once it opens.
  EXPECT_EQ(socket().url.rfind("wss://ws.test/otp/CR1", 0), 0u);
  socket().accept();
  auto balance = socket().sentWith("balance");
  ASSERT_EQ(balance.size(), 1u);
  EXPECT_FALSE(balance[0].contains("account"));
  // The presence beats carry the real account.
  ASSERT_TRUE(service.summaries.back().has_value());
  EXPECT_EQ((*service.summaries.back())["loginid"], "CR1");
  const nlohmann::json snapshot = session().snapshot();
  EXPECT_EQ(snapshot["wsStatus"], "connected");
  EXPECT_EQ(snapshot.dump().find("a1"), std::string::npos);  // never a token
}

TEST_F(BrokerSessionTest, AccountListsDecideTheActiveAccountAndTheReport) {
  struct Case {
    const char* name;
    nlohmann::json accounts;
    std::string active;
    size_t syncs;
    nlohmann::json demoBalance;
  };
  // With only demo accounts, the first one listed becomes active and no report is sent. With a
  // single real account, the report goes out with a null demo balance.
  const std::vector<Case> cases = {
      {"all demo",
       nlohmann::json::array({{{"account_id", "VRTC1"}, {"account_type", "demo"}, {"currency", "USD"}},
                              {{"account_id", "VRTC2"}, {"account_type", "demo"}, {"currency", "EUR"}}}),
       "VRTC1", 0, nullptr},
      {"real only", nlohmann::json::array({{{"account_id", "CR9"}, {"account_type", "real"}, {"balance", 5}}}), "CR9",
       1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds a new session and clears the recorded reports.
    session_.reset();
    service.syncs.clear();
    deriv.accounts = c.accounts;
    auto connected = session().connectWithTokenSet({{"access_token", "a1"}});
    ASSERT_TRUE(connected.result().ok());
    EXPECT_EQ(active(), c.active);
    ASSERT_EQ(service.syncs.size(), c.syncs);
    if (c.syncs > 0) {
      EXPECT_EQ(service.syncs[0]["demo_balance"], c.demoBalance);
    }
  }
}

TEST_F(BrokerSessionTest, ALoginWithoutAccountsFailsAndConnectsNothing) {
  deriv.accounts = nlohmann::json::array();
  auto connected = session().connectWithTokenSet({{"access_token", "a1"}});
  // An empty list fails with the no-accounts text before any auth or socket exists.
  ASSERT_FALSE(connected.result().ok());
  EXPECT_EQ(connected.result().error().message, "No trading accounts found on this Deriv login");
  EXPECT_FALSE(session().auth());
  EXPECT_TRUE(sockets.sockets.empty());
}

TEST_F(BrokerSessionTest, RestoreRefreshesAnExpiredAccessTokenOnceAndStoresTheMergedSet) {
  storeSet(R"({"access_token":"old","refresh_token":"r1","scope":"trade"})");
  // The stored access token is answered with 401, so the refresh token is spent once. The stored
  // result has the new tokens and keeps the old scope.
  deriv.expiredAccess = {"old"};
  Task<Unit> restoring = session().restoreSession();
  ASSERT_TRUE(restoring.done());
  EXPECT_EQ(active(), "CR1");
  EXPECT_EQ(deriv.calls["token"], 1);
  nlohmann::json stored = nlohmann::json::parse(secrets.values["deriv_token_set:7"]);
  EXPECT_EQ(stored, (nlohmann::json{{"access_token", "fresh"}, {"refresh_token", "r2"}, {"scope", "trade"}}));
  EXPECT_FALSE(session().derivRestoring());
  // A successful restore leaves neither a retry nor the restoring indicator.
  EXPECT_FALSE(session().retryScheduled());
}

TEST_F(BrokerSessionTest, ARefusedOrUnreadableSetEndsTheSessionOnceWithAPersistentToast) {
  // A 401 with no refresh token to fall back on, a 403 on the listing and an entry that is not
  // JSON each count as refused.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"401 without a refresh token", R"({"access_token":"old"})"},
      {"403", R"({"access_token":"forbidden"})"},
      {"unreadable entry", "{not json"},
  };
  for (const auto& [name, stored] : cases) {
    SCOPED_TRACE(name);
    session_.reset();
    secrets.values.clear();
    service.telemetry.clear();
    deriv.expiredAccess = {"old"};
    deriv.faults.clear();
    // Only the 403 case faults the accounts listing; the 401 case relies on expiredAccess.
    if (std::string(name) == "403") deriv.faults["accounts"] = 403;
    storeSet(stored, "app-1");
    Task<Unit> restoring = session().restoreSession();
    ASSERT_TRUE(restoring.done());
    EXPECT_TRUE(session().derivSessionExpired());
    EXPECT_FALSE(session().auth());
    // The discard removes both the set and the identity, and telemetry reports the invalid token
    // exactly once.
    EXPECT_EQ(secrets.values.count("deriv_token_set:7"), 0u);
    EXPECT_EQ(secrets.values.count("deriv_identity:7"), 0u);
    EXPECT_EQ(std::count(service.telemetry.begin(), service.telemetry.end(), "token_invalid"), 1);
    auto toasts = toastsOf(BrokerSession::kExpiredText);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0]["id"], "deriv-session-expired");
    EXPECT_EQ(toasts[0]["kind"], "bad");
    clock.advance(60'000);  // persistent, and no retry
    EXPECT_EQ(toastsOf(BrokerSession::kExpiredText).size(), 1u);
    EXPECT_FALSE(session().retryScheduled());
  }
}

TEST_F(BrokerSessionTest, TransientRestoreFailuresRetryOnTheBackOffWithoutToasts) {
  // 429 and 408 are the client errors that are retried, 503 is a server error, and 0 is an
  // unreachable host with no status.
  for (int fault : {429, 503, 408, 0}) {
    SCOPED_TRACE(fault);
    session_.reset();
    deriv.faults = {{"accounts", fault}};
    deriv.calls.clear();
    storeSet(R"({"access_token":"a1"})");
    int restoringShown = 0;
    bool wasRestoring = false;
    ScopedUnsubscribe watch(session().onChange([&] {
      if (session().derivRestoring() && !wasRestoring) ++restoringShown;
      wasRestoring = session().derivRestoring();
    }));
    Task<Unit> restoring = session().restoreSession();
    ASSERT_TRUE(restoring.done());
    // Each retry lands exactly on its delay: 1, 2, 4, 8 and 16 s, then 30 s twice. One millisecond
    // early nothing has been sent; on time, exactly one more listing has.
    for (int64_t seconds : {1, 2, 4, 8, 16, 30, 30}) {
      const int before = deriv.calls["accounts"];
      clock.advance(seconds * 1000 - 1);
      EXPECT_EQ(deriv.calls["accounts"], before) << "early retry before " << seconds << " s";
      clock.advance(1);
      EXPECT_EQ(deriv.calls["accounts"], before + 1) << "no retry after " << seconds << " s";
      EXPECT_FALSE(session().derivRestoring());
    }
    EXPECT_EQ(restoringShown, 8);  // once per attempt, off between them
    EXPECT_TRUE(session().toasts().toJson().empty());
    EXPECT_EQ(secrets.values.count("deriv_token_set:7"), 1u);
  }
}

TEST_F(BrokerSessionTest, ASignInDuringTheBackOffCancelsTheRetry) {
  storeSet(R"({"access_token":"a1"})");
  deriv.faults = {{"accounts", 503}};
  Task<Unit> restoring = session().restoreSession();
  // The failed restore already has a retry pending when the sign-in starts.
  ASSERT_TRUE(session().retryScheduled());
  deriv.faults.clear();
  auto connected = session().connectWithTokenSet({{"access_token", "a2"}});
  ASSERT_TRUE(connected.result().ok());
  const size_t socketsOpened = sockets.sockets.size();
  const int listed = deriv.calls["accounts"];
  // The successful connect cancelled the retry, so two minutes later neither a listing nor a
  // socket follows.
  EXPECT_FALSE(session().retryScheduled());
  clock.advance(120'000);
  EXPECT_EQ(deriv.calls["accounts"], listed);
  EXPECT_EQ(sockets.sockets.size(), socketsOpened);
}

TEST_F(BrokerSessionTest, ARetryDueWhileALoginConnectsDoesNothing) {
  storeSet(R"({"access_token":"a1"})");
  deriv.faults = {{"accounts", 503}};
  Task<Unit> restoring = session().restoreSession();
  deriv.faults.clear();
  http.hang = true;  // the sign-in's connect stays under way
  auto connecting = session().connectWithTokenSet({{"access_token", "a2"}});
  const size_t requests = http.requests.size();
  // The retry falls due at 1 s, but it finds a login connecting and sends no request.
  clock.advance(1000);
  EXPECT_EQ(http.requests.size(), requests);
  EXPECT_FALSE(connecting.done());
  // The stalled listing runs out of time: the sign-in fails where the person sees it, and
  // the dropped retry does not come back behind their back.
  http.hang = false;
  // Advancing by the request time-out makes the hanging listing fail. The dropped retry is not
  // rescheduled, so nothing more is requested in the next two minutes.
  clock.advance(DerivRest::kRequestTimeoutMs);
  ASSERT_TRUE(connecting.done());
  EXPECT_FALSE(connecting.result().ok());
  const size_t after = http.requests.size();
  clock.advance(120'000);
  EXPECT_EQ(http.requests.size(), after);
  EXPECT_FALSE(session().auth());
}

TEST_F(BrokerSessionTest, ASetIssuedToAnotherClientIsDeletedAndAsksForAReconnect) {
  // The stored identity names a different client from the configured one. Restoring therefore
  // lists no accounts, removes the stored values and raises the reconcile prompt rather than the
  // expiry.
  storeSet(R"({"access_token":"a1"})", "old-app");
  Task<Unit> restoring = session().restoreSession();
  EXPECT_TRUE(session().derivReconcilePending());
  EXPECT_FALSE(session().derivSessionExpired());
  EXPECT_TRUE(secrets.values.empty());
  EXPECT_EQ(deriv.calls["accounts"], 0);
  EXPECT_NE(std::find(service.telemetry.begin(), service.telemetry.end(), "launch_mismatch"), service.telemetry.end());
  // Connecting again clears the prompt.
  ASSERT_TRUE(session().connectWithTokenSet({{"access_token", "a2"}}).result().ok());
  EXPECT_FALSE(session().derivReconcilePending());
}

TEST_F(BrokerSessionTest, ADemoUserTradesSimulatedAccountsOnThePublicStream) {
  service.user = BrokerUser{"8", "Dee", "demo"};
  // Restoring a demo user before the service has a simulated account connects nothing.
  Task<Unit> restoring = session().restoreSession();
  EXPECT_FALSE(session().auth());  // no simulated account yet
  service.sim = {{"real_loginid", "SIMR8"},
                 {"demo_loginid", "SIMD8"},
                 {"real_balance", 1000},
                 {"demo_balance", 10000},
                 {"currency", "USD"}};
  // Once the service has an account, this notice builds the simulated pair, with the demo account
  // active on the public stream.
  session().serviceAccountChanged();
  ASSERT_TRUE(session().auth());
  EXPECT_EQ(active(), "SIMD8");
  EXPECT_TRUE(session().auth()->isVirtual);
  EXPECT_EQ(session().balances().size(), 2u);
  EXPECT_EQ(session().balances().at("SIMR8"), (BalanceEntry{1000, "USD", false}));
  ASSERT_EQ(sockets.sockets.size(), 1u);
  EXPECT_EQ(socket().url, kPublic);
  socket().accept();
  // Simulated balances come from the service, so refreshing one sends neither a balance request
  // nor an HTTP call.
  session().refreshBalance("SIMD8");
  EXPECT_TRUE(socket().sentWith("balance").empty());
  EXPECT_TRUE(http.requests.empty());
  // Switching between the simulated accounts reconnects nothing.
  ASSERT_TRUE(session().switchAccount("SIMR8").done());
  EXPECT_EQ(active(), "SIMR8");
  EXPECT_FALSE(session().auth()->isVirtual);
  EXPECT_EQ(sockets.sockets.size(), 1u);
}

TEST_F(BrokerSessionTest, SwitchingMovesTheStreamAndItsSubscriptionsInOneTurn) {
  ASSERT_TRUE(session().connectWithTokenSet({{"access_token", "a1"}}).result().ok());
  socket().accept();
  Task<Unsubscribe> ticks = ws.subscribe(Request{{"ticks", "BOOM500"}}, [](const nlohmann::json&) {});
  socket().reply("ticks", {{"tick", {{"quote", 1}}}, {"subscription", {{"id", "t1"}}}});
  socket().reply("balance", {{"balance", {{"balance", 25.5}, {"currency", "USD"}, {"loginid", "CR1"}}},
                             {"subscription", {{"id", "b1"}}}});
  FakeSocket& old = socket();
  std::vector<std::string> seen;
  // Records the active login at each change notice once a second socket exists.
  ScopedUnsubscribe watch(session().onChange([&] {
    if (sockets.sockets.size() > 1) seen.push_back(active());
  }));
  ASSERT_TRUE(session().switchAccount("VRTC1").done());
  EXPECT_EQ(active(), "VRTC1");
  EXPECT_TRUE(session().auth()->isVirtual);
  ASSERT_EQ(sockets.sockets.size(), 2u);
  EXPECT_EQ(socket().url.rfind("wss://ws.test/otp/VRTC1", 0), 0u);
  EXPECT_EQ(seen.front(), "VRTC1");  // never the old login on the new stream
  EXPECT_TRUE(old.closeCalled);
  socket().accept();
  // The new stream resubscribes the ticks and the balance once each.
  EXPECT_EQ(socket().sentWith("ticks").size(), 1u);
  EXPECT_EQ(socket().sentWith("balance").size(), 1u);
  // A switch closes the old socket without raising the servers-unreachable toast.
  EXPECT_TRUE(toastsOf(ConnectionHealth::kServersUnreachableText).empty());
  // A login outside the list changes nothing.
  ASSERT_TRUE(session().switchAccount("CR404").done());
  EXPECT_EQ(active(), "VRTC1");
  EXPECT_EQ(sockets.sockets.size(), 2u);
}

TEST_F(BrokerSessionTest, AFailedSwitchKeepsTheOldAccountAndSaysWhy) {
  ASSERT_TRUE(session().connectWithTokenSet({{"access_token", "a1"}}).result().ok());
  socket().accept();
  // OTP requests fail with 500. The switch does not retry; it shows the error's message and stays
  // on CR1.
  deriv.faults = {{"otp", 500}};
  ASSERT_TRUE(session().switchAccount("VRTC1").done());
  EXPECT_EQ(active(), "CR1");
  EXPECT_EQ(sockets.sockets.size(), 1u);
  auto toasts = toastsOf("refused 500");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0]["kind"], "bad");
}

TEST_F(BrokerSessionTest, ASwitchUsesTheSetInMemoryWhenTheStoreCannotBeRead) {
  ASSERT_TRUE(session().connectWithTokenSet({{"access_token", "a1"}}).result().ok());
  // With the store unreadable, the switch uses the in-memory set, as the Authorization header of
  // its last request shows.
  secrets.failGet = true;
  ASSERT_TRUE(session().switchAccount("VRTC1").done());
  EXPECT_EQ(active(), "VRTC1");
  EXPECT_EQ(http.requests.back().header("Authorization"), "Bearer a1");
}

TEST_F(BrokerSessionTest, TheRefresherWaitsOutAnOutageAndDropsALateAddress) {
  ASSERT_TRUE(session().connectWithTokenSet({{"access_token", "a1"}}).result().ok());
  socket().accept();
  deriv.faults = {{"otp", 503}};
  socket().drop();
  const int before = deriv.calls["otp"];
  clock.advance(1000);  // the broker client's own back-off, then the refresher
  EXPECT_EQ(deriv.calls["otp"], before + 1);
  clock.advance(1000);  // retried on the restore back-off: 1 s, then 2 s
  EXPECT_EQ(deriv.calls["otp"], before + 2);
  clock.advance(2000);
  EXPECT_EQ(deriv.calls["otp"], before + 3);
  deriv.faults.clear();
  // The third retry waits 4 s and finds the fault cleared, so a second socket opens on a fresh
  // address for the same account.
  clock.advance(4000);
  ASSERT_EQ(sockets.sockets.size(), 2u);
  EXPECT_EQ(socket().url.rfind("wss://ws.test/otp/CR1", 0), 0u);

  // Now an outage, and a logout while the refresher waits: its address lands nowhere.
  socket().accept();
  // 0 makes OTP requests unreachable, a transient fault, so the refresher keeps waiting.
  deriv.faults = {{"otp", 0}};
  socket().drop();
  clock.advance(1000);
  // A logout during the wait: after the fault clears, no third socket opens and the stream stays
  // disconnected.
  Task<Unit> out = session().logout();
  deriv.faults.clear();
  clock.advance(60'000);
  EXPECT_EQ(sockets.sockets.size(), 2u);
  EXPECT_EQ(ws.status(), "disconnected");
}

TEST_F(BrokerSessionTest, TheRefresherGivesUpOnARefusedSet) {
  ASSERT_TRUE(session().connectWithTokenSet({{"access_token", "a1"}}).result().ok());
  socket().accept();
  deriv.expiredAccess = {"a1"};  // no refresh token in the set
  socket().drop();
  // The drop leads to an OTP request answered with 401, and there is no refresh token. The
  // refresher treats that as refused and stops, so no socket follows and the state reads offline.
  clock.advance(1000);
  const int asked = deriv.calls["otp"];
  clock.advance(120'000);
  EXPECT_EQ(deriv.calls["otp"], asked);
  EXPECT_EQ(sockets.sockets.size(), 1u);
  EXPECT_EQ(session().snapshot()["connectionState"], "offline");
}

TEST_F(BrokerSessionTest, AServiceSignOutKeepsTheStoredSetAndClearsThePrompts) {
  storeSet(R"({"access_token":"old"})", "app-1");
  deriv.expiredAccess = {"old"};
  Task<Unit> restoring = session().restoreSession();
  ASSERT_TRUE(session().derivSessionExpired());
  storeSet(R"({"access_token":"a1"})", "app-1");
  ASSERT_TRUE(session().connectWithTokenSet({{"access_token", "a1"}}).result().ok());
  socket().accept();
  socket().drop();  // "conn-offline" shows
  ASSERT_EQ(toastsOf(ConnectionHealth::kServersUnreachableText).size(), 1u);
  session().setNav("trade");

  // A service sign-out clears auth, balances, navigation, prompts and toasts. It keeps the stored
  // set and sends a null summary.
  service.user.reset();
  session().serviceSignedOut();
  EXPECT_FALSE(session().auth());
  EXPECT_TRUE(session().balances().empty());
  EXPECT_EQ(session().snapshot()["nav"], "dashboard");
  EXPECT_FALSE(session().derivSessionExpired());
  EXPECT_FALSE(session().derivReconcilePending());
  EXPECT_TRUE(session().toasts().toJson().empty());
  EXPECT_EQ(secrets.values.count("deriv_token_set:7"), 1u);
  EXPECT_FALSE(service.summaries.back().has_value());
}

TEST_F(BrokerSessionTest, LogoutDeletesTheStoredSetAndEndsEvenWhenTheStoreFails) {
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing);
    session_.reset();
    ASSERT_TRUE(session().connectWithTokenSet({{"access_token", "a1"}}).result().ok());
    // With removal failing, the stored set survives, yet the logout still succeeds and ends the
    // auth.
    secrets.failRemove = failing;
    Task<Unit> out = session().logout();
    ASSERT_TRUE(out.done());
    EXPECT_TRUE(out.result().ok());
    EXPECT_FALSE(session().auth());
    EXPECT_EQ(secrets.values.count("deriv_token_set:7"), failing ? 1u : 0u);
    secrets.failRemove = false;
  }
}

TEST_F(BrokerSessionTest, DisconnectingTellsTheServiceFirst) {
  ASSERT_TRUE(session().connectWithTokenSet({{"access_token", "a1"}}).result().ok());
  // A refusing service leaves the auth and the stored set in place; once it accepts, both are
  // gone.
  service.disconnectFails = true;
  auto refused = session().disconnectDeriv();
  ASSERT_FALSE(refused.result().ok());
  EXPECT_TRUE(session().auth());
  EXPECT_EQ(secrets.values.count("deriv_token_set:7"), 1u);
  service.disconnectFails = false;
  ASSERT_TRUE(session().disconnectDeriv().result().ok());
  EXPECT_FALSE(session().auth());
  EXPECT_EQ(secrets.values.count("deriv_token_set:7"), 0u);
}

TEST_F(BrokerSessionTest, ACallbackLinkSignsInConnectsAndSaysSo) {
  // While the service is not ready, the callback link is held, and the code is exchanged only on
  // the ready notice.
  service.ready = false;
  ASSERT_TRUE(session().panel().login().done());
  ASSERT_EQ(opened.size(), 1u);
  std::smatch state;
  // The callback link must echo the state parameter of the consent address that was opened.
  ASSERT_TRUE(std::regex_search(opened[0], state, std::regex("state=([^&]+)")));
  session().linkArrived("quillon://deriv-callback?code=c1&state=" + state[1].str());
  EXPECT_EQ(deriv.calls["token"], 0);  // waits for the service restore
  service.ready = true;
  session().serviceReady();
  EXPECT_EQ(deriv.calls["token"], 1);
  EXPECT_EQ(active(), "CR1");
  EXPECT_EQ(toastsOf("Signed in as Ada").size(), 1u);
  EXPECT_EQ(toastsOf("Signed in as Ada")[0]["kind"], "good");
  EXPECT_TRUE(session().panelSnapshot()["notice"].is_null());
  EXPECT_EQ(nlohmann::json::parse(secrets.values["deriv_token_set:7"])["access_token"], "signed");
}

TEST_F(BrokerSessionTest, ALinkNeedsALiveAttemptAndASignOutForgetsIt) {
  auto stateOf = [&] {
    std::smatch state;
    EXPECT_TRUE(std::regex_search(opened.back(), state, std::regex("state=([^&]+)")));
    return state[1].str();
  };
  ASSERT_TRUE(session().panel().login().done());
  const std::string first = stateOf();
  // A cancelled attempt's state no longer matches, so its link exchanges nothing.
  session().panel().cancel();
  session().linkArrived("quillon://deriv-callback?code=c1&state=" + first);
  EXPECT_EQ(deriv.calls["token"], 0);

  ASSERT_TRUE(session().panel().login().done());
  const std::string second = stateOf();
  ASSERT_TRUE(session().signIn().hasPendingLogin());
  service.user.reset();
  // A service sign-out forgets the pending attempt, so a link meant for the earlier person stays
  // ignored even after another user arrives.
  session().serviceSignedOut();
  EXPECT_FALSE(session().signIn().hasPendingLogin());
  EXPECT_EQ(session().panelSnapshot()["state"], "start");
  service.user = BrokerUser{"9", "Bo", "user"};
  session().serviceUserChanged();
  session().linkArrived("quillon://deriv-callback?code=c2&state=" + second);
  EXPECT_EQ(deriv.calls["token"], 0);  // an answer meant for the previous person is never exchanged
  EXPECT_TRUE(secrets.values.empty());
}

TEST_F(BrokerSessionTest, InterfaceValuesAreStored) {
  // Values written before the session exists appear in its snapshot, and the setters write them
  // back in stored form.
  ASSERT_TRUE(local.set(BrokerSession::kThemeKey, "light"));
  ASSERT_TRUE(local.set(BrokerSession::kAdvancedModeKey, "yes"));
  EXPECT_EQ(session().snapshot()["theme"], "light");
  EXPECT_EQ(session().snapshot()["advancedMode"], false);  // only "1" is on
  session().setTheme("dark");
  session().setAdvancedMode(true);
  EXPECT_EQ(local.get(BrokerSession::kThemeKey), "dark");
  EXPECT_EQ(local.get(BrokerSession::kAdvancedModeKey), "1");
}

}  // namespace
}  // namespace quillon
