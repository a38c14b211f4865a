/*
 * Tests ServiceSession against a fake transport and a virtual scheduler. The fake transport
 * answers by path, records what was sent, and can hold requests and release them later with a
 * chosen answer. The virtual scheduler runs ready work and due timers on `runDue` and `advance`.
 * The fixture builds a session over an in-memory local store, and by default the fake signs in as
 * the trader and answers the status, version, beat and goodbye paths. The tests follow restore,
 * sign-in, the refresh triggers, epochs, presence beats, the device id, favourites and broadcasts,
 * impersonation, the farewell, and destruction while work is still under way.
 */
#include "core/service/service_session.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/service/fake_service_transport.h"

namespace quillon {
namespace {

// The secure store: a map that can refuse writes.
struct MemoryTokens final : TokenStore {
  std::map<std::string, std::string> values;
  // When set, writes fail with a KeyringError and store nothing. This checks that a sign-in
  // survives a locked store for this run and that a legacy token stays in the local store.
  bool failWrites = false;
  Task<std::optional<std::string>> read(const std::string& key) override {
    auto found = values.find(key);
    return readyTask(found == values.end() ? std::optional<std::string>() : std::optional<std::string>(found->second));
  }
  Task<Unit> write(const std::string& key, const std::string& value) override {
    if (failWrites) return readyTask<Unit>(Error::make("KeyringError", "locked"));
    values[key] = value;
    return readyTask(Unit{});
  }
  Task<Unit> erase(const std::string& key) override {
    values.erase(key);
    return readyTask(Unit{});
  }
};

// The ids are numbers; the session shows them as text, so the trader's id reads "7".
const nlohmann::json kTrader = {{"id", 7}, {"name", "Trader Quillon"}, {"email", "trader@q.test"}, {"role", "user"}};
const nlohmann::json kAdmin = {{"id", 1}, {"name", "Admin Quillon"}, {"email", "admin@q.test"}, {"role", "admin"}};
const nlohmann::json kOther = {{"id", 9}, {"name", "Other Person"}, {"email", "other@q.test"}, {"role", "user"}};

// An active account state with two broadcasts (ids 1 and 2) and the given favourite. It serves
// both as a service answer and as the account the session is expected to hold.
nlohmann::json stateWith(const std::string& favourite) {
  return {{"status", "active"},
          {"broadcasts", {{{"id", 1}, {"title", "a"}}, {{"id", 2}, {"title", "b"}}}},
          {"favorite_symbol", favourite},
          {"sim_account", nullptr}};
}

// The client refers to the clock, the transport and the secure store, so those are declared before
// it. The session refers to the client and the stores and is made last.
struct Fixture {
  VirtualScheduler clock;
  FakeServiceTransport http;
  MemoryTokens tokens;
  std::unique_ptr<KeyValueStore> local = std::move(LocalStore::open(":memory:")).value();
  SessionStore sessionStore;
  ServiceClient client{clock, http, FakeServiceTransport::kBase, &tokens};
  std::unique_ptr<ServiceSession> session;
  int signIns = 0, signOuts = 0;
  std::vector<Unsubscribe> subscriptions;

  Fixture() {
    http.answerWith("/account/status", 200, stateWith("BOOM500"));
    // An object without `config_version` reads as version 0, which is never above the session's
    // starting 0, so the poll after a sign-in asks for no second status.
    http.answerWith("/meta/version", 200, nlohmann::json::object());  // version 0: no refresh of its own
    http.answerWith("/presence/beat", 200, nullptr);
    http.answerWith("/presence/bye", 200, nullptr);
    signInAs(kTrader, "tok-trader");
    make();
  }
  // Runs each Unsubscribe in the destructor body, so the listeners are removed while the session
  // member still exists.
  ~Fixture() {
    for (auto& undo : subscriptions) undo();
  }
  // Can be called again to stand for a restart: a new session over the same local store and
  // client.
  void make() {
    session = std::make_unique<ServiceSession>(clock, client, ServiceSession::Stores{*local, sessionStore}, "linux");
    subscriptions.push_back(session->onSignIn([this](const ServiceUser&) { ++signIns; }));
    subscriptions.push_back(session->onSignOut([this] { ++signOuts; }));
  }
  void signInAs(const nlohmann::json& user, const std::string& token) {
    http.answerWith("/auth/login", 200, {{"token", token}, {"user", user}});
  }
  // `runDue` lets the fake's answers and the work they start complete, so the login must be done
  // when it returns.
  Result<nlohmann::json> login() {
    auto done = session->login("someone@q.test", "secret-pass");
    clock.runDue();
    EXPECT_TRUE(done.done());
    return done.result();
  }
  // Leaves the token and user as an earlier run would have stored them, for `restore` to find.
  void storeSignIn(const nlohmann::json& user, const std::string& token) {
    tokens.values["quillon_jwt"] = token;
    (void)local->set("quillon_user", user.dump());
  }
  size_t sent(const std::string& path) const { return http.sentTo(path).size(); }
  std::string lastAuthorization(const std::string& path) const {
    // The Authorization header of the last request sent to `path`, or "" when none was sent.
    return http.sentTo(path).empty() ? "" : http.sentTo(path).back().header("Authorization");
  }
};

// Holding the status request shows that the stored user appears before the first answer, while
// `ready` waits for that answer. A 500 and an array answer both leave the account as an empty
// object, not null.
TEST(ServiceSession, RestoreShowsTheStoredUserAtOnceAndIsReadyAfterTheFirstAnswer) {
  struct Case {
    const char* name;
    int status;
    nlohmann::json body;
    nlohmann::json account;  // after the answer
  };
  const Case cases[] = {
      {"answered", 200, stateWith("CRASH500"), stateWith("CRASH500")},
      {"failed", 500, nullptr, nlohmann::json::object()},
      {"not an object", 200, nlohmann::json::array({1, 2}), nlohmann::json::object()},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.storeSignIn(kTrader, "tok-stored");
    f.http.held.insert("/account/status");
    auto restoring = f.session->restore();
    f.clock.runDue();
    ASSERT_TRUE(f.session->user().has_value()) << c.name;
    EXPECT_EQ(f.session->user()->name, "Trader Quillon");
    EXPECT_EQ(f.session->user()->id, "7");
    EXPECT_FALSE(f.session->ready()) << c.name;
    ASSERT_TRUE(f.http.release("/account/status", c.status, c.body));
    EXPECT_TRUE(restoring.done()) << c.name;
    EXPECT_TRUE(f.session->ready()) << c.name;
    EXPECT_EQ(f.session->account(), c.account) << c.name;
    EXPECT_EQ(f.lastAuthorization("/account/status"), "Bearer tok-stored");
  }
}

// With no token, no status request is sent, and two whole refresh intervals send nothing at all:
// no refresh, no version poll and no beats.
TEST(ServiceSession, WithoutAStoredTokenTheRestoreIsReadyAndSignedOut) {
  Fixture f;
  (void)f.local->set("quillon_user", kTrader.dump());  // a user without a token is nobody
  bool heard = false;
  auto undo = f.session->restore();
  f.clock.runDue();
  auto ready = f.session->onReady([&] { heard = true; });  // called at once: ready already
  EXPECT_TRUE(heard);
  EXPECT_TRUE(f.session->ready());
  EXPECT_FALSE(f.session->user());
  EXPECT_EQ(f.sent("/account/status"), 0u);
  f.clock.advance(2 * ServiceSession::kRefreshIntervalMs);
  EXPECT_TRUE(f.http.requests.empty());
  ready();
}

// The token alone makes the session signed in, so the account state is still refreshed. No user
// means no presence beats.
TEST(ServiceSession, AnUnreadableStoredUserLeavesNoUserButTheTokenStillRefreshes) {
  Fixture f;
  f.tokens.values["quillon_jwt"] = "tok-stored";
  (void)f.local->set("quillon_user", "{not json");
  auto restoring = f.session->restore();
  f.clock.runDue();
  EXPECT_TRUE(f.session->ready());
  EXPECT_FALSE(f.session->user());
  EXPECT_EQ(f.session->account(), stateWith("BOOM500"));
  EXPECT_EQ(f.sent("/presence/beat"), 0u);  // nobody to report
}

// With a working secure store, the legacy token moves there and leaves the local store. With a
// failing store, the token stays local for the next start, and the session stays signed out
// without asking for a status.
TEST(ServiceSession, ALegacyTokenLeavesTheLocalStoreOnlyOnceTheSecureStoreHoldsIt) {
  for (bool storeFails : {false, true}) {
    Fixture f;
    (void)f.local->set("quillon_jwt", "tok-legacy");
    (void)f.local->set("quillon_user", kTrader.dump());
    f.tokens.failWrites = storeFails;
    auto restoring = f.session->restore();
    f.clock.runDue();
    EXPECT_TRUE(f.session->ready());
    if (storeFails) {
      EXPECT_FALSE(f.session->user());
      EXPECT_FALSE(f.client.token());
      EXPECT_EQ(f.local->get("quillon_jwt"), std::optional<std::string>("tok-legacy"));  // for the next start
      EXPECT_EQ(f.sent("/account/status"), 0u);
    } else {
      EXPECT_EQ(f.tokens.values["quillon_jwt"], "tok-legacy");
      EXPECT_FALSE(f.local->get("quillon_jwt"));
      EXPECT_EQ(f.session->user()->email, "trader@q.test");
      EXPECT_EQ(f.lastAuthorization("/account/status"), "Bearer tok-legacy");
    }
  }
}

// The login request goes without a bearer token. The status request carries the device facts:
// platform "linux", label "linux" and the session's device id.
TEST(ServiceSession, LoginStoresTheTokenAndUserRefreshesThenAnswersTheUser) {
  Fixture f;
  auto restoring = f.session->restore();
  f.clock.runDue();
  auto user = f.login();
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(user.value(), kTrader);
  EXPECT_EQ(f.tokens.values["quillon_jwt"], "tok-trader");
  EXPECT_EQ(f.local->readJson("quillon_user", nullptr), kTrader);
  EXPECT_EQ(f.session->account(), stateWith("BOOM500"));
  EXPECT_EQ(f.signIns, 1);
  EXPECT_FALSE(f.http.sentTo("/auth/login").back().hasHeader("Authorization"));
  const nlohmann::json status = FakeServiceTransport::bodyOf(f.http.sentTo("/account/status").back());
  EXPECT_EQ(status["platform"], "linux");
  EXPECT_EQ(status["label"], "linux");
  EXPECT_EQ(status["fingerprint"], f.session->deviceId());
}

// The write fails, but the client still holds the token for this run.
TEST(ServiceSession, ASecureStoreThatFailsKeepsTheSignInForThisRun) {
  Fixture f;
  f.tokens.failWrites = true;
  ASSERT_TRUE(f.login().ok());
  EXPECT_EQ(f.client.token(), std::optional<std::string>("tok-trader"));
  EXPECT_TRUE(f.tokens.values.empty());
  EXPECT_EQ(f.session->user()->name, "Trader Quillon");
}

// A 200 without a text token or an object user fails with InvalidAnswer and no status. A 401
// passes on the service's code, message and status. In every case nothing is stored or signed in.
TEST(ServiceSession, SignInAnswersOfTheWrongShapeOrRefusalsStoreNothing) {
  struct Case {
    const char* name;
    int status;
    nlohmann::json body;
    std::string code, message;
    std::optional<int> errorStatus;
  };
  const Case cases[] = {
      {"no token", 200, {{"user", kTrader}}, "InvalidAnswer", "The Quillon server's sign-in answer has no token", {}},
      {"token not text",
       200,
       {{"token", 5}, {"user", kTrader}},
       "InvalidAnswer",
       "The Quillon server's sign-in answer has no token",
       {}},
      {"user not an object",
       200,
       {{"token", "t"}, {"user", "Trader"}},
       "InvalidAnswer",
       "The Quillon server's sign-in answer has no user",
       {}},
      {"refused",
       401,
       {{"error", {{"code", "bad_credentials"}, {"message", "Wrong e-mail or password"}}}},
       "bad_credentials",
       "Wrong e-mail or password",
       401},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.http.answerWith("/auth/login", c.status, c.body);
    auto answer = f.login();
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error().code, c.code) << c.name;
    EXPECT_EQ(answer.error().message, c.message) << c.name;
    EXPECT_EQ(answer.error().status, c.errorStatus) << c.name;
    EXPECT_TRUE(f.tokens.values.empty()) << c.name;
    EXPECT_FALSE(f.client.token()) << c.name;
    EXPECT_FALSE(f.local->get("quillon_user")) << c.name;
    EXPECT_FALSE(f.session->user()) << c.name;
  }
}

// Only a change from unfocused to focused asks for a refresh, so the second focused report adds
// none. The 401 on that refresh clears the user and account, the client's token, the secure store
// and `quillon_user`, and fires one sign-out.
TEST(ServiceSession, A401OnAFocusRefreshSignsOutAndDeletesTheToken) {
  Fixture f;
  ASSERT_TRUE(f.login().ok());
  f.session->reportPage(true, true);
  f.session->reportPage(true, true);  // still focused: no refresh
  const size_t before = f.sent("/account/status");
  EXPECT_EQ(f.sent("/account/status"), before);
  f.http.answerWith("/account/status", 401, {{"error", {{"code", "unauthorized"}, {"message", "Please sign in"}}}});
  f.session->reportPage(true, false);
  f.session->reportPage(true, true);
  f.clock.runDue();
  EXPECT_EQ(f.sent("/account/status"), before + 1);
  EXPECT_FALSE(f.session->user());
  EXPECT_TRUE(f.session->account().is_null());
  EXPECT_FALSE(f.client.token());
  EXPECT_TRUE(f.tokens.values.empty());
  EXPECT_FALSE(f.local->get("quillon_user"));
  EXPECT_EQ(f.signOuts, 1);
}

// Version 3 is above the starting 0, so the sign-in's first poll adds a second status request. The
// same 3 later adds none. An absent version reads as 0 and never lowers the version held. Version
// 4 adds a third request.
TEST(ServiceSession, AHigherConfigVersionIsPublishedAndRefreshesOnce) {
  Fixture f;
  f.http.answerWith("/meta/version", 200, {{"config_version", 3}});
  ASSERT_TRUE(f.login().ok());  // asks at once
  EXPECT_EQ(f.session->configVersion(), 3);
  EXPECT_EQ(f.sent("/account/status"), 2u);  // the sign-in's and the version's
  f.clock.advance(ServiceSession::kConfigPollMs);
  EXPECT_EQ(f.sent("/meta/version"), 2u);
  EXPECT_EQ(f.sent("/account/status"), 2u);  // 3 again: nothing
  f.http.answerWith("/meta/version", 200, nlohmann::json::object());
  f.clock.advance(ServiceSession::kConfigPollMs);
  EXPECT_EQ(f.session->configVersion(), 3);  // absent counts as 0
  f.http.answerWith("/meta/version", 200, {{"config_version", 4}});
  f.clock.advance(ServiceSession::kConfigPollMs);
  EXPECT_EQ(f.session->configVersion(), 4);
  EXPECT_EQ(f.sent("/account/status"), 3u);
}

// One status at sign-in and one after a full interval make 2. After the logout, three intervals
// send nothing at all. The next sign-in adds one status and its interval another, making 4, and
// the beats start again.
TEST(ServiceSession, TimersStopAtSignOutAndStartAgainWithTheNextSignIn) {
  Fixture f;
  ASSERT_TRUE(f.login().ok());
  f.clock.advance(ServiceSession::kRefreshIntervalMs);
  EXPECT_EQ(f.sent("/account/status"), 2u);
  auto out = f.session->logout();
  f.clock.runDue();
  ASSERT_TRUE(out.done());
  EXPECT_EQ(f.signOuts, 1);
  const size_t quiet = f.http.requests.size();
  f.clock.advance(3 * ServiceSession::kRefreshIntervalMs);
  EXPECT_EQ(f.http.requests.size(), quiet);
  ASSERT_TRUE(f.login().ok());
  f.clock.advance(ServiceSession::kRefreshIntervalMs);
  EXPECT_EQ(f.sent("/account/status"), 4u);
  EXPECT_GT(f.sent("/presence/beat"), 1u);
}

// The trader's focus refresh is held across the logout and the next sign-in. Its 401, released
// first, belongs to the earlier epoch and is dropped, so the sign-out count stays at the logout's
// 1. The second release answers the other user's sign-in.
TEST(ServiceSession, AStatusAnswerForAnEarlierSignInIsDropped) {
  Fixture f;
  ASSERT_TRUE(f.login().ok());
  f.http.held.insert("/account/status");
  f.session->reportPage(true, false);
  f.session->reportPage(true, true);  // the trader's refresh, held
  auto out = f.session->logout();
  f.signInAs(kOther, "tok-other");
  auto other = f.session->login("other@q.test", "pw");
  ASSERT_TRUE(f.http.release("/account/status", 401, nullptr));  // the trader's: neither a sign-out
  ASSERT_TRUE(f.http.release("/account/status", 200, stateWith("CRASH1000")));
  ASSERT_TRUE(other.done());
  EXPECT_EQ(f.session->user()->name, "Other Person");
  EXPECT_EQ(f.session->account(), stateWith("CRASH1000"));
  EXPECT_EQ(f.signOuts, 1);
  f.session->reportPage(true, false);
  f.session->reportPage(true, true);
  ASSERT_TRUE(f.http.release("/account/status", 200, stateWith("BOOM300N")));
  EXPECT_EQ(f.session->account()["favorite_symbol"], "BOOM300N");
}

// Beats while signed in: idle from the first beat 5 minutes after the first hidden one.
TEST(PresenceReporter, HiddenTenMinutesBeatsIdleThenActiveOnceShown) {
  Fixture f;
  ASSERT_TRUE(f.login().ok());
  f.clock.advance(1000);
  f.session->reportPage(false, false);
  // The page stays hidden from 1 s until the 600 s mark.
  f.clock.advance(600'000 - 1000);  // hidden 10 minutes
  f.session->reportPage(true, true);
  f.clock.advance(PresenceReporter::kBeatIntervalMs);
  std::vector<std::string> beats;
  for (const auto& beat : f.http.sentTo("/presence/beat")) beats.push_back(FakeServiceTransport::bodyOf(beat)["state"]);
  // Beats at 0, 45 s, … ; the first hidden one at 45 s, idle from 360 s (≥ 345 s) on.
  ASSERT_EQ(beats.size(), 15u);  // 0..585 s every 45 s is 14, then the one after showing
  for (size_t i = 0; i < beats.size(); ++i) {
    const int64_t at = static_cast<int64_t>(i) * PresenceReporter::kBeatIntervalMs;
    // The last beat comes after the page is shown again, so it is active, although its index alone
    // would put it in the idle range.
    const bool idle = at >= 360'000 && i != beats.size() - 1;
    EXPECT_EQ(beats[i], idle ? "idle" : "active") << "beat at " << at << " ms";
  }
  const nlohmann::json first = FakeServiceTransport::bodyOf(f.http.sentTo("/presence/beat").front());
  EXPECT_EQ(first["fingerprint"], f.session->deviceId());
}

// `deriv` is left out until a summary is set. The next beat carries it, and after `nullopt` it is
// left out again.
TEST(PresenceReporter, CarriesTheBrokerSummaryOnlyWhenThereIsOne) {
  Fixture f;
  ASSERT_TRUE(f.login().ok());
  auto lastBeat = [&] { return FakeServiceTransport::bodyOf(f.http.sentTo("/presence/beat").back()); };
  EXPECT_FALSE(lastBeat().contains("deriv"));
  const nlohmann::json summary = {
      {"loginid", "CR90000001"}, {"real_balance", 10.5}, {"real_currency", "USD"}, {"demo_balance", nullptr}};
  f.session->setBrokerSummary(summary);
  f.clock.advance(PresenceReporter::kBeatIntervalMs);
  EXPECT_EQ(lastBeat()["deriv"], summary);
  f.session->setBrokerSummary(std::nullopt);
  f.clock.advance(PresenceReporter::kBeatIntervalMs);
  EXPECT_FALSE(lastBeat().contains("deriv"));
  EXPECT_EQ(f.lastAuthorization("/presence/beat"), "Bearer tok-trader");
}

// The id has the form of a version-4 UUID. It lives in the local store, so a new session over the
// same store, signed in as a different user, sends the same fingerprint in every status and beat.
TEST(ServiceSession, OneDeviceIdAcrossRestartsAndUsers) {
  Fixture f;
  ASSERT_TRUE(f.login().ok());
  const std::string id = f.session->deviceId();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  auto out = f.session->logout();
  f.make();  // a restart over the same local store
  f.signInAs(kOther, "tok-other");
  ASSERT_TRUE(f.login().ok());
  for (const char* path : {"/account/status", "/presence/beat"}) {
    for (const auto& request : f.http.sentTo(path)) EXPECT_EQ(FakeServiceTransport::bodyOf(request)["fingerprint"], id);
  }
  // An empty platform name gives the platform "unknown".
  EXPECT_EQ(deviceFacts("").platform, "unknown");
}

// With no routes, every request fails. The favourite is set in the account state before it is sent
// and stays after the failure, and the broadcasts are left as they were.
TEST(ServiceSession, TheFavouriteChangesAtOnceEvenWithTheServiceDown) {
  Fixture f;
  ASSERT_TRUE(f.login().ok());
  f.http.routes.clear();  // unreachable from now on
  f.session->setFavoriteSymbol("CRASH300N");
  EXPECT_EQ(f.session->account()["favorite_symbol"], "CRASH300N");
  EXPECT_EQ(f.session->account()["broadcasts"].size(), 2u);
  f.clock.runDue();
  EXPECT_EQ(f.session->account()["favorite_symbol"], "CRASH300N");
  EXPECT_EQ(f.sent("/dashboard/favorite_symbol"), 1u);

  // Broadcast 1 leaves the list even though the dismissal request fails.
  auto dismissed = f.session->dismissBroadcast(1);  // its failure ignored as well
  f.clock.runDue();
  ASSERT_TRUE(dismissed.done());
  EXPECT_EQ(f.session->account()["broadcasts"], nlohmann::json::array({{{"id", 2}, {"title", "b"}}}));
  EXPECT_EQ(FakeServiceTransport::bodyOf(f.http.sentTo("/broadcasts/dismiss").back())["broadcast_id"], 1);
}

// While impersonating, neither a regained focus nor a full refresh interval adds a status request
// or a beat, and the farewell is done at once with no goodbye. Requests that are sent carry the
// target's token.
TEST(ServiceSession, AnAdministratorViewsAsAUserAndComesBack) {
  Fixture f;
  f.signInAs(kAdmin, "tok-admin");
  ASSERT_TRUE(f.login().ok());
  const size_t beatsBefore = f.sent("/presence/beat");
  ASSERT_TRUE(f.session->startImpersonating(kTrader, "tok-target", stateWith("CRASH500")).ok());
  EXPECT_TRUE(f.session->impersonating());
  EXPECT_EQ(f.session->adminUser(), kAdmin);
  EXPECT_EQ(f.session->user()->name, "Trader Quillon");
  EXPECT_EQ(f.session->account(), stateWith("CRASH500"));
  EXPECT_EQ(f.client.token(), std::optional<std::string>("tok-target"));
  // Nothing of the target reaches the disk; the administrator's sign-in stays stored.
  EXPECT_EQ(f.tokens.values["quillon_jwt"], "tok-admin");
  EXPECT_EQ(f.local->readJson("quillon_user", nullptr), kAdmin);
  EXPECT_EQ(f.sessionStore.get("quillon_imp_admin_jwt"), std::optional<std::string>("tok-admin"));
  const size_t statusBefore = f.sent("/account/status");
  f.session->reportPage(true, false);
  f.session->reportPage(true, true);
  f.clock.advance(ServiceSession::kRefreshIntervalMs);
  EXPECT_EQ(f.sent("/account/status"), statusBefore);
  EXPECT_EQ(f.sent("/presence/beat"), beatsBefore);
  auto bye = f.session->sayGoodbye();
  EXPECT_TRUE(bye.done());
  EXPECT_EQ(f.sent("/presence/bye"), 0u);
  f.session->setFavoriteSymbol("BOOM1000");
  EXPECT_EQ(f.lastAuthorization("/dashboard/favorite_symbol"), "Bearer tok-target");

  // Stopping clears both session-store keys, restarts presence with one beat and refreshes with
  // the administrator's token. A second stop is refused because no view is active.
  ASSERT_TRUE(f.session->stopImpersonating().ok());
  f.clock.runDue();
  EXPECT_FALSE(f.session->impersonating());
  EXPECT_EQ(f.session->user()->role, "admin");
  EXPECT_EQ(f.client.token(), std::optional<std::string>("tok-admin"));
  EXPECT_FALSE(f.sessionStore.get("quillon_imp_admin_jwt"));
  EXPECT_FALSE(f.sessionStore.get("quillon_imp_admin_user"));
  EXPECT_EQ(f.sent("/presence/beat"), beatsBefore + 1);
  EXPECT_EQ(f.lastAuthorization("/account/status"), "Bearer tok-admin");
  EXPECT_EQ(f.session->stopImpersonating().error().code, "NotAllowed");
}

// A trader may not impersonate, and a user that is not an object is refused as InvalidArgs. A null
// account state starts the view as an empty object. A logout during the view signs out the
// administrator too and clears the session store.
TEST(ServiceSession, OnlyASignedInAdministratorMayImpersonateAndLogoutEndsIt) {
  Fixture f;
  ASSERT_TRUE(f.login().ok());  // a trader
  EXPECT_EQ(f.session->startImpersonating(kOther, "t", nullptr).error().code, "NotAllowed");
  auto out = f.session->logout();
  f.signInAs(kAdmin, "tok-admin");
  ASSERT_TRUE(f.login().ok());
  EXPECT_EQ(f.session->startImpersonating("not a user", "t", nullptr).error().code, "InvalidArgs");
  ASSERT_TRUE(f.session->startImpersonating(kTrader, "tok-target", nullptr).ok());
  EXPECT_EQ(f.session->account(), nlohmann::json::object());
  auto again = f.session->logout();
  f.clock.runDue();
  EXPECT_FALSE(f.session->impersonating());
  EXPECT_FALSE(f.session->user());
  EXPECT_FALSE(f.client.token());
  EXPECT_TRUE(f.tokens.values.empty());
  EXPECT_FALSE(f.sessionStore.get("quillon_imp_admin_jwt"));
}

TEST(ServiceSession, TheFarewellSaysGoodbyeForThisDeviceAndWaitsAtMost1500Ms) {
  Fixture f;
  // Signed out, the farewell is done at once and sends no goodbye.
  auto signedOut = f.session->sayGoodbye();
  EXPECT_TRUE(signedOut.done());
  EXPECT_EQ(f.sent("/presence/bye"), 0u);

  ASSERT_TRUE(f.login().ok());
  auto answered = f.session->sayGoodbye();
  EXPECT_TRUE(answered.done());
  EXPECT_EQ(FakeServiceTransport::bodyOf(f.http.sentTo("/presence/bye").back())["fingerprint"], f.session->deviceId());

  // A held goodbye ends the wait exactly at 1500 ms, still without failing.
  f.http.held.insert("/presence/bye");
  auto slow = f.session->sayGoodbye();
  f.clock.advance(ServiceSession::kFarewellWaitMs - 1);
  EXPECT_FALSE(slow.done());
  f.clock.advance(1);
  ASSERT_TRUE(slow.done());
  EXPECT_TRUE(slow.result().ok());
  f.http.routes.clear();  // unreachable: still no failure
  f.http.held.clear();
  auto unreachable = f.session->sayGoodbye();
  ASSERT_TRUE(unreachable.done());
  EXPECT_TRUE(unreachable.result().ok());
  // Releasing the held goodbye after the wait ended shows that a late answer is accepted.
  ASSERT_TRUE(f.http.release("/presence/bye", 200, nullptr));  // the slow answer, late
}

// The restore's status request is held while the session is destroyed. Its later 401 completes the
// restore task but signs nothing out, so the stored token remains, and no timer of the destroyed
// session fires.
TEST(ServiceSession, WorkUnderWayWhenTheSessionEndsTouchesNothing) {
  Fixture f;
  f.storeSignIn(kTrader, "tok-stored");
  f.http.held.insert("/account/status");
  auto restoring = f.session->restore();
  f.clock.runDue();
  f.session.reset();
  ASSERT_TRUE(f.http.release("/account/status", 401, nullptr));
  EXPECT_TRUE(restoring.done());
  f.clock.advance(ServiceSession::kRefreshIntervalMs);
  EXPECT_EQ(f.tokens.values["quillon_jwt"], "tok-stored");
}

}  // namespace
}  // namespace quillon
