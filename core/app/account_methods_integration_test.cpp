// The account methods against the real quillon-service on loopback: the password
// reset through the outbox, the documents, the control API's suspension and an
// administrator's view of a user.
#include <gtest/gtest.h>

#include "core/app/account_methods.h"
#include "core/testing/service_standin.h"

namespace quillon {
namespace {

using testing::await;

class AccountMethodsIntegration : public testing::ServiceStandInTest {
 protected:
  // Builds the client, the session over it and the methods over both, in that order, then
  // registers the methods into the table the tests call.
  void SetUp() override {
    ServiceStandInTest::SetUp();
    client_ = std::make_unique<ServiceClient>(virtual_, http_, base_, nullptr);
    session_ =
        std::make_unique<ServiceSession>(virtual_, *client_, ServiceSession::Stores{*local_, sessionStore_}, "linux");
    methods_ = std::make_unique<AccountMethods>(
        AccountMethods::Deps{virtual_, http_, base_, *client_, *session_, *local_}, [this] { ++accepted_; });
    methods_->addTo(table_);
  }
  // Destroys in the reverse order of SetUp, since the methods hold references to the session and
  // the client.
  void TearDown() override {
    methods_.reset();
    session_.reset();
    client_.reset();
    ServiceStandInTest::TearDown();
  }
  // await drives the task until it has a result.
  Result<nlohmann::json> call(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
    return await(table_.call(method, params));
  }
  // Posts to the service's control path and keeps only the HTTP status of the answer.
  int control(const std::string& action, const nlohmann::json& body) {
    return service_->call("POST", "/_control/" + action, body.dump()).first;
  }
  // Signs in with the account's starting password unless another is given.
  Result<nlohmann::json> login(const std::string& email, const std::string& password = "pass-1234") {
    return call("signin.login", {{"email", email}, {"password", password}});
  }

  VirtualScheduler virtual_;
  // An in-memory store, so nothing outlives a test.
  std::unique_ptr<KeyValueStore> local_ = std::move(LocalStore::open(":memory:")).value();
  SessionStore sessionStore_;
  std::unique_ptr<ServiceClient> client_;
  std::unique_ptr<ServiceSession> session_;
  std::unique_ptr<AccountMethods> methods_;
  BridgeMethods table_;
  int accepted_ = 0;
};

TEST_F(AccountMethodsIntegration, AResetWithTheMailedCodeChangesThePassword) {
  const std::string email = "trader@quillon.local";
  ASSERT_TRUE(call("account.forgotPassword", {{"email", email}}).ok());
  const std::string code = service_->call("GET", "/_control/outbox?email=" + email).second["code"];
  // The wrong code is chosen to differ from the mailed one: 000000, or 111111 if 000000 is the
  // mailed code.
  auto wrong = call("account.verifyResetCode", {{"email", email}, {"code", code == "000000" ? "111111" : "000000"}});
  ASSERT_FALSE(wrong.ok());
  EXPECT_FALSE(wrong.error().message.empty());
  ASSERT_TRUE(call("account.verifyResetCode", {{"email", email}, {"code", code}}).ok());
  ASSERT_TRUE(call("account.resetPassword", {{"password", "N3w-password!"}}).ok());
  // A successful reset forgets the reset token.
  EXPECT_FALSE(methods_->holdsResetToken());

  // The old password is now refused with 401.
  auto old = login(email);
  ASSERT_FALSE(old.ok());
  EXPECT_EQ(old.error().status, 401);
  auto signedIn = login(email, "N3w-password!");
  ASSERT_TRUE(signedIn.ok()) << signedIn.error().message;
  EXPECT_EQ(signedIn.value()["email"], email);
}

TEST_F(AccountMethodsIntegration, TermsComeInParagraphsAndAcceptanceIsRecorded) {
  ASSERT_TRUE(login("trader@quillon.local").ok());
  auto terms = call("documents.get", {{"key", "terms"}});
  ASSERT_TRUE(terms.ok()) << terms.error().message;
  EXPECT_EQ(terms.value()["accepted"], false);
  EXPECT_NE(terms.value()["content"].get<std::string>().find("\n\n"), std::string::npos);
  ASSERT_TRUE(call("documents.accept", {{"version", terms.value()["version"]}}).ok());
  EXPECT_EQ(accepted_, 1);
  EXPECT_EQ(call("documents.get", {{"key", "terms"}}).value()["accepted"], true);
}

TEST_F(AccountMethodsIntegration, TheControlApiSuspendsAnAccountAndTheAdministratorViewsIt) {
  // 200 for a known account, 404 for an unknown one, 400 when suspended is not a boolean.
  ASSERT_EQ(control("suspend", {{"email", "trader@quillon.local"}, {"suspended", true}}), 200);
  EXPECT_EQ(control("suspend", {{"email", "nobody@quillon.local"}}), 404);
  EXPECT_EQ(control("suspend", {{"email", "trader@quillon.local"}, {"suspended", "yes"}}), 400);

  ASSERT_TRUE(login("admin@quillon.local").ok());
  // The address in other case still finds the user, and the answer gives it as the service stores
  // it.
  auto viewed = call("admin.viewAsUser", {{"email", "Trader@Quillon.local"}});
  ASSERT_TRUE(viewed.ok()) << viewed.error().message;
  EXPECT_EQ(viewed.value()["email"], "trader@quillon.local");
  EXPECT_TRUE(session_->impersonating());
  EXPECT_EQ(session_->account()["status"], "suspended");
  // Stopping the view returns the session to the administrator.
  ASSERT_TRUE(session_->stopImpersonating().ok());
  EXPECT_EQ(session_->user()->role, "admin");

  // Lifting the suspension lets the user in again.
  ASSERT_EQ(control("suspend", {{"email", "trader@quillon.local"}, {"suspended", false}}), 200);
  // Once the suspension is lifted, the user signs in and the account reads active.
  auto trader = login("trader@quillon.local");
  ASSERT_TRUE(trader.ok()) << trader.error().message;
  EXPECT_EQ(session_->account()["status"], "active");
}

}  // namespace
}  // namespace quillon
