// The Deriv sign-in against the real stand-ins on loopback, through the libsoup
// transports and the GLib main loop: the browser is a test opener that follows the
// authorisation address (the stand-in approves at once) to the service's redirect
// page and takes the program's link from it.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/async/combinators.h"
#include "core/broker/broker_credentials.h"
#include "core/broker/broker_sign_in.h"
#include "core/broker/deriv_ws.h"
#include "core/broker/fake_broker_secret_store.h"
#include "core/broker/soup_websocket.h"
#include "core/broker/token_refresh.h"
#include "core/service/soup_http_transport.h"
#include "core/testing/standin_process.h"
#include "core/util/json_read.h"

namespace quillon {
namespace {

using testing::await;
using testing::runUntil;

constexpr const char* kClient = "quillon-desktop";
constexpr const char* kTrader = "trader@deriv.local";

// The link the redirect page opens, as its "Open Quillon" button carries it.
std::string linkOnPage(const std::string& html) {
  // Takes the text from just after the marker up to the next double quote. If no closing quote
  // exists, the length passed to substr is oversized and the rest of the page is taken. A page
  // without the marker gives an empty link, which the prefix check in signIn then fails.
  const std::string marker = "class=\"open\" href=\"";
  const size_t start = html.find(marker);
  if (start == std::string::npos) return {};
  std::string link = html.substr(start + marker.size(), html.find('"', start + marker.size()) - start - marker.size());
  // Undoes only the "&amp;" entity, so "code=1&amp;state=s" becomes "code=1&state=s". The search
  // resumes one past the replaced "&", so that character is never matched again.
  for (size_t at = link.find("&amp;"); at != std::string::npos; at = link.find("&amp;", at + 1))
    link.replace(at, 5, "&");
  return link;
}

class BrokerSignInIntegration : public ::testing::Test {
 protected:
  // Members are built in declaration order. service_ creates the data directory inside the comma
  // expression before passing its path. rest_ reads redirect(), which needs service_ to be running
  // already. credentials_ uses local_, which is declared earlier and so already open.
  BrokerSignInIntegration()
      : dir_(std::filesystem::temp_directory_path() / ("quillon-signin-" + std::to_string(getpid()))),
        deriv_(QUILLON_DERIV_SANDBOX_BIN, {"--seed-password", "pass-1234"}),
        service_(QUILLON_SERVICE_BIN, {"--data", (std::filesystem::create_directories(dir_), dir_.string())}),
        rest_(scheduler_, http_,
              DerivRestConfig{deriv_.httpBase() + "/oauth2/token", deriv_.httpBase(), kClient, redirect()}),
        credentials_(secrets_, *local_, nullptr),
        refresh_(rest_, [this](const std::string& user, const nlohmann::json& set) {
          // Counts every save so a test can assert that a refresh stored the merged set exactly
          // once.
          ++saves_;
          return mapResult(credentials_.saveTokenSet(user, set),
                           [](const std::string&) -> Result<Unit> { return Unit{}; });
        }) {
    // Registers this client id and redirect address with the broker, so the authorisation request
    // built by BrokerSignIn is accepted.
    EXPECT_EQ(deriv_.control("oauth/client", {{"client_id", kClient}, {"redirect_uri", redirect()}}).value("ok", false),
              true);
    // Approves every authorisation at once as kTrader, so following the address yields the
    // redirect page without any user input.
    deriv_.control("oauth/auto", {{"mode", "approve"}, {"login", kTrader}});
  }
  ~BrokerSignInIntegration() override { std::filesystem::remove_all(dir_); }

  // The redirect points at the service's callback page, whose HTML carries the program link that
  // linkOnPage extracts.
  std::string redirect() const { return service_.httpBase() + "/deriv/callback"; }

  /** Signs in as the browser would, and answers the token set. */
  nlohmann::json signIn() {
    std::optional<std::string> page;
    // A fresh BrokerSignIn is built on each call, sharing local_ with the fixture. The opener
    // returns a finished task at once. page is filled later by the GET's continuation, which
    // runUntil drives by running the main loop.
    BrokerSignIn signIn(
        scheduler_, *local_, rest_,
        [&](const std::string& url) {
          HttpRequest request{"GET", url, {}, {}};
          Task<HttpResponse> browsing = http_.send(request, nullptr);
          browsing.then([&](const Result<HttpResponse>& answer) { page = answer.ok() ? answer.value().body : ""; });
          return readyTask(Unit{});
        },
        deriv_.httpBase() + "/oauth2/auth");
    EXPECT_TRUE(await(signIn.beginLogin()).ok());
    EXPECT_TRUE(runUntil([&] { return page.has_value(); }, 10'000));
    const std::string link = linkOnPage(page.value_or(""));
    // rfind anchored at 0 is a prefix test; on failure the page text is printed.
    EXPECT_EQ(link.rfind("quillon://deriv-callback?", 0), 0u) << page.value_or("");
    auto tokens = await(signIn.completeLoginFromUrl(link));
    EXPECT_TRUE(tokens.ok()) << (tokens.ok() ? "" : tokens.error().message);
    return tokens.ok() ? tokens.value() : nlohmann::json();
  }

  std::filesystem::path dir_;
  GLibScheduler scheduler_;
  SoupHttpTransport http_;
  testing::StandInProcess deriv_;
  testing::StandInProcess service_;
  std::unique_ptr<LocalStore> local_ = LocalStore::open(":memory:").value();
  FakeBrokerSecretStore secrets_;
  DerivRest rest_;
  BrokerCredentials credentials_;
  int saves_ = 0;
  TokenRefresh refresh_;
};

TEST_F(BrokerSignInIntegration, TheBrowserSignInEndsInATokenSetWhoseAccountsAndOtpStreamWork) {
  const nlohmann::json tokens = signIn();
  EXPECT_EQ(tokens.value("token_type", ""), "Bearer");
  EXPECT_EQ(tokens.value("expires_in", 0), 3600);
  const std::string access = textAt(tokens, "access_token").value_or("");
  ASSERT_FALSE(access.empty());
  EXPECT_TRUE(textAt(tokens, "refresh_token").has_value());

  auto accounts = await(rest_.fetchAccounts(access));
  ASSERT_TRUE(accounts.ok()) << accounts.error().message;
  ASSERT_EQ(accounts.value().size(), 2u);
  EXPECT_EQ(accounts.value()[0].accountId, "VRTC1000001");
  EXPECT_TRUE(accounts.value()[0].demo());
  EXPECT_EQ(accounts.value()[1].accountId, "CR1000001");

  auto otp = await(rest_.fetchOtpUrl("CR1000001", access));
  ASSERT_TRUE(otp.ok() && otp.value().has_value());
  EXPECT_NE(otp.value()->find("/trading/v1/options/ws/real?otp="), std::string::npos);
  SoupWebSocketFactory sockets;
  {
    DerivWS broker(scheduler_, sockets, {"", ""});
    broker.connectOtp(*otp.value());
    ASSERT_TRUE(runUntil([&] { return broker.status() == "connected"; }, 10'000)) << broker.status();
    Request ping;
    ping["ping"] = 1;
    auto pong = await(broker.send(ping));
    EXPECT_TRUE(pong.ok());
    broker.logout();
  }
  // The address was good for one stream only.
  bool opened = false;
  bool ended = false;
  auto again = sockets.open(*otp.value(), WebSocketHandlers{[&] { opened = true; }, nullptr, [&] { ended = true; },
                                                            [&](const std::string&) { ended = true; }});
  EXPECT_TRUE(runUntil([&] { return opened || ended; }, 10'000));
  EXPECT_FALSE(opened);

  // Another login's account is not this token's to open.
  auto foreign = await(rest_.fetchOtpUrl("VRTC1000002", access));
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().status, 404);
}

TEST_F(BrokerSignInIntegration, AnExpiredAccessTokenIsRefreshedOnceAndTheMergedSetStored) {
  const nlohmann::json tokens = signIn();
  // Expiring the login's access token makes the first fetch fail, which forces withTokenRefresh to
  // refresh once.
  deriv_.control("oauth/expire", {{"login", kTrader}});
  auto listed = await(refresh_.withTokenRefresh<std::vector<BrokerAccount>>(
      tokens, "42", [this](const std::string& access) { return rest_.fetchAccounts(access); }));
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  EXPECT_EQ(listed.value().value.size(), 2u);
  const nlohmann::json& merged = listed.value().tokenSet;
  EXPECT_NE(merged["access_token"], tokens["access_token"]);
  // With rotation on, both tokens change while the scope carries over from the original set.
  EXPECT_NE(merged["refresh_token"], tokens["refresh_token"]);  // rotated
  EXPECT_EQ(merged["scope"], tokens["scope"]);
  EXPECT_EQ(saves_, 1);
  auto stored = await(credentials_.loadTokenSet("42"));
  ASSERT_TRUE(stored.ok() && stored.value().has_value());
  EXPECT_EQ(*stored.value(), merged);

  // The retired refresh token is refused: a client error, which a restore treats as an invalid set.
  auto retired = await(rest_.refreshTokens(tokens["refresh_token"].get<std::string>()));
  ASSERT_FALSE(retired.ok());
  EXPECT_EQ(retired.error().status, 400);
}

TEST_F(BrokerSignInIntegration, RevokedTokensFailTheRefreshAndWithoutRotationTheRefreshTokenStays) {
  // With rotation off, the refresh issues a new access token but must keep the original refresh
  // token.
  deriv_.control("oauth/rotation", {{"on", false}});
  const nlohmann::json tokens = signIn();
  deriv_.control("oauth/expire", {{"login", kTrader}});
  auto kept = await(refresh_.withTokenRefresh<std::vector<BrokerAccount>>(
      tokens, "42", [this](const std::string& access) { return rest_.fetchAccounts(access); }));
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  EXPECT_EQ(kept.value().tokenSet["refresh_token"], tokens["refresh_token"]);

  // After revocation, refreshing the kept set fails with 400, which isBrokerClientError classifies
  // as a client error.
  deriv_.control("oauth/revoke", {{"login", kTrader}});
  auto revoked = await(refresh_.withTokenRefresh<std::vector<BrokerAccount>>(
      kept.value().tokenSet, "42", [this](const std::string& access) { return rest_.fetchAccounts(access); }));
  ASSERT_FALSE(revoked.ok());
  EXPECT_EQ(revoked.error().status, 400);
  EXPECT_TRUE(isBrokerClientError(revoked.error()));
}

}  // namespace
}  // namespace quillon
