/*
 * Runs ServiceClient against a fake HTTP transport and a virtual scheduler, and checks both the
 * requests it builds and how it turns answers into results or Errors. Each test sets the fake's
 * answer first, then makes a call, then reads the last recorded request and the call's Task.
 * Results are read right after each call without advancing the clock, so the tests rely on the
 * fake answering before the call returns. The timeout test instead leaves requests open and drives
 * time by hand. The token tests give the client a store whose reads finish only when the test
 * releases them.
 */
#include "core/service/service_client.h"

#include <gtest/gtest.h>

#include "core/util/fake_http_transport.h"

namespace quillon {
namespace {

// Bundles the clock, the transport and the client. The client is declared last so that clock and
// http are already built when it takes them. Passing nullptr as the last argument gives it no
// token store.
struct Client {
  VirtualScheduler clock;
  FakeHttpTransport http;
  ServiceClient client{clock, http, "https://service.test/api", nullptr};
  // Every later request gets this fixed status and body until the next call replaces it. The
  // lambda captures status and body by value, so it does not depend on the caller's copies.
  void answer(int status, std::string body) {
    http.answer = [status, body](const HttpRequest&) -> Result<HttpResponse> { return HttpResponse{status, body}; };
  }
};

TEST(ServiceClient, FailuresCarryMessageCodeStatusAndData) {
  Client c;
  // A body that is not JSON leaves no code and no data, and the message falls back to the status
  // text.
  c.answer(500, "<html>oops</html>");
  auto failed = c.client.statsPublic();
  ASSERT_FALSE(failed.result().ok());
  const Error& e = failed.result().error();
  EXPECT_EQ(e.message, "Request failed (500)");
  EXPECT_TRUE(e.code.empty());
  EXPECT_EQ(e.status, 500);
  EXPECT_TRUE(e.data.is_null());

  // With a JSON error envelope, the message and code come from "error", and data keeps the whole
  // parsed body.
  c.answer(400, R"({"error":{"code":"email_taken","message":"That e-mail is already registered"}})");
  auto refused = c.client.registerAccount("a@b.c", "A", "B", "pw");
  const Error& r = refused.result().error();
  EXPECT_EQ(r.message, "That e-mail is already registered");
  EXPECT_EQ(r.code, "email_taken");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.data["error"]["code"], "email_taken");

  // A transport with no answer fails at the network level, which is reported as status 0 with the
  // network_error code.
  c.http.answer = nullptr;  // nothing answers
  auto unreachable = c.client.supportPoll();
  const Error& u = unreachable.result().error();
  EXPECT_EQ(u.message, "Could not reach the Quillon server");
  EXPECT_EQ(u.code, "network_error");
  EXPECT_EQ(u.status, 0);

  // An empty 200 body reads as a null JSON value, not as a parse failure.
  c.answer(200, "");
  auto empty = c.client.presenceBye("device-1");
  ASSERT_TRUE(empty.result().ok());
  EXPECT_TRUE(empty.result().value().is_null());
}

TEST(ServiceClient, HeadersAndTheTokenWhereTheyBelong) {
  Client c;
  c.answer(200, R"({"token":"t","user":{"id":1}})");
  // The token is set before login to show that login still leaves it out.
  c.client.useToken("stored-token");
  auto loggedIn = c.client.login("a@b.c", "pw");
  ASSERT_TRUE(loggedIn.result().ok());
  const HttpRequest& login = c.http.requests.back();
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.url, "https://service.test/api/auth/login");
  EXPECT_FALSE(login.hasHeader("Authorization"));  // never on a "No" operation
  EXPECT_EQ(login.header("Content-Type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(login.body), (nlohmann::json{{"email", "a@b.c"}, {"password", "pw"}}));

  // An authenticated operation picks up the in-memory token as a Bearer header, and a GET carries
  // no body.
  auto polled = c.client.supportPoll();
  EXPECT_EQ(c.http.requests.back().header("Authorization"), "Bearer stored-token");
  EXPECT_EQ(c.http.requests.back().header("Content-Type"), "application/json");  // GET too
  EXPECT_TRUE(c.http.requests.back().body.empty());

  // Clearing the token removes the header entirely rather than sending an empty one.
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
  // Spaces become %20 and slashes %2F. Parameters appear in argument order. Optional arguments
  // left out drop their parameter, as the bare track-record URL shows. getSessionLog sends
  // limit=300 when no limit is given.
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

  // The expected body has no member for the empty string, the false or the null argument, so those
  // arguments are not sent.
  auto logged = c.client.sessionLog("BOOM500", nlohmann::json::array(), {{"pnl", 1}}, "", false, nullptr);
  EXPECT_EQ(nlohmann::json::parse(c.http.requests.back().body),
            (nlohmann::json{{"symbol", "BOOM500"}, {"trades", nlohmann::json::array()}, {"result", {{"pnl", 1}}}}));
  // A nullopt broker summary leaves the "deriv" member out instead of sending null.
  auto beat = c.client.presenceBeat("d1", "idle", std::nullopt);
  EXPECT_FALSE(nlohmann::json::parse(c.http.requests.back().body).contains("deriv"));
  // A user delete always carries confirm set to "DELETE" in its body.
  auto deleted = c.client.adminUserDelete(7);
  EXPECT_EQ(nlohmann::json::parse(c.http.requests.back().body)["confirm"], "DELETE");
  // The image URL is built from the base URL alone, without a request.
  EXPECT_EQ(c.client.reviewImageUrl("abc.png"), "https://service.test/api/uploads/reviews/abc.png");

  // A version sent as the string "7" reads as the number 7. A missing config_version reads as 0.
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
  // rfind with start position 0 matches only at the start, so this checks that the header begins
  // with the multipart boundary prefix.
  EXPECT_EQ(request.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_NE(request.body.find("name=\"rating\"\r\n\r\n4.5\r\n"), std::string::npos);
  EXPECT_NE(request.body.find("name=\"body\"\r\n\r\nGood app\r\n"), std::string::npos);
  // With no image, the body has no image part at all.
  EXPECT_EQ(request.body.find("name=\"image\""), std::string::npos);

  // The field is given an empty name, yet the body shows name="image", so reviewSubmit names the
  // part itself.
  auto withImage = c.client.reviewSubmit(5, "Pic", FormField{"", std::string("\x89PNG", 4), "shot.png", "image/png"});
  EXPECT_NE(c.http.requests.back().body.find("name=\"image\"; filename=\"shot.png\"\r\nContent-Type: image/png"),
            std::string::npos);
  c.answer(413, R"({"error":{"code":"too_large","message":"Image too large"}})");
  auto tooLarge = c.client.reviewSubmit(5, "Pic", std::nullopt);
  EXPECT_EQ(tooLarge.result().error().message, "Image too large");
  EXPECT_TRUE(tooLarge.result().error().data.is_null());  // the upload helper keeps no data
}

// None of these malformed error bodies may throw. A non-string message or a non-object error falls
// back to the status message. A non-string code reads as empty.
TEST(ServiceClient, PeerErrorsOfAnyShapeReadWithoutThrowing) {
  Client c;
  struct Case {
    std::string body;
    std::string message;
    std::string code;
  };
  const Case cases[] = {
      {R"({"error":{"message":5,"code":null}})", "Request failed (400)", ""},
      {R"({"error":"bad"})", "Request failed (400)", ""},
      {R"({"error":{"message":"Nope","code":["x"]}})", "Nope", ""},
      {R"(["error"])", "Request failed (400)", ""},
      {"\"just text\"", "Request failed (400)", ""},
  };
  for (const Case& each : cases) {
    c.answer(400, each.body);
    auto failed = c.client.supportPoll();
    // done() is checked first so that a call that never finished fails here instead of in
    // result().
    ASSERT_TRUE(failed.done()) << each.body;
    ASSERT_FALSE(failed.result().ok()) << each.body;
    EXPECT_EQ(failed.result().error().message, each.message) << each.body;
    EXPECT_EQ(failed.result().error().code, each.code) << each.body;
  }

  // Text that is not UTF-8 goes out with replacement characters instead of ending the call.
  c.answer(200, "{}");
  // Each of the two invalid bytes becomes its own U+FFFD.
  auto sent = c.client.botEvent(std::string("bot \xFF\xFE said"));
  ASSERT_TRUE(sent.result().ok());
  EXPECT_EQ(nlohmann::json::parse(c.http.requests.back().body)["text"], "bot \uFFFD\uFFFD said");
  // details is sent as a JSON string holding the serialised object, with the lone 0xC3 byte
  // replaced.
  auto telemetry = c.client.telemetryLog("e", {{"raw", std::string("\xC3")}});
  ASSERT_TRUE(telemetry.result().ok());
  EXPECT_EQ(nlohmann::json::parse(c.http.requests.back().body)["details"], "{\"raw\":\"\uFFFD\"}");
}

// What the server receives as the part headers of a field named `name` (file `filename`).
std::string partHeaders(const HttpRequest& request) {
  // The body starts with the boundary line. The first part's headers run from after its CRLF up to
  // the blank line that ends them.
  const std::string& body = request.body;
  size_t start = body.find("\r\n") + 2;
  return body.substr(start, body.find("\r\n\r\n", start) - start);
}

TEST(ServiceClient, MultipartNamesCannotBreakOutOfTheirHeader) {
  Client c;
  c.answer(200, "");
  struct Case {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> type;
    std::string headers;
  };
  // Quotes become %22, CR %0D and LF %0A inside names and filenames. A content type holding CRLF
  // is replaced by application/octet-stream. A filename without a type also gets
  // application/octet-stream. A part with no filename gets no Content-Type line. Non-ASCII text
  // passes through unchanged.
  const Case cases[] = {
      {"image", "shot.png", "image/png",
       "Content-Disposition: form-data; name=\"image\"; filename=\"shot.png\"\r\nContent-Type: image/png"},
      {"a\"b", std::nullopt, std::nullopt, "Content-Disposition: form-data; name=\"a%22b\""},
      {"x", "evil\".png\r\nContent-Type: text/html", "image/png",
       "Content-Disposition: form-data; name=\"x\"; filename=\"evil%22.png%0D%0AContent-Type: text/html\"\r\n"
       "Content-Type: image/png"},
      {"line\nbreak\rname", "a\nb", std::nullopt,
       "Content-Disposition: form-data; name=\"line%0Abreak%0Dname\"; filename=\"a%0Ab\"\r\n"
       "Content-Type: application/octet-stream"},
      {"f", "x.txt", "text/plain\r\nX-Injected: 1",
       "Content-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\nContent-Type: application/octet-stream"},
      {"ünïcode", "naïve.png", "image/png",
       "Content-Disposition: form-data; name=\"ünïcode\"; filename=\"naïve.png\"\r\nContent-Type: image/png"},
  };
  for (const Case& each : cases) {
    // The path "/up" is joined to the base URL. Only the field's name, filename and type vary
    // here, and the content stays "v".
    auto sent = c.client.upload("/up", {FormField{each.name, "v", each.filename, each.type}});
    ASSERT_TRUE(sent.result().ok());
    EXPECT_EQ(partHeaders(c.http.requests.back()), each.headers) << each.name;
  }
}

TEST(ServiceClient, ARequestThatNeverFinishesFailsAtTheOverallTimeAndIsCancelled) {
  Client c;
  c.http.hang = true;  // a server that keeps the answer coming forever
  auto poll = c.client.supportPoll();
  auto upload = c.client.reviewSubmit(5, "Pic", std::nullopt);
  // One millisecond short of the limit, neither call has finished and nothing has been cancelled.
  c.clock.advance(ServiceClient::kRequestTimeoutMs - 1);
  EXPECT_FALSE(poll.done());
  EXPECT_EQ(c.http.cancelled, 0);

  // The last millisecond fails both calls. The fake counts one cancel for each of the two hung
  // requests.
  c.clock.advance(1);
  for (const auto* call : {&poll, &upload}) {
    ASSERT_TRUE(call->done());
    const Error& e = call->result().error();
    EXPECT_EQ(e.message, "Could not reach the Quillon server");
    EXPECT_EQ(e.code, "network_error");
    EXPECT_EQ(e.status, 0);
  }
  EXPECT_EQ(c.http.cancelled, 2);

  // A request that answers in time is neither cancelled nor leaves its timer behind.
  c.http.hang = false;
  c.answer(200, "{}");
  auto answered = c.client.supportPoll();
  ASSERT_TRUE(answered.result().ok());
  // A request that answered removes its timeout timer, so no timer fires later against a finished
  // call.
  EXPECT_EQ(c.clock.pendingTimers(), 0u);
  EXPECT_EQ(c.http.cancelled, 2);
}

// A token store whose answers arrive only when the test releases them, as the host's
// do on a later main-loop turn.
struct LateTokenStore final : TokenStore {
  // Writes and erases apply at once. Only reads are held back.
  std::map<std::string, std::string> items;
  // Completions of the reads, queued until release().
  std::vector<std::function<void()>> held;

  // The value is looked up when read() is called, not when it is released, so a write made after
  // the read does not change what the read delivers.
  Task<std::optional<std::string>> read(const std::string& key) override {
    TaskSource<std::optional<std::string>> answer;
    auto found = items.find(key);
    std::optional<std::string> value = found == items.end() ? std::nullopt : std::optional<std::string>(found->second);
    held.push_back([answer, value] { answer.complete(value); });
    return answer.task();
  }
  Task<Unit> write(const std::string& key, const std::string& value) override {
    items[key] = value;
    return readyTask(Unit{});
  }
  Task<Unit> erase(const std::string& key) override {
    items.erase(key);
    return readyTask(Unit{});
  }
  void release() {
    // Takes the queue out before running it, so any reads queued during release wait for the next
    // release.
    auto answers = std::exchange(held, {});
    for (auto& answer : answers) answer();
  }
};

TEST(ServiceClient, ALateTokenLoadLeavesATokenSetMeanwhile) {
  VirtualScheduler clock;
  FakeHttpTransport http;
  LateTokenStore store;
  store.items["quillon_jwt"] = "stored";

  // With nothing happening during the load, the stored token becomes the client's token.
  ServiceClient restarted(clock, http, "https://s/api", &store);
  auto loading = restarted.loadToken();
  store.release();
  EXPECT_EQ(loading.result().value(), std::optional<std::string>("stored"));
  EXPECT_EQ(restarted.token(), std::optional<std::string>("stored"));

  struct Meanwhile {
    std::function<void(ServiceClient&)> act;
    std::optional<std::string> after;
  };
  // In each case the act happens after loadToken starts and before the store answers. Both the
  // load's result and token() must reflect the act, not the stale stored value.
  const Meanwhile cases[] = {
      {[](ServiceClient& c) { (void)c.setToken("signed-in"); }, "signed-in"},
      {[](ServiceClient& c) { (void)c.clearToken(); }, std::nullopt},
      {[](ServiceClient& c) { c.useToken("in-memory"); }, "in-memory"},
  };
  for (const Meanwhile& each : cases) {
    // Reset for each case, because setToken and clearToken change the store's items.
    store.items["quillon_jwt"] = "stored";
    ServiceClient client(clock, http, "https://s/api", &store);
    auto load = client.loadToken();
    each.act(client);
    store.release();
    ASSERT_TRUE(load.done());
    EXPECT_EQ(load.result().value(), each.after);
    EXPECT_EQ(client.token(), each.after);
  }
}

}  // namespace
}  // namespace quillon
