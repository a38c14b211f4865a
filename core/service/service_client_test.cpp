#include "core/service/service_client.h"

#include <gtest/gtest.h>

#include "core/app/fake_host_services.h"
#include "core/service/fake_http_transport.h"

namespace quillon {
namespace {

struct Client {
  FakeHttpTransport http;
  ServiceClient client{http, "https://service.test/api", nullptr};
  void answer(int status, std::string body) {
    http.answer = [status, body](const HttpRequest&) -> Result<HttpResponse> { return HttpResponse{status, body}; };
  }
};

TEST(ServiceClient, FailuresCarryMessageCodeStatusAndData) {
  Client c;
  c.answer(500, "<html>oops</html>");
  auto failed = c.client.statsPublic();
  ASSERT_FALSE(failed.result().ok());
  const Error& e = failed.result().error();
  EXPECT_EQ(e.message, "Request failed (500)");
  EXPECT_TRUE(e.code.empty());
  EXPECT_EQ(e.status, 500);
  EXPECT_TRUE(e.data.is_null());

  c.answer(400, R"({"error":{"code":"email_taken","message":"That e-mail is already registered"}})");
  auto refused = c.client.registerAccount("a@b.c", "A", "B", "pw");
  const Error& r = refused.result().error();
  EXPECT_EQ(r.message, "That e-mail is already registered");
  EXPECT_EQ(r.code, "email_taken");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.data["error"]["code"], "email_taken");

  c.http.answer = nullptr;  // nothing answers
  auto unreachable = c.client.supportPoll();
  const Error& u = unreachable.result().error();
  EXPECT_EQ(u.message, "Could not reach the Quillon server");
  EXPECT_EQ(u.code, "network_error");
  EXPECT_EQ(u.status, 0);

  c.answer(200, "");
  auto empty = c.client.presenceBye("device-1");
  ASSERT_TRUE(empty.result().ok());
  EXPECT_TRUE(empty.result().value().is_null());
}

TEST(ServiceClient, HeadersAndTheTokenWhereTheyBelong) {
  Client c;
  c.answer(200, R"({"token":"t","user":{"id":1}})");
  c.client.useToken("stored-token");
  auto loggedIn = c.client.login("a@b.c", "pw");
  ASSERT_TRUE(loggedIn.result().ok());
  const HttpRequest& login = c.http.requests.back();
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.url, "https://service.test/api/auth/login");
  EXPECT_FALSE(login.hasHeader("Authorization"));  // never on a "No" operation
  EXPECT_EQ(login.header("Content-Type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(login.body), (nlohmann::json{{"email", "a@b.c"}, {"password", "pw"}}));

  auto polled = c.client.supportPoll();
  EXPECT_EQ(c.http.requests.back().header("Authorization"), "Bearer stored-token");
  EXPECT_EQ(c.http.requests.back().header("Content-Type"), "application/json");  // GET too
  EXPECT_TRUE(c.http.requests.back().body.empty());

  c.client.useToken(std::nullopt);
  auto anonymous = c.client.supportPoll();
  EXPECT_FALSE(c.http.requests.back().hasHeader("Authorization"));
}

TEST(ServiceClient, QueriesAndOptionalMembers) {
  Client c;
  c.answer(200, "{}");
  struct Case {
    std::function<Task<nlohmann::json>()> call;
    std::string url;
  };
  const Case cases[] = {
      {[&] { return c.client.updatesCheck("0.3.0 beta", "linux/x86"); },
       "https://service.test/api/updates/check?current_version=0.3.0%20beta&platform=linux%2Fx86"},
      {[&] { return c.client.vedodEzoSignalLookup("BOOM500", "up", 1700000000); },
       "https://service.test/api/vedodezo/signal-lookup?symbol=BOOM500&direction=up&trigger_epoch=1700000000"},
      {[&] { return c.client.vedodEzoTrackRecord(); }, "https://service.test/api/vedodezo/track-record"},
      {[&] { return c.client.vedodEzoTrackRecord(2, "asc", 50); },
       "https://service.test/api/vedodezo/track-record?page=2&sort=asc&per_page=50"},
      {[&] { return c.client.getSessionLog(); }, "https://service.test/api/session/log?limit=300"},
      {[&] { return c.client.documentsGet("terms"); }, "https://service.test/api/documents?key=terms"},
      {[&] { return c.client.adminUsers(std::string("a b"), 3); },
       "https://service.test/api/admin/users?search=a%20b&page=3"},
  };
  for (const Case& each : cases) {
    auto done = each.call();
    EXPECT_TRUE(done.result().ok());
    EXPECT_EQ(c.http.requests.back().url, each.url);
  }

  auto logged = c.client.sessionLog("BOOM500", nlohmann::json::array(), {{"pnl", 1}}, "", false, nullptr);
  EXPECT_EQ(nlohmann::json::parse(c.http.requests.back().body),
            (nlohmann::json{{"symbol", "BOOM500"}, {"trades", nlohmann::json::array()}, {"result", {{"pnl", 1}}}}));
  auto beat = c.client.presenceBeat("d1", "idle", std::nullopt);
  EXPECT_FALSE(nlohmann::json::parse(c.http.requests.back().body).contains("deriv"));
  auto deleted = c.client.adminUserDelete(7);
  EXPECT_EQ(nlohmann::json::parse(c.http.requests.back().body)["confirm"], "DELETE");
  EXPECT_EQ(c.client.reviewImageUrl("abc.png"), "https://service.test/api/uploads/reviews/abc.png");

  c.answer(200, R"({"config_version":"7"})");
  EXPECT_EQ(c.client.metaVersion().result().value(), 7);
  c.answer(200, "{}");
  EXPECT_EQ(c.client.metaVersion().result().value(), 0);
}

TEST(ServiceClient, ReviewUploadSendsOnlyTheGivenParts) {
  Client c;
  c.answer(200, "");
  c.client.useToken("t");
  auto plain = c.client.reviewSubmit(4.5, "Good app", std::nullopt);
  ASSERT_TRUE(plain.result().ok());
  const HttpRequest& request = c.http.requests.back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Authorization"), "Bearer t");
  EXPECT_EQ(request.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_NE(request.body.find("name=\"rating\"\r\n\r\n4.5\r\n"), std::string::npos);
  EXPECT_NE(request.body.find("name=\"body\"\r\n\r\nGood app\r\n"), std::string::npos);
  EXPECT_EQ(request.body.find("name=\"image\""), std::string::npos);

  auto withImage = c.client.reviewSubmit(5, "Pic", FormField{"", std::string("\x89PNG", 4), "shot.png", "image/png"});
  EXPECT_NE(c.http.requests.back().body.find("name=\"image\"; filename=\"shot.png\"\r\nContent-Type: image/png"),
            std::string::npos);
  c.answer(413, R"({"error":{"code":"too_large","message":"Image too large"}})");
  auto tooLarge = c.client.reviewSubmit(5, "Pic", std::nullopt);
  EXPECT_EQ(tooLarge.result().error().message, "Image too large");
  EXPECT_TRUE(tooLarge.result().error().data.is_null());  // the upload helper keeps no data
}

TEST(ServiceClient, TheTokenLivesInMemoryAndTheSecureStore) {
  FakeHttpTransport http;
  FakeHostServices host;
  std::map<std::string, std::string> store;
  host.commands["secure_store_set"] = [&](const nlohmann::json& a) -> Result<nlohmann::json> {
    store[a["key"]] = a["value"];
    return nlohmann::json{{"backend", "file"}};
  };
  host.commands["secure_store_get"] = [&](const nlohmann::json& a) -> Result<nlohmann::json> {
    auto found = store.find(a["key"]);
    return nlohmann::json{{"value", found == store.end() ? nlohmann::json() : nlohmann::json(found->second)},
                          {"backend", found == store.end() ? "none" : "file"}};
  };
  host.commands["secure_store_delete"] = [&](const nlohmann::json& a) -> Result<nlohmann::json> {
    store.erase(a["key"].get<std::string>());
    return nlohmann::json();
  };
  HostBridge bridge(host);
  ServiceClient client(http, "https://s/api", &bridge);
  ASSERT_TRUE(client.setToken("jwt-1").result().ok());
  EXPECT_EQ(store["quillon_jwt"], "jwt-1");
  ServiceClient restarted(http, "https://s/api", &bridge);
  EXPECT_EQ(restarted.loadToken().result().value(), std::optional<std::string>("jwt-1"));
  EXPECT_EQ(restarted.token(), std::optional<std::string>("jwt-1"));
  ASSERT_TRUE(restarted.clearToken().result().ok());
  EXPECT_FALSE(restarted.token().has_value());
  EXPECT_EQ(store.count("quillon_jwt"), 0u);
}

}  // namespace
}  // namespace quillon
