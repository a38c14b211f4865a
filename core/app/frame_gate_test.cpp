/*
 * Exercises FrameGate over a fixture that wires the service session, the broker session and the
 * state hub on a virtual clock and fake transports, as ClientCore wires them. Each test sets the
 * fake service's answers per path, drives readiness, sign-in, sign-out, retries or acceptance, and
 * runs the due work. It then checks the screen the gate shows, the `frame` states the page
 * received, how many terms fetches went out and how many broker requests each restore sent.
 */
#include "core/app/frame_gate.h"

#include <gtest/gtest.h>

#include "core/broker/fake_broker_secret_store.h"
#include "core/broker/fake_network_status.h"
#include "core/broker/fake_websocket.h"
#include "core/service/fake_service_transport.h"
#include "core/util/fake_http_transport.h"

namespace quillon {
namespace {

// The path the gate's terms fetch is sent to; termsAsked() counts the requests sent here.
const char* const kTermsPath = "/documents?key=terms";

const nlohmann::json kTrader = {{"id", 7}, {"name", "Trader"}, {"email", "trader@q.test"}, {"role", "user"}};
const nlohmann::json kOther = {{"id", 9}, {"name", "Other"}, {"email", "other@q.test"}, {"role", "user"}};
const nlohmann::json kAdmin = {{"id", 1}, {"name", "Admin"}, {"email", "admin@q.test"}, {"role", "admin"}};
const nlohmann::json kDemo = {{"id", 5}, {"name", "Demo"}, {"email", "demo@q.test"}, {"role", "demo"}};
const nlohmann::json kActive = {{"status", "active"}};
// An account state with a `sim_account`; serviceSide() hands it to the broker session, and the
// "broker login" case pairs it with kDemo and expects "main/frame".
const nlohmann::json kSimulated = {{"status", "active"},
                                   {"sim_account",
                                    {{"real_loginid", "SIMR5"},
                                     {"demo_loginid", "SIMD5"},
                                     {"real_balance", 100},
                                     {"demo_balance", 10000},
                                     {"currency", "USD"}}}};

// The service session and the broker session wired as ClientCore wires them, over
// the fake service, the fake Deriv and the fake secure store, with the gate on top.
struct GateFixture {
  // Virtual time: queued work runs only when a test calls runDue() or advance(), so each step's
  // effects can be checked between calls.
  VirtualScheduler clock;
  FakeServiceTransport service;
  ServiceClient client{clock, service, FakeServiceTransport::kBase, nullptr};
  // One in-memory store, shared by the service session and the broker session.
  std::unique_ptr<KeyValueStore> local = std::move(LocalStore::open(":memory:")).value();
  SessionStore sessionStore;
  ServiceSession session{clock, client, {*local, sessionStore}, "linux"};
  FakeWebSocketFactory sockets;
  DerivWS ws{clock, sockets, {"wss://ws.test/websockets/v3?app_id=1", "wss://ws.test/public"}};
  FakeHttpTransport deriv;  // unreachable unless a test says otherwise
  FakeBrokerSecretStore secrets;
  FakeNetworkStatus network;
  BrokerSession broker{
      BrokerSessionDeps{clock, ws, deriv, secrets, *local, network,
                        [](const std::string&) { return readyTask(Unit{}); }},
      BrokerSessionConfig{{"https://oauth.test/token", "https://api.test", "app-1", "https://site.test/callback"},
                          "https://oauth.test/auth"},
      serviceSide()};
  std::vector<nlohmann::json> frames;  // the `frame` states the page received
  // Keeps only the `frame` states; every other state the hub publishes is dropped.
  StateHub states{clock, [this](const std::string& name, const nlohmann::json& value) {
                    if (name == FrameGate::kStateName) frames.push_back(value);
                  }};
  std::vector<ScopedUnsubscribe> wiring;
  std::unique_ptr<FrameGate> gate;

  // Defaults: an active account, accepted terms and quiet version and presence calls, so a plain
  // sign-in reaches "main/connect". A case overrides a path with answerWith or holds it before
  // acting.
  GateFixture() {
    service.answerWith("/account/status", 200, kActive);
    service.answerWith("/meta/version", 200, nlohmann::json::object());
    service.answerWith("/presence/beat", 200, nullptr);
    service.answerWith(kTermsPath, 200, {{"version", 3}, {"accepted", true}});
    wiring.emplace_back(session.onSignIn([this](const ServiceUser&) { broker.serviceUserChanged(); }));
    wiring.emplace_back(session.onSignOut([this] { broker.serviceSignedOut(); }));
    wiring.emplace_back(session.onAccountChange([this](const nlohmann::json&) { broker.serviceAccountChanged(); }));
    gate = std::make_unique<FrameGate>(FrameGate::Deps{clock, client, session, broker, states});
  }

  // Held requests are let go, waiting ones are answered 503, and the clock moves one broker
  // request timeout so hung broker calls end before the members are destroyed.
  ~GateFixture() {
    // What a test left hanging ends here, so that no coroutine is left waiting for good.
    service.held.clear();
    // Each entry is erased before it is completed, so any continuation that runs on completion no
    // longer sees it in `waiting`.
    while (!service.waiting.empty()) {
      TaskSource<HttpResponse> answer = service.waiting.front().answer;
      service.waiting.erase(service.waiting.begin());
      answer.complete(HttpResponse{503, "{}"});
    }
    deriv.hang = false;
    clock.advance(DerivRest::kRequestTimeoutMs);
  }

  // The callbacks through which the broker session sees the service session; the sync, disconnect
  // and telemetry ones answer at once and do nothing.
  ServiceSide serviceSide() {
    ServiceSide side;
    side.ready = [this] { return session.ready(); };
    side.user = [this]() -> std::optional<BrokerUser> {
      if (!session.user()) return std::nullopt;
      // Only id, name and role carry over from the service user.
      return BrokerUser{session.user()->id, session.user()->name, session.user()->role};
    };
    side.simAccount = [this] {
      const nlohmann::json* sim = objectAt(session.account(), "sim_account");
      // No account or no `sim_account` object gives a null JSON value.
      return sim != nullptr ? *sim : nlohmann::json();
    };
    side.derivSync = [](const nlohmann::json&) { return readyTask(nlohmann::json(nullptr)); };
    side.derivDisconnect = [] { return readyTask(nlohmann::json(nullptr)); };
    side.telemetry = [](const std::string&, const nlohmann::json&) {};
    side.setBrokerSummary = [](std::optional<nlohmann::json>) {};
    return side;
  }

  // The task stays in a named local until runDue() has run the restore that makes the session
  // ready.
  void ready() {
    Task<Unit> restoring = session.restore();
    clock.runDue();
  }
  void login(const nlohmann::json& user) {
    // The login answer carries the given user, so whoever is passed is signed in, whatever the
    // credentials; the token is built from the name, e.g. "tok-Trader".
    service.answerWith("/auth/login", 200, {{"token", "tok-" + user["name"].get<std::string>()}, {"user", user}});
    Task<nlohmann::json> signing = session.login("someone@q.test", "pass");
    clock.runDue();
  }
  void logout() {
    Task<nlohmann::json> out = session.logout();
    clock.runDue();
  }
  void storeDerivTokens(const std::string& userId) {
    // A token set under this key lets a broker restore for that user go on to ask the broker REST
    // side for accounts, which `deriv` leaves unreachable.
    secrets.values["deriv_token_set:" + userId] = R"({"access_token":"a1"})";
  }
  size_t termsAsked() const { return service.sentTo(kTermsPath).size(); }
  // "screen" alone, or "screen/main" while the main frame shows, e.g. "main/connect"; the same
  // form as Case::shown.
  std::string shown() const { return gate->screen() + (gate->mainView().empty() ? "" : "/" + gate->mainView()); }
};

// One case per rule of the gate, in the order the gate tries them; each gets a fresh fixture, so
// nothing carries from case to case.
TEST(FrameGate, DecidesTheScreenFirstMatchWins) {
  struct Case {
    const char* name;
    std::function<void(GateFixture&)> arrange;
    const char* shown;  // screen, or screen/main
  };
  const Case cases[] = {
      {"not ready", [](GateFixture&) {}, "blank"},
      {"no user", [](GateFixture& f) { f.ready(); }, "signIn"},
      {"admin",
       [](GateFixture& f) {
         f.ready();
         f.login(kAdmin);
       },
       "admin"},
      {"account state not known yet",
       [](GateFixture& f) {
         f.ready();
         // Holding the account status leaves the account state unknown after sign-in, which comes
         // before the terms.
         f.service.held.insert("/account/status");
         f.login(kTrader);
       },
       "blank"},
      {"suspended",
       [](GateFixture& f) {
         f.ready();
         f.service.answerWith("/account/status", 200, {{"status", "suspended"}});
         f.login(kTrader);
       },
       "suspended"},
      {"impersonating a user whose terms fail",
       [](GateFixture& f) {
         // The terms would fail, yet an administrator viewing as the user skips the terms check
         // and goes straight to the main frame.
         f.service.answerWith(kTermsPath, 500, {{"error", "down"}});
         f.ready();
         f.login(kAdmin);
         ASSERT_TRUE(f.session.startImpersonating(kTrader, "tok-viewed", kActive).ok());
         f.clock.runDue();
         EXPECT_EQ(f.termsAsked(), 0u);  // nor asked for
       },
       "main/frame"},
      {"terms pending",
       [](GateFixture& f) {
         f.ready();
         // The terms fetch never answers, so the terms stay loading.
         f.service.held.insert(kTermsPath);
         f.login(kTrader);
       },
       "blank"},
      {"terms not accepted",
       [](GateFixture& f) {
         f.service.answerWith(kTermsPath, 200, {{"version", 3}, {"accepted", false}});
         f.ready();
         f.login(kTrader);
       },
       "terms"},
      {"terms failed",
       [](GateFixture& f) {
         f.service.answerWith(kTermsPath, 503, {{"error", "down"}});
         f.ready();
         f.login(kTrader);
       },
       "termsUnavailable"},
      {"terms answer not a document",
       [](GateFixture& f) {
         // A 200 answer that is not an object counts as a failure, the same as a server error.
         f.service.answerWith(kTermsPath, 200, nlohmann::json::array({1}));
         f.ready();
         f.login(kTrader);
       },
       "termsUnavailable"},
      {"restoring",
       [](GateFixture& f) {
         f.storeDerivTokens("7");
         // With tokens stored and the broker REST side hanging, the restore never finishes and the
         // main frame keeps "restoring".
         f.deriv.hang = true;
         f.ready();
         f.login(kTrader);
       },
       "main/restoring"},
      {"no broker login",
       [](GateFixture& f) {
         f.ready();
         f.login(kTrader);
       },
       "main/connect"},
      {"broker login",
       [](GateFixture& f) {
         f.service.answerWith("/account/status", 200, kSimulated);
         f.ready();
         f.login(kDemo);
       },
       "main/frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GateFixture f;
    c.arrange(f);
    // Runs the restore the gate queues for the next turn, and anything it starts.
    f.clock.runDue();
    EXPECT_EQ(f.shown(), c.shown);
    // Every case also checks that mainFrameShown() agrees with the screen and that the last state
    // published equals snapshot().
    EXPECT_EQ(f.gate->mainFrameShown(), f.gate->screen() == "main");
    ASSERT_FALSE(f.frames.empty());
    EXPECT_EQ(f.frames.back(), f.gate->snapshot());
  }
}

TEST(FrameGate, PublishesTheFrameStateWithItsShape) {
  GateFixture f;
  f.service.answerWith(kTermsPath, 500, {{"error", "down"}});
  f.ready();
  // `main` and `termsError` are null except on the screens they belong to.
  EXPECT_EQ(f.frames.back(), (nlohmann::json{{"screen", "signIn"}, {"main", nullptr}, {"termsError", nullptr}}));
  f.login(kTrader);
  EXPECT_EQ(f.frames.back(),
            (nlohmann::json{
                {"screen", "termsUnavailable"}, {"main", nullptr}, {"termsError", FrameGate::kTermsUnavailableText}}));
  // The answer is changed before the retry, so the retry's answer is the accepted one and the
  // screen moves on to the main frame.
  f.service.answerWith(kTermsPath, 200, {{"accepted", true}});
  f.gate->retryTerms();
  f.clock.runDue();
  EXPECT_EQ(f.frames.back(), (nlohmann::json{{"screen", "main"}, {"main", "connect"}, {"termsError", nullptr}}));
  // Changes that move nothing the page sees publish nothing.
  const size_t published = f.frames.size();
  // A theme change and an account refresh do not move anything the page sees, so the count of
  // published frames stays the same.
  f.broker.setTheme("light");
  Task<Unit> refreshing = f.session.refreshAccount();
  f.clock.runDue();
  EXPECT_EQ(f.frames.size(), published);
}

TEST(FrameGate, IgnoresATermsAnswerMadeForAnEarlierUser) {
  GateFixture f;
  f.ready();
  // Held, so both sign-ins' fetches wait and can be answered in turn.
  f.service.held.insert(kTermsPath);
  f.login(kTrader);
  f.logout();
  f.login(kOther);
  // One fetch per sign-in.
  ASSERT_EQ(f.termsAsked(), 2u);
  // The first user's answer arrives late: it says nothing about the second.
  ASSERT_TRUE(f.service.release(kTermsPath, 200, {{"version", 3}, {"accepted", true}}));
  f.clock.runDue();
  // The answer belongs to a fetch that no longer counts, so the screen stays blank.
  EXPECT_EQ(f.shown(), "blank");
  // Answers the second user's fetch: not accepted, so the terms screen shows.
  ASSERT_TRUE(f.service.release(kTermsPath, 200, {{"version", 3}, {"accepted", false}}));
  f.clock.runDue();
  EXPECT_EQ(f.shown(), "terms");
}

TEST(FrameGate, RetryKeepsTheFailureUpUntilTheNewAnswer) {
  GateFixture f;
  f.service.answerWith(kTermsPath, 500, {{"error", "down"}});
  f.ready();
  f.login(kTrader);
  ASSERT_EQ(f.shown(), "termsUnavailable");
  ASSERT_EQ(f.termsAsked(), 1u);

  // Held, so the retry's fetch stays pending while the screen is checked.
  f.service.held.insert(kTermsPath);
  f.gate->retryTerms();
  f.gate->retryTerms();  // one fetch at a time
  f.clock.runDue();
  EXPECT_EQ(f.termsAsked(), 2u);
  // A pending retry leaves the failure screen up.
  EXPECT_EQ(f.shown(), "termsUnavailable");
  ASSERT_TRUE(f.service.release(kTermsPath, 200, {{"version", 3}, {"accepted", false}}));
  f.clock.runDue();
  EXPECT_EQ(f.shown(), "terms");
  // Nothing failed: a retry asks nothing.
  f.gate->retryTerms();
  f.clock.runDue();
  EXPECT_EQ(f.termsAsked(), 2u);
}

TEST(FrameGate, AcceptanceMovesOnForThisUserOnly) {
  GateFixture f;
  f.service.answerWith(kTermsPath, 200, {{"version", 3}, {"accepted", false}});
  f.ready();
  f.login(kTrader);
  ASSERT_EQ(f.shown(), "terms");
  // Acceptance moves on without asking the service; termsAsked() stays at one here.
  f.gate->termsAccepted();
  f.clock.runDue();
  EXPECT_EQ(f.shown(), "main/connect");
  // Another sign-in asks the service again, which still says not accepted.
  f.logout();
  f.login(kTrader);
  // Acceptance is not remembered past sign-out: the new sign-in fetches again.
  EXPECT_EQ(f.termsAsked(), 2u);
  EXPECT_EQ(f.shown(), "terms");
}

TEST(FrameGate, RestoresTheBrokerSessionOncePerEntryIntoTheMainFrame) {
  GateFixture f;
  f.storeDerivTokens("7");  // each restore asks Deriv for the accounts once; Deriv is unreachable
  std::vector<bool> shown;
  // Records each change of mainFrameShown().
  ScopedUnsubscribe watch(f.gate->onMainFrame([&](bool main) { shown.push_back(main); }));
  f.ready();
  f.login(kTrader);
  // The restore queued on entry ran during login's runDue(); the unreachable broker side leaves
  // "connect".
  EXPECT_EQ(f.deriv.requests.size(), 1u);
  EXPECT_EQ(f.shown(), "main/connect");

  // Changes while the main frame stays do not restore again.
  Task<Unit> refreshing = f.session.refreshAccount();
  f.broker.setNav("charts");
  f.broker.toast("hello");
  f.clock.runDue();
  EXPECT_EQ(f.deriv.requests.size(), 1u);

  f.logout();
  EXPECT_EQ(f.shown(), "signIn");
  f.login(kTrader);
  EXPECT_EQ(f.deriv.requests.size(), 2u);
  // One call per change: entry, sign-out, entry again.
  EXPECT_EQ(shown, (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace quillon
