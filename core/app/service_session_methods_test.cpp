/*
 * Runs the whole ClientCore over a fake host, an in-memory local store and a fake service,
 * checking the serviceSession snapshot and the bridge methods end to end. The Core fixture backs
 * the host's secure-store commands with a map and answers the service routes that start-up and
 * sign-in need. It builds the core only in make(), so tests can put stored sign-in data in place
 * first. call() runs due timers before reading the answer, so methods that reach the service
 * finish within the call.
 */
#include "core/app/service_session_methods.h"

#include <gtest/gtest.h>

#include "core/app/client_core.h"
#include "core/app/fake_host_services.h"
#include "core/broker/fake_websocket.h"
#include "core/service/fake_service_transport.h"

namespace quillon {
namespace {

const nlohmann::json kTrader = {
    {"id", 7}, {"name", "Trader Quillon"}, {"email", "trader@q.test"}, {"role", "user"}, {"created", "2024"}};

// The whole core over a fake host (with a secure store) and a fake service.
struct Core {
  VirtualScheduler clock;
  FakeHostServices host;
  std::map<std::string, std::string> secure;
  FakeWebSocketFactory sockets;
  FakeServiceTransport http;
  std::vector<std::pair<std::string, nlohmann::json>> states;
  std::unique_ptr<LocalStore> local = std::move(LocalStore::open(":memory:")).value();
  std::unique_ptr<ClientCore> core;

  Core() {
    // A missing key answers a null value.
    host.commands["secure_store_get"] = [this](const nlohmann::json& a) -> Result<nlohmann::json> {
      auto found = secure.find(textAt(a, "key").value_or(""));
      return nlohmann::json{{"value", found == secure.end() ? nlohmann::json() : nlohmann::json(found->second)}};
    };
    host.commands["secure_store_set"] = [this](const nlohmann::json& a) -> Result<nlohmann::json> {
      secure[textAt(a, "key").value_or("")] = textAt(a, "value").value_or("");
      return nlohmann::json();
    };
    host.commands["secure_store_delete"] = [this](const nlohmann::json& a) -> Result<nlohmann::json> {
      secure.erase(textAt(a, "key").value_or(""));
      return nlohmann::json();
    };
    // The account status answers suspended, which the first test expects to see as suspended:
    // true.
    http.answerWith("/account/status", 200,
                    {{"status", "suspended"}, {"broadcasts", nlohmann::json::array()}, {"user", kTrader}});
    http.answerWith("/meta/version", 200, {{"config_version", 2}});
    http.answerWith("/presence/beat", 200, nullptr);
    http.answerWith("/presence/bye", 200, nullptr);
    http.answerWith("/auth/login", 200, {{"token", "tok-secret-9"}, {"user", kTrader}});
  }
  // Kept apart from the constructor so a test can store a token and a user before the core reads
  // them.
  void make() {
    AppConfig config = AppConfig::defaults();
    config.serviceBaseUrl = FakeServiceTransport::kBase;
    core = std::make_unique<ClientCore>(
        clock, host, ClientCore::Transports{sockets, http}, config, std::move(local),
        ClientCore::Outlets{
            [this](const std::string& name, const nlohmann::json& value) { states.emplace_back(name, value); },
            [](const std::string&, const nlohmann::json&) {}});
  }
  Result<nlohmann::json> call(const std::string& method, const nlohmann::json& params) {
    auto answer = core->methods().call(method, params);
    clock.runDue();
    EXPECT_TRUE(answer.done()) << method;
    return answer.result();
  }
  nlohmann::json snapshot() const { return core->states().latest("serviceSession"); }
};

TEST(ServiceSessionBridge, StartRestoresTheSignInAndTheCloseHandlerSaysGoodbye) {
  Core c;
  // The stored token and user let start restore the sign-in without a login call.
  c.secure["quillon_jwt"] = "tok-secret-1";
  (void)c.local->set("quillon_user", kTrader.dump());
  c.make();
  // Before start the snapshot exists but is not ready.
  EXPECT_EQ(c.snapshot()["ready"], false);
  c.core->start();
  c.clock.runDue();
  const nlohmann::json shown = c.snapshot();
  EXPECT_EQ(shown["ready"], true);
  // The user view keeps only id, name, email and role; the extra created member is dropped.
  EXPECT_EQ(shown["user"],
            (nlohmann::json{{"id", 7}, {"name", "Trader Quillon"}, {"email", "trader@q.test"}, {"role", "user"}}));
  // favorite_symbol and sim_account are absent from the service's answer, so they show as null.
  EXPECT_EQ(shown["account"], (nlohmann::json{{"status", "suspended"},
                                              {"broadcasts", nlohmann::json::array()},
                                              {"favorite_symbol", nullptr},
                                              {"sim_account", nullptr}}));
  EXPECT_EQ(shown["suspended"], true);
  EXPECT_EQ(shown["configVersion"], 2);
  EXPECT_EQ(shown["impersonating"], nullptr);

  ASSERT_TRUE(c.host.closeHandler);
  auto closing = c.host.closeHandler();
  c.clock.runDue();
  ASSERT_TRUE(closing.done());
  ASSERT_EQ(c.http.sentTo("/presence/bye").size(), 1u);
  // The goodbye carries the restored token as a bearer header.
  EXPECT_EQ(c.http.sentTo("/presence/bye").back().header("Authorization"), "Bearer tok-secret-1");
  // A close after the core is gone closes without it.
  auto handler = c.host.closeHandler;
  c.core.reset();
  EXPECT_TRUE(handler().done());
}

TEST(ServiceSessionBridge, SignInThroughTheBridgeShowsTheUserAndNeverTheToken) {
  Core c;
  c.make();
  c.core->start();
  c.clock.runDue();
  EXPECT_EQ(c.snapshot()["user"], nullptr);
  auto user = c.call("serviceSession.login", {{"email", "trader@q.test"}, {"password", "pass-1234"}});
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(user.value()["name"], "Trader Quillon");
  // The login token is stored under the same key that start reads.
  EXPECT_EQ(c.secure["quillon_jwt"], "tok-secret-9");
  EXPECT_EQ(c.snapshot()["user"]["email"], "trader@q.test");
  ASSERT_TRUE(c.call("serviceSession.setFavoriteSymbol", {{"symbol", "CRASH500"}}).ok());
  EXPECT_EQ(c.snapshot()["account"]["favorite_symbol"], "CRASH500");
  // No published state, whatever its name, contains the token text.
  for (const auto& [name, value] : c.states) EXPECT_EQ(value.dump().find("tok-secret"), std::string::npos) << name;
  ASSERT_TRUE(c.call("serviceSession.logout", nlohmann::json::object()).ok());
  EXPECT_EQ(c.snapshot()["user"], nullptr);
  EXPECT_EQ(c.snapshot()["account"], nullptr);
  // Logout deletes the stored token.
  EXPECT_EQ(c.secure.count("quillon_jwt"), 0u);
  // Without impersonation, stopImpersonating fails with NotAllowed.
  EXPECT_EQ(c.call("serviceSession.stopImpersonating", nlohmann::json::object()).error().code, "NotAllowed");
}

TEST(ServiceSessionBridge, AMethodWithoutItsArgumentFailsNamingIt) {
  struct Case {
    const char* method;
    nlohmann::json params;
    const char* member;
  };
  // Each case misses or mistypes one argument, and the error must name that argument in backticks.
  const Case cases[] = {
      {"serviceSession.login", {{"password", "x"}}, "email"},
      {"serviceSession.login", {{"email", "a@b.c"}, {"password", 5}}, "password"},
      {"serviceSession.register", {{"email", "a@b.c"}, {"lastName", "B"}, {"password", "longenough"}}, "firstName"},
      {"serviceSession.register", {{"email", "a@b.c"}, {"firstName", "A"}, {"password", "longenough"}}, "lastName"},
      {"serviceSession.dismissBroadcast", nlohmann::json::object(), "id"},
      {"serviceSession.dismissBroadcast", {{"id", {{"x", 1}}}}, "id"},
      {"serviceSession.setFavoriteSymbol", {{"symbol", 5}}, "symbol"},
      {"app.reportPage", {{"visible", true}}, "focused"},
      {"app.reportPage", {{"visible", "yes"}, {"focused", true}}, "visible"},
  };
  Core c;
  // The core is made but not started; the argument checks need no sign-in.
  c.make();
  for (const Case& k : cases) {
    auto answer = c.call(k.method, k.params);
    ASSERT_FALSE(answer.ok()) << k.method;
    EXPECT_EQ(answer.error().code, "InvalidArgs") << k.method;
    EXPECT_NE(answer.error().message.find(std::string("`") + k.member + "`"), std::string::npos)
        << k.method << ": " << answer.error().message;
  }
  // No login request reached the service, so the checks ran before the session was called.
  EXPECT_TRUE(c.http.sentTo("/auth/login").empty());
}

}  // namespace
}  // namespace quillon
