// The broker session against both stand-ins on loopback: a Deriv sign-in through the
// auto-approving consent page, balances through the stream alone, switching accounts
// with ticks flowing, dropped sockets and an offline server survived, and a fresh
// session restoring from the stored set without the browser. Every message the Deriv
// stand-in saw is checked against the options API's schemas at the end.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include "core/broker/broker_session.h"
#include "core/broker/fake_broker_secret_store.h"
#include "core/broker/fake_network_status.h"
#include "core/broker/soup_websocket.h"
#include "core/testing/service_standin.h"

namespace quillon {
namespace {

using testing::await;
using testing::runUntil;

// Where the auto-approving consent page sends the browser: the redirect's Location, unfollowed.
std::string approvedRedirect(const std::string& authUrl) {
  // Sends one GET to the consent page without following redirects, so the approving answer's
  // Location header can be read. An answer without that header gives an empty string. The body,
  // message and session are released before returning.
  SoupSession* session = soup_session_new();
  SoupMessage* message = soup_message_new("GET", authUrl.c_str());
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  GBytes* body = soup_session_send_and_read(session, message, nullptr, nullptr);
  const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
  std::string found = location != nullptr ? location : "";
  if (body != nullptr) g_bytes_unref(body);
  g_object_unref(message);
  g_object_unref(session);
  return found;
}

class BrokerSessionIntegration : public testing::ServiceStandInTest {
 protected:
  // Each test gets its own broker test server process. It records every message it receives to a
  // file next to the test directory, and is configured with an OAuth client whose redirect is the
  // service's callback and a consent page that approves at once. The service client then signs in,
  // and the user's numeric id becomes the suffix of the secret keys.
  void SetUp() override {
    ServiceStandInTest::SetUp();
    record_ = (dir_.string() + "-deriv.jsonl");
    deriv_ = std::make_unique<testing::StandInProcess>(QUILLON_DERIV_SANDBOX_BIN,
                                                       std::vector<std::string>{"--record", record_});
    ASSERT_FALSE(deriv_->hostPort().empty());
    deriv_->control("oauth/client", {{"client_id", "quillon-test"}, {"redirect_uri", redirect()}});
    deriv_->control("oauth/auto", {{"mode", "approve"}, {"login", "trader@deriv.local"}});
    client_ = std::make_unique<ServiceClient>(clock_, http_, base_, nullptr);
    auto answer = await(client_->login("trader@quillon.local", "pass-1234"));
    ASSERT_TRUE(answer.ok());
    client_->useToken(textAt(answer.value(), "token").value_or(""));
    const nlohmann::json* user = objectAt(answer.value(), "user");
    ASSERT_NE(user, nullptr);
    userId_ = std::to_string(intAt(*user, "id").value_or(0));
  }
  void TearDown() override {
    // The session and the broker process are destroyed before the record is checked. A nonzero
    // exit from the schema validator fails the test.
    session_.reset();
    deriv_.reset();
    const std::string command = "node " QUILLON_SOURCE_DIR "/tests/contract/validate-deriv.mjs " + record_ + " " +
                                QUILLON_SOURCE_DIR "/tests/contract/deriv-schemas";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove(record_);
    ServiceStandInTest::TearDown();
  }

  std::string redirect() const { return service_->httpBase() + "/deriv/callback"; }
  std::string derivBase() const { return deriv_->httpBase(); }

  // Builds a session against the two servers. The browser hook plays the browser: it fetches the
  // consent page's redirect and turns its query into a callback link, which the test then delivers
  // by hand.
  std::unique_ptr<BrokerSession> makeSession(DerivWS& ws) {
    ServiceSide side;
    side.ready = [] { return true; };
    side.user = [this] { return BrokerUser{userId_, "Trader", "user"}; };
    side.simAccount = [] { return nlohmann::json(); };
    side.derivSync = [this](const nlohmann::json& report) {
      return client_->derivSync(textAt(report, "loginid").value_or(""), numberAt(report, "real_balance").value_or(0),
                                textAt(report, "real_currency").value_or(""), numberAt(report, "demo_balance"));
    };
    side.derivDisconnect = [this] { return client_->derivDisconnect(); };
    side.telemetry = [](const std::string&, const nlohmann::json&) {};
    side.setBrokerSummary = [](std::optional<nlohmann::json>) {};
    auto session = std::make_unique<BrokerSession>(
        BrokerSessionDeps{clock_, ws, http_, secrets_, local_, network_,
                          [this](const std::string& url) {
                            ++browserOpened_;
                            const std::string location = approvedRedirect(url);
                            // The link keeps only the redirect's query. For a Location ending in
                            // ?code=c&state=s, the link is the fixed prefix followed by
                            // ?code=c&state=s; with no query, the whole Location is appended.
                            const size_t query = location.find('?');
                            // The service's redirect page hands the query on as a callback link.
                            link_ =
                                "quillon://deriv-callback" + location.substr(query == std::string::npos ? 0 : query);
                            return readyTask(Unit{});
                          }},
        BrokerSessionConfig{{derivBase() + "/oauth2/token", derivBase(), "quillon-test", redirect()},
                            derivBase() + "/oauth2/auth"},
        side);
    return session;
  }
  // Connected means both that the expected login is active and that the stream is open.
  bool connectedAs(const std::string& loginid, DerivWS& ws) {
    return session_->activeLogin() == loginid && ws.status() == "connected";
  }

  std::string record_;
  std::unique_ptr<testing::StandInProcess> deriv_;
  std::unique_ptr<ServiceClient> client_;
  std::string userId_;
  FakeBrokerSecretStore secrets_;
  SessionStore local_;
  FakeNetworkStatus network_;
  SoupWebSocketFactory sockets_;
  int browserOpened_ = 0;
  std::string link_;
  std::unique_ptr<BrokerSession> session_;
};

TEST_F(BrokerSessionIntegration, SignInStreamSwitchSurviveOutagesAndRestore) {
  DerivWS ws(clock_, sockets_,
             {"ws://" + deriv_->hostPort() + "/websockets/v3?app_id=1",
              "ws://" + deriv_->hostPort() + "/trading/v1/options/ws/public"});
  session_ = makeSession(ws);

  // Sign in through the browser stand-in; the callback link completes it.
  ASSERT_TRUE(await(session_->panel().login()).ok());
  // The link must carry an authorisation code before it is delivered.
  ASSERT_NE(link_.find("code="), std::string::npos) << link_;
  session_->linkArrived(link_);
  ASSERT_TRUE(runUntil([&] { return connectedAs("CR1000001", ws); }, 10'000));
  // The token set and the client id are stored under keys ending in the user's id.
  EXPECT_EQ(secrets_.values.count("deriv_token_set:" + userId_), 1u);
  EXPECT_EQ(secrets_.values["deriv_identity:" + userId_], "quillon-test");
  bool greeted = false;
  for (const Toast& toast : session_->toasts().toasts()) greeted |= toast.msg == "Signed in as Trader";
  EXPECT_TRUE(greeted);

  // The service heard of the link.
  ServiceClient admin(clock_, http_, base_, nullptr);
  const std::string adminToken = signIn(admin, "admin@quillon.local");
  nlohmann::json last;
  // The service learns of the link through the sync report, so the admin detail is polled until
  // deriv_link appears.
  ASSERT_TRUE(runUntil(
      [&] {
        auto detail = service_->call("GET", "/api/admin/users/detail?user_id=" + userId_, "", "application/json",
                                     {{"Authorization", "Bearer " + adminToken}});
        last = detail.second;
        const nlohmann::json* user = objectAt(detail.second, "user");
        return user != nullptr && objectAt(*user, "deriv_link") != nullptr;
      },
      5'000))
      << last;

  // A balance change reaches the session through the stream alone.
  deriv_->control("balance", {{"account", "CR1000001"}, {"balance", 1234.5}});
  ASSERT_TRUE(runUntil([&] { return session_->balances().at("CR1000001").balance == 1234.5; }, 5'000));

  int ticks = 0;
  auto subscribed = await(ws.subscribe(Request{{"ticks", "BOOM500"}}, [&](const nlohmann::json&) { ++ticks; }));
  ASSERT_TRUE(subscribed.ok());
  // Ticks count as flowing when at least two more arrive within five seconds of the call.
  auto ticksFlow = [&] {
    const int before = ticks;
    return runUntil([&] { return ticks > before + 1; }, 5'000);
  };
  EXPECT_TRUE(ticksFlow());

  // To demo and back, ticks flowing on each stream.
  Task<Unit> toDemo = session_->switchAccount("VRTC1000001");
  ASSERT_TRUE(runUntil([&] { return connectedAs("VRTC1000001", ws); }, 10'000));
  EXPECT_TRUE(session_->auth()->isVirtual);
  EXPECT_TRUE(ticksFlow());
  Task<Unit> back = session_->switchAccount("CR1000001");
  ASSERT_TRUE(runUntil([&] { return connectedAs("CR1000001", ws); }, 10'000));
  EXPECT_TRUE(ticksFlow());

  // Dropped sockets and an offline server are survived through fresh stream addresses.
  deriv_->control("drop-sockets");
  deriv_->control("expire-otps");
  ASSERT_TRUE(runUntil([&] { return ws.status() != "connected"; }, 5'000));
  ASSERT_TRUE(runUntil([&] { return ws.status() == "connected"; }, 10'000));
  EXPECT_TRUE(ticksFlow());
  deriv_->control("offline", {{"on", true}});
  ASSERT_TRUE(runUntil([&] { return ws.status() != "connected"; }, 5'000));
  // Keeps the server offline for 1.5 s while the loop runs. The 30 s wait below leaves room for
  // the reconnect back-off.
  runUntil([] { return false; }, 1'500);
  deriv_->control("offline", {{"on", false}});
  ASSERT_TRUE(runUntil([&] { return ws.status() == "connected"; }, 30'000));
  EXPECT_EQ(session_->activeLogin(), "CR1000001");
  EXPECT_TRUE(ticksFlow());
  // Calling the returned handle ends the ticks subscription.
  subscribed.value()();

  // A fresh session restores from the stored set, without the browser.
  session_.reset();
  // The fresh stream is given addresses that lead nowhere, so reaching the connected state shows
  // the stream came from the OTP address fetched with the stored set.
  DerivWS fresh(clock_, sockets_, {"ws://unused/websockets/v3", "ws://unused/public"});
  session_ = makeSession(fresh);
  Task<Unit> restoring = session_->restoreSession();
  ASSERT_TRUE(runUntil([&] { return connectedAs("CR1000001", fresh); }, 10'000));
  // The browser was opened once, for the first sign-in; the restore used only the stored set.
  EXPECT_EQ(browserOpened_, 1);
  EXPECT_FALSE(session_->derivSessionExpired());
}

}  // namespace
}  // namespace quillon
