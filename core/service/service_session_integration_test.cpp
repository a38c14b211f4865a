// The service session against the real quillon-service on loopback. The session's
// timers run on a virtual clock; its requests go over real HTTP on the main loop.
#include <gtest/gtest.h>

#include "core/service/service_session.h"
#include "core/testing/service_standin.h"
#include "core/util/json_read.h"

namespace quillon {
namespace {

using testing::await;
using testing::runUntil;

// An in-memory secure store for the service client: each read, write and erase answers with a task
// that is already done, and a read of a key it never wrote answers an empty optional.
struct MemoryTokens final : TokenStore {
  std::map<std::string, std::string> values;
  Task<std::optional<std::string>> read(const std::string& key) override {
    auto found = values.find(key);
    return readyTask(found == values.end() ? std::optional<std::string>() : std::optional<std::string>(found->second));
  }
  Task<Unit> write(const std::string& key, const std::string& value) override {
    values[key] = value;
    return readyTask(Unit{});
  }
  Task<Unit> erase(const std::string& key) override {
    values.erase(key);
    return readyTask(Unit{});
  }
};

class ServiceSessionIntegration : public testing::ServiceStandInTest {
 protected:
  void SetUp() override {
    ServiceStandInTest::SetUp();
    client_ = std::make_unique<ServiceClient>(virtual_, http_, base_, &tokens_);
    session_ =
        std::make_unique<ServiceSession>(virtual_, *client_, ServiceSession::Stores{*local_, sessionStore_}, "linux");
  }
  void TearDown() override {
    session_.reset();
    client_.reset();
    ServiceStandInTest::TearDown();
  }
  // The ASSERT leaves only this helper when the sign-in fails, so callers go on to their own
  // checks, which then fail.
  void signIn(const std::string& email) {
    auto user = await(session_->login(email, "pass-1234"));
    ASSERT_TRUE(user.ok()) << user.error().message;
  }
  nlohmann::json devices(const std::string& action, const std::string& email) {
    return service_->call("GET", "/_control/" + action + "?email=" + email).second["devices"];
  }

  VirtualScheduler virtual_;
  MemoryTokens tokens_;
  std::unique_ptr<KeyValueStore> local_ = std::move(LocalStore::open(":memory:")).value();
  SessionStore sessionStore_;
  std::unique_ptr<ServiceClient> client_;
  std::unique_ptr<ServiceSession> session_;
};

TEST_F(ServiceSessionIntegration, SignInBeatsWithTheDeviceAndTheFarewellRemovesIt) {
  const nlohmann::json summary = {
      {"loginid", "CR1001"}, {"real_balance", 25.5}, {"real_currency", "USD"}, {"demo_balance", 10000}};
  session_->setBrokerSummary(summary);
  signIn("trader@quillon.local");
  EXPECT_EQ(session_->user()->email, "trader@quillon.local");
  EXPECT_EQ(session_->account()["status"], "active");
  // The same id must turn up as the fingerprint in the presence list and in the device list.
  const std::string fingerprint = session_->deviceId();
  nlohmann::json present;
  ASSERT_TRUE(runUntil(
      [&] {
        present = devices("presence", "trader@quillon.local");
        return present.size() == 1;
      },
      5000));
  EXPECT_EQ(present[0]["fingerprint"], fingerprint);
  EXPECT_EQ(present[0]["state"], "active");
  EXPECT_EQ(present[0]["deriv"], summary);
  const nlohmann::json facts = devices("devices", "trader@quillon.local");
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0]["fingerprint"], fingerprint);
  EXPECT_EQ(facts[0]["platform"], "linux");
  EXPECT_EQ(facts[0]["label"], "linux");

  ASSERT_TRUE(await(session_->sayGoodbye()).ok());
  EXPECT_TRUE(devices("presence", "trader@quillon.local").empty());
}

// Revoking the sessions on the service makes the next status answer a 401. The refresh then signs
// out locally: the user is cleared, the client drops its token and the secure store is emptied.
TEST_F(ServiceSessionIntegration, RevokedSessionsSignOutAtTheNextRefresh) {
  signIn("trader@quillon.local");
  service_->control("revoke-sessions", {{"email", "trader@quillon.local"}});
  ASSERT_TRUE(await(session_->refreshAccount()).ok());
  EXPECT_FALSE(session_->user());
  EXPECT_FALSE(client_->token());
  EXPECT_TRUE(tokens_.values.empty());
}

// The broadcast is added on the service, but the session does not see it until a refresh. The
// refresh comes from the next version poll, which sees the version one higher than before.
TEST_F(ServiceSessionIntegration, AConfigurationBumpRefreshesTheAccountState) {
  signIn("trader@quillon.local");
  const double first = session_->configVersion();
  service_->control("broadcast", {{"title", "Maintenance"}, {"body", "Sunday"}});
  EXPECT_TRUE(session_->account()["broadcasts"].empty());
  service_->control("config-version", {{"version", first + 1}});
  virtual_.advance(ServiceSession::kConfigPollMs);
  ASSERT_TRUE(runUntil([&] { return session_->account()["broadcasts"].size() == 1; }, 5000));
  EXPECT_EQ(session_->configVersion(), first + 1);
  // A failing version check changes nothing; the service's switch answers the error.
  service_->control("fail", {{"path", "/meta/version"}, {"count", 1}, {"status", 503}});
  service_->control("config-version", {{"version", nullptr}});
  virtual_.advance(ServiceSession::kConfigPollMs);
  // The test's own version call expects 0 for the null version. The session, which met the single
  // 503, keeps first + 1.
  EXPECT_EQ(await(client_->metaVersion()).value(), 0);
  EXPECT_EQ(session_->configVersion(), first + 1);
}

TEST_F(ServiceSessionIntegration, AnAdministratorViewsAsTheTraderWithoutBeatsAndStops) {
  signIn("admin@quillon.local");
  ASSERT_TRUE(runUntil([&] { return devices("presence", "admin@quillon.local").size() == 1; }, 5000));
  auto users = await(client_->adminUsers(std::string("trader")));
  ASSERT_TRUE(users.ok());
  const nlohmann::json traderId = users.value()["users"][0]["id"];
  auto view = await(client_->admin("POST", "/users/impersonate", nlohmann::json{{"user_id", traderId}}));
  ASSERT_TRUE(view.ok()) << view.error().message;
  ASSERT_TRUE(session_
                  ->startImpersonating(view.value()["user"], textAt(view.value(), "token").value_or(""),
                                       nlohmann::json::object())
                  .ok());
  const std::string adminToken = tokens_.values["quillon_jwt"];

  session_->setFavoriteSymbol("CRASH1000");  // sent with the trader's token
  // A second client with no secure store signs in as the trader on its own. The loop allows up to
  // 20 status reads, because the favourite reaches the service through a request the session sends
  // later.
  ServiceClient trader(clock_, http_, base_, nullptr);
  ServiceStandInTest::signIn(trader, "trader@quillon.local");
  nlohmann::json seen;
  for (int i = 0; i < 20 && seen["favorite_symbol"] != "CRASH1000"; ++i) {
    auto answer = await(trader.accountStatus("other", "linux", "linux"));
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    seen = answer.value();
  }
  EXPECT_EQ(seen["favorite_symbol"], "CRASH1000");
  // The session's requests are bounded on its (virtual) clock: move it only with none under way.
  virtual_.advance(3 * PresenceReporter::kBeatIntervalMs);
  // The always-false condition only lets the main loop run for its whole bound, so that any beats
  // the clock advance caused could arrive. None may have come for the trader.
  runUntil([] { return false; }, 200);
  EXPECT_TRUE(devices("presence", "trader@quillon.local").empty());
  EXPECT_EQ(tokens_.values["quillon_jwt"], adminToken);

  // Stopping restores the administrator's user and token and asks for the account state anew, so
  // the test waits for the answer to arrive.
  ASSERT_TRUE(session_->stopImpersonating().ok());
  EXPECT_EQ(session_->user()->role, "admin");
  EXPECT_EQ(client_->token(), std::optional<std::string>(adminToken));
  ASSERT_TRUE(runUntil([&] { return session_->account().is_object(); }, 5000));
  EXPECT_EQ(session_->account()["status"], "active");
}

}  // namespace
}  // namespace quillon
