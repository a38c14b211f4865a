/*
 * Drives the account methods through a whole ClientCore over a fake host and a fake service, so
 * each test meets the same sign-in, reset, documents and view-as-user paths the page uses. Core
 * builds everything in one place: the host's secure store commands write into a plain map, the
 * fake service gets default answers, and a second AccountMethods shares the core's service,
 * session and local store but carries a terms hook the test can count. Every call goes through
 * keep, which runs the virtual clock until due work is done and records the answer's text, so a
 * test can search all answers for tokens.
 */
#include "core/app/account_methods.h"

#include <gtest/gtest.h>

#include "core/app/client_core.h"
#include "core/app/fake_host_services.h"
#include "core/broker/fake_websocket.h"
#include "core/service/fake_service_transport.h"

namespace quillon {
namespace {

using List = std::vector<std::string>;

// A plain user and an administrator; the role field is what decides whether an account can be
// viewed as.
const nlohmann::json kTrader = {{"id", 7}, {"name", "Trader Q"}, {"email", "trader@q.test"}, {"role", "user"}};
const nlohmann::json kAdmin = {{"id", 1}, {"name", "Admin Q"}, {"email", "admin@q.test"}, {"role", "admin"}};

// The whole core over a fake host (with a secure store) and a fake service; every answer
// the page gets is kept, so a test can look for secrets in all of them.
struct Core {
  VirtualScheduler clock;
  FakeHostServices host;
  // Backs the host's secure_store commands; a test reads the stored sign-in token from here.
  std::map<std::string, std::string> secure;
  FakeWebSocketFactory sockets;
  FakeServiceTransport http;
  // Every named state the core pushes through its first outlet, in order, searched later for
  // tokens.
  std::vector<std::pair<std::string, nlohmann::json>> states;
  // The text of each answer that went through keep: the dumped value on success, or code, message
  // and data on failure, so data is searched too.
  std::vector<std::string> answers;
  int termsAccepted = 0;
  std::unique_ptr<LocalStore> local = std::move(LocalStore::open(":memory:")).value();
  KeyValueStore* store = local.get();
  std::unique_ptr<ClientCore> core;
  std::unique_ptr<AccountMethods> ownMethods;  // with a terms hook the test can see
  BridgeMethods table;

  Core() {
    // A missing key answers {"value": null}, and a missing key argument reads as the empty name.
    host.commands["secure_store_get"] = [this](const nlohmann::json& a) -> Result<nlohmann::json> {
      auto found = secure.find(textAt(a, "key").value_or(""));
      return nlohmann::json{{"value", found == secure.end() ? nlohmann::json() : nlohmann::json(found->second)}};
    };
    host.commands["secure_store_set"] = [this](const nlohmann::json& a) -> Result<nlohmann::json> {
      // An absent key or value is stored as the empty string.
      secure[textAt(a, "key").value_or("")] = textAt(a, "value").value_or("");
      return nlohmann::json();
    };
    host.commands["secure_store_delete"] = [this](const nlohmann::json& a) -> Result<nlohmann::json> {
      secure.erase(textAt(a, "key").value_or(""));
      return nlohmann::json();
    };
    // Answers the core's own background calls need while it starts and runs.
    http.answerWith("/account/status", 200, {{"status", "active"}, {"broadcasts", nlohmann::json::array()}});
    http.answerWith("/meta/version", 200, {{"config_version", 1}});
    http.answerWith("/presence/beat", 200, nullptr);
    signInAs(kTrader);
    AppConfig config = AppConfig::defaults();
    config.serviceBaseUrl = FakeServiceTransport::kBase;
    core = std::make_unique<ClientCore>(
        clock, host, ClientCore::Transports{sockets, http}, config, std::move(local),
        ClientCore::Outlets{
            [this](const std::string& name, const nlohmann::json& value) { states.emplace_back(name, value); },
            [](const std::string&, const nlohmann::json&) {}});
    // Built over the core's own service, session and local store, so it sees the same sign-in and
    // remembered list; its reset token and terms hook are its own.
    ownMethods =
        std::make_unique<AccountMethods>(AccountMethods::Deps{clock, http, FakeServiceTransport::kBase, core->service(),
                                                              core->serviceSession(), core->localStore()},
                                         [this] { ++termsAccepted; });
    ownMethods->addTo(table);
  }
  void signInAs(const nlohmann::json& user, const std::string& token = "tok-secret-1") {
    // A later answer for the same path takes the place of the earlier one, which is how a test
    // switches the sign-in to the administrator.
    http.answerWith("/auth/login", 200, {{"token", token}, {"user", user}});
  }
  /** Through the core's own table, as the page calls. */
  Result<nlohmann::json> call(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
    return keep(core->methods().call(method, params), method);
  }
  /** Through the methods that carry the test's terms hook. */
  Result<nlohmann::json> callOwn(const std::string& method, const nlohmann::json& params) {
    return keep(table.call(method, params), method);
  }
  // runDue lets every scheduled step finish; a call still pending is reported as a failure and
  // answered with a Pending error instead of reading an unfinished result.
  Result<nlohmann::json> keep(Task<nlohmann::json> answer, const std::string& method) {
    clock.runDue();
    EXPECT_TRUE(answer.done()) << method;
    if (!answer.done()) return Error::make("Pending", method);
    const Result<nlohmann::json>& result = answer.result();
    answers.push_back(result.ok()
                          ? result.value().dump()
                          : result.error().code + " " + result.error().message + " " + result.error().data.dump());
    return result;
  }
  Result<nlohmann::json> login(const std::string& email, bool remember = true) {
    return call("signin.login", {{"email", email}, {"password", "pass-1234"}, {"remember", remember}});
  }
  List remembered() { return call("signin.rememberedEmails").value().get<List>(); }
};

TEST(AccountMethods, TheRememberedListFollowsSuccessfulSignInsOnly) {
  Core c;
  // Blanks around the address and mixed case test the trimming and the lower-cased list
  // separately.
  ASSERT_TRUE(c.login("  Trader@Q.Test ").ok());
  // The service gets the address without its blanks; the list keeps it in lower case.
  EXPECT_EQ(FakeServiceTransport::bodyOf(c.http.sentTo("/auth/login").back())["email"], "Trader@Q.Test");
  EXPECT_EQ(c.remembered(), (List{"trader@q.test"}));
  // Signing in with remember off takes the address off the list, leaving it empty.
  ASSERT_TRUE(c.login("trader@q.test", false).ok());
  EXPECT_EQ(c.remembered(), List{});

  // Six sign-ins in a row: the list keeps only the five newest, newest first, so user1 falls off.
  for (int i = 1; i <= 6; ++i) ASSERT_TRUE(c.login("user" + std::to_string(i) + "@q.test").ok());
  const List fiveNewest = {"user6@q.test", "user5@q.test", "user4@q.test", "user3@q.test", "user2@q.test"};
  EXPECT_EQ(c.remembered(), fiveNewest);

  // A refused sign-in keeps the list as it was, ticked or not, and its error is the service's.
  c.http.answerWith("/auth/login", 401, {{"error", {{"code", "bad_credentials"}, {"message", "Wrong password"}}}});
  for (bool remember : {true, false}) {
    auto refused = c.login("user3@q.test", remember);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Wrong password");
    EXPECT_EQ(refused.error().status, 401);
    EXPECT_EQ(c.remembered(), fiveNewest);
  }

  // The address to forget is matched without regard to case, so USER4 removes user4.
  ASSERT_TRUE(c.call("signin.forgetEmail", {{"email", "USER4@q.test"}}).ok());
  EXPECT_EQ(c.remembered(), (List{"user6@q.test", "user5@q.test", "user3@q.test", "user2@q.test"}));
}

TEST(AccountMethods, AnUnreadableRememberedListIsReplacedAtTheNextSignIn) {
  Core c;
  // Text that is not a JSON list reads as an empty list; the next successful sign-in writes a
  // fresh one in its place.
  ASSERT_TRUE(c.core->localStore().set(RememberedEmails::kKey, "{\"broken").ok());
  EXPECT_EQ(c.remembered(), List{});
  ASSERT_TRUE(c.login("a@q.test").ok());
  EXPECT_EQ(c.core->localStore().get(RememberedEmails::kKey), R"(["a@q.test"])");
}

TEST(AccountMethods, DocumentsAreOnlyTermsOrPrivacyAndAcceptanceMovesTheGateOn) {
  Core c;
  // Query characters, another case, the empty key, a trailing blank, a path and a fragment are
  // each refused before anything reaches the service.
  for (const char* key : {"terms&x=1", "Terms", "", "privacy ", "../admin", "terms#"}) {
    auto refused = c.callOwn("documents.get", {{"key", key}});
    ASSERT_FALSE(refused.ok()) << key;
    EXPECT_EQ(refused.error().code, "InvalidArgs") << key;
  }
  EXPECT_TRUE(c.http.requests.empty());

  // The extra field x is dropped and the missing title comes back as null.
  c.http.answerWith("/documents?key=terms", 200,
                    {{"key", "terms"}, {"version", 3}, {"accepted", false}, {"content", "One.\n\nTwo."}, {"x", 1}});
  auto terms = c.callOwn("documents.get", {{"key", "terms"}});
  ASSERT_TRUE(terms.ok());
  EXPECT_EQ(
      terms.value(),
      (nlohmann::json{
          {"key", "terms"}, {"version", 3}, {"accepted", false}, {"title", nullptr}, {"content", "One.\n\nTwo."}}));

  // Acceptance reaches the hook only once the service has recorded it.
  c.http.answerWith("/documents/accept", 503, {{"error", {{"message", "Down for maintenance"}}}});
  auto refused = c.callOwn("documents.accept", {{"version", 3}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Down for maintenance");
  EXPECT_EQ(c.termsAccepted, 0);
  c.http.answerWith("/documents/accept", 200, nullptr);
  ASSERT_TRUE(c.callOwn("documents.accept", {{"version", 3}}).ok());
  EXPECT_EQ(c.termsAccepted, 1);
  EXPECT_EQ(FakeServiceTransport::bodyOf(c.http.sentTo("/documents/accept").back()), (nlohmann::json{{"version", 3}}));
  // A null version is refused as InvalidArgs.
  EXPECT_EQ(c.callOwn("documents.accept", {{"version", nullptr}}).error().code, "InvalidArgs");
}

TEST(AccountMethods, TheResetTokenStaysInTheCoreUntilSuccessCancelOrSignIn) {
  Core c;
  c.http.answerWith("/auth/forgot_password", 200, nullptr);
  c.http.answerWith("/auth/verify_reset_code", 200, {{"reset_token", "rst-secret-1"}});
  c.http.answerWith("/auth/reset_password", 200, nullptr);
  const nlohmann::json newPassword = {{"password", "N3w-password"}};

  // Without a verified code there is nothing to reset with, and nothing is sent.
  EXPECT_EQ(c.call("account.resetPassword", newPassword).error().code, "NotAllowed");
  ASSERT_TRUE(c.call("account.forgotPassword", {{"email", " trader@q.test "}}).ok());
  EXPECT_EQ(FakeServiceTransport::bodyOf(c.http.sentTo("/auth/forgot_password").back())["email"], "trader@q.test");
  ASSERT_TRUE(c.call("account.verifyResetCode", {{"email", "trader@q.test"}, {"code", "123456"}}).ok());
  ASSERT_TRUE(c.call("account.resetPassword", newPassword).ok());
  // The token held since the verify step goes to the service with the new password.
  EXPECT_EQ(FakeServiceTransport::bodyOf(c.http.sentTo("/auth/reset_password").back()),
            (nlohmann::json{{"reset_token", "rst-secret-1"}, {"password", "N3w-password"}}));
  // Used once: a second reset needs a new code.
  EXPECT_EQ(c.call("account.resetPassword", newPassword).error().code, "NotAllowed");

  // A refused reset keeps the token for another try; cancelling forgets it.
  ASSERT_TRUE(c.call("account.verifyResetCode", {{"email", "trader@q.test"}, {"code", "123456"}}).ok());
  // A refused reset leaves the token in place, so a retry could still use it.
  c.http.answerWith("/auth/reset_password", 400,
                    {{"error", {{"message", "The password needs at least 8 characters"}}}});
  EXPECT_EQ(c.call("account.resetPassword", newPassword).error().message, "The password needs at least 8 characters");
  c.http.answerWith("/auth/reset_password", 200, nullptr);
  ASSERT_TRUE(c.call("account.cancelReset").ok());
  EXPECT_EQ(c.call("account.resetPassword", newPassword).error().code, "NotAllowed");

  // A code checked while the reset is cancelled leaves no token behind.
  c.http.held.insert("/auth/verify_reset_code");
  auto verifying = c.core->methods().call("account.verifyResetCode", {{"email", "trader@q.test"}, {"code", "1"}});
  ASSERT_TRUE(c.call("account.cancelReset").ok());
  ASSERT_TRUE(c.http.release("/auth/verify_reset_code", 200, {{"reset_token", "rst-secret-2"}}));
  c.clock.runDue();
  ASSERT_TRUE(verifying.done());
  EXPECT_FALSE(verifying.result().ok());
  c.http.held.clear();

  // Signing in forgets a verified reset.
  ASSERT_TRUE(c.call("account.verifyResetCode", {{"email", "trader@q.test"}, {"code", "123456"}}).ok());
  ASSERT_TRUE(c.login("trader@q.test").ok());
  EXPECT_EQ(c.call("account.resetPassword", newPassword).error().code, "NotAllowed");
  // Two resets reached the service: the one that succeeded and the one refused with 400; every
  // NotAllowed call sent nothing.
  EXPECT_EQ(c.http.sentTo("/auth/reset_password").size(), 2u);
}

TEST(AccountMethods, AnAdministratorViewsAsAUserFoundByExactEmail) {
  Core c;
  c.signInAs(kAdmin, "tok-secret-admin");
  ASSERT_TRUE(c.login("admin@q.test").ok());
  // The administrator, a near-match with an extra suffix, and the wanted user in other case; every
  // search gets this same list, so only exact, case-ignoring matching finds the right one.
  const nlohmann::json listed = {{"users",
                                  {{{"id", 1}, {"email", "admin@q.test"}, {"role", "admin"}},
                                   {{"id", 8}, {"email", "trader@q.test.other"}, {"role", "user"}},
                                   {{"id", 7}, {"email", "Trader@Q.test"}, {"role", "user"}}}}};
  // The @ in the search address is percent-encoded as %40.
  c.http.answerWith("/admin/users?search=trader%40q.test", 200, listed);
  c.http.answerWith("/admin/users?search=admin%40q.test", 200, listed);
  c.http.answerWith("/admin/users?search=nobody%40q.test", 200, listed);
  c.http.answerWith("/admin/users/impersonate", 200, {{"token", "tok-secret-imp"}, {"user", kTrader}});
  c.http.answerWith("/account/status", 200, {{"status", "suspended"}});

  // An administrator is never a user to view as, and only an exact address is.
  for (const char* email : {"admin@q.test", "nobody@q.test"}) {
    auto missing = c.call("admin.viewAsUser", {{"email", email}});
    ASSERT_FALSE(missing.ok()) << email;
    EXPECT_EQ(missing.error().message, "No user with that email");
  }
  // Neither refusal got as far as asking the service to impersonate.
  EXPECT_TRUE(c.http.sentTo("/admin/users/impersonate").empty());

  // Viewing must ask the account state exactly once more, with the impersonation token rather than
  // the administrator's.
  const size_t statusCallsBefore = c.http.sentTo("/account/status").size();
  auto viewed = c.call("admin.viewAsUser", {{"email", " TRADER@q.test "}});
  ASSERT_TRUE(viewed.ok()) << viewed.error().message;
  EXPECT_EQ(viewed.value()["email"], "trader@q.test");
  EXPECT_EQ(FakeServiceTransport::bodyOf(c.http.sentTo("/admin/users/impersonate").back()),
            (nlohmann::json{{"user_id", 7}}));
  // The user's account state is asked as the user; the stored sign-in stays the administrator's.
  ASSERT_EQ(c.http.sentTo("/account/status").size(), statusCallsBefore + 1);
  EXPECT_EQ(c.http.sentTo("/account/status").back().header("Authorization"), "Bearer tok-secret-imp");
  // The stored sign-in token is still the administrator's, so the view does not replace it.
  EXPECT_EQ(c.secure["quillon_jwt"], "tok-secret-admin");
  const nlohmann::json shown = c.core->states().latest("serviceSession");
  EXPECT_EQ(shown["user"]["email"], "trader@q.test");
  EXPECT_EQ(shown["impersonating"]["adminUser"]["email"], "admin@q.test");
  // The suspended status answered as the user shows up in the session state the page sees.
  EXPECT_EQ(shown["suspended"], true);

  // Viewing as a user is for a signed-in administrator who is not viewing already.
  EXPECT_EQ(c.call("admin.viewAsUser", {{"email", "trader@q.test"}}).error().code, "NotAllowed");
  ASSERT_TRUE(c.call("serviceSession.logout").ok());
  EXPECT_EQ(c.call("admin.viewAsUser", {{"email", "trader@q.test"}}).error().code, "NotAllowed");
}

TEST(AccountMethods, NoAnswerOrErrorCarriesASignInOrResetToken) {
  Core c;
  c.http.answerWith("/auth/verify_reset_code", 200, {{"reset_token", "rst-secret-1"}});
  // The error answer itself carries both kinds of token, which must not reach the page.
  c.http.answerWith("/auth/reset_password", 400,
                    {{"error", {{"message", "Expired"}}}, {"reset_token", "rst-secret-1"}, {"token", "tok-secret-9"}});
  c.http.answerWith("/documents?key=privacy", 200, {{"version", 1}, {"content", "P"}, {"token", "tok-secret-2"}});
  // The ip field is dropped; only code and name are answered.
  c.http.answerWith("/meta/detect_country", 200, {{"code", "GB"}, {"name", "United Kingdom"}, {"ip", "1.2.3.4"}});
  ASSERT_TRUE(c.login("trader@q.test").ok());
  ASSERT_TRUE(c.call("account.verifyResetCode", {{"email", "trader@q.test"}, {"code", "123456"}}).ok());
  ASSERT_FALSE(c.call("account.resetPassword", {{"password", "N3w-password"}}).ok());
  ASSERT_TRUE(c.call("documents.get", {{"key", "privacy"}}).ok());
  auto country = c.call("account.detectCountry");
  ASSERT_TRUE(country.ok());
  EXPECT_EQ(country.value(), (nlohmann::json{{"code", "GB"}, {"name", "United Kingdom"}}));

  // At least the login, verify, reset, document and country answers were recorded before
  // searching.
  ASSERT_GE(c.answers.size(), 5u);
  for (const std::string& answer : c.answers) {
    // Every token in these tests contains "secret", so one substring search covers them all.
    EXPECT_EQ(answer.find("secret"), std::string::npos) << answer;
  }
  // The pushed states are searched the same way.
  for (const auto& [name, value] : c.states) EXPECT_EQ(value.dump().find("secret"), std::string::npos) << name;
}

}  // namespace
}  // namespace quillon
