/*
 * Drives DerivRest against a fake HTTP transport and a virtual clock, so time only moves when a
 * test advances it. Each test sets the fake's canned answer, makes a call, and then checks both
 * the parsed result and the wire form of the last recorded request. Together the tests cover the
 * token form bodies, the mapping of refusals to errors, the time limit and its cancellation,
 * account parsing, and path escaping of account ids.
 */
#include "core/broker/deriv_rest.h"

#include <gtest/gtest.h>

#include "core/util/fake_http_transport.h"

namespace quillon {
namespace {

struct Rest {
  VirtualScheduler clock;
  FakeHttpTransport http;
  DerivRest rest{clock, http,
                 DerivRestConfig{"https://oauth.test/oauth2/token", "https://api.test", "app-7",
                                 "https://quillon.test/deriv/callback"}};
  // Replaces the fake's handler, so every later request gets the same status and body until this
  // is called again.
  void answer(int status, std::string body) {
    http.answer = [status, body](const HttpRequest&) -> Result<HttpResponse> { return HttpResponse{status, body}; };
  }
};

TEST(DerivRest, TokenCallsPostTheirFormsInOrder) {
  Rest r;
  r.answer(200, R"({"access_token":"a1","refresh_token":"r1","expires_in":3600})");
  // The "&" in the code becomes %26, and the ':' and '/' of redirect_uri become %3A and %2F in the
  // form body.
  auto exchanged = r.rest.exchangeCode("c&1", "verifier-43");
  // The result is readable without advancing the clock because the canned answer completes the
  // send at once.
  ASSERT_TRUE(exchanged.result().ok());
  EXPECT_EQ(exchanged.result().value()["refresh_token"], "r1");
  const HttpRequest& sent = r.http.requests.back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://oauth.test/oauth2/token");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.body,
            "grant_type=authorization_code&client_id=app-7&code=c%261&redirect_uri=https%3A%2F%2Fquillon.test%2Fderiv%"
            "2Fcallback&code_verifier=verifier-43");
  EXPECT_FALSE(sent.hasHeader("Authorization"));

  auto refreshed = r.rest.refreshTokens("r1");
  ASSERT_TRUE(refreshed.result().ok());
  EXPECT_EQ(r.http.requests.back().body, "grant_type=refresh_token&client_id=app-7&refresh_token=r1");
}

TEST(DerivRest, RefusedAnswersBecomeBrokerApiErrors) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // Each case gives a status, a body and the message failureMessage should pick from it.
  const std::vector<Case> cases = {
      {400, R"({"error":{"message":"Code already used"}})", "Code already used"},
      {400, "<html>Bad Request</html>", "Deriv API error (400)"},
      // The OAuth form: `error` is text and gives no message of its own.
      {400, R"({"error":"invalid_grant","error_description":"Code expired"})", "Deriv API error (400)"},
      {401, R"({"message":"Token expired"})", "Token expired"},
      {403, R"({"errors":[{"status":403,"code":"AccessDenied","message":"Token of another app"}],"meta":{}})",
       "Token of another app"},
      {500, R"({"error":{"message":5},"message":["x"]})", "Deriv API error (500)"},
      {502, "", "Deriv API error (502)"},
  };
  for (const Case& c : cases) {
    Rest r;
    r.answer(c.status, c.body);
    auto failed = r.rest.refreshTokens("r");
    ASSERT_FALSE(failed.result().ok()) << c.body;
    const Error& error = failed.result().error();
    EXPECT_EQ(error.message, c.message) << c.body;
    EXPECT_EQ(error.status, c.status);
    EXPECT_EQ(error.code, std::to_string(c.status));
    // True for the 4xx cases here and false for 500 and 502.
    EXPECT_EQ(isBrokerClientError(error), c.status < 500);
  }
}

TEST(DerivRest, NothingAnsweringIsANetworkErrorOfStatusZero) {
  Rest r;
  // With no canned answer the send fails, and sendAndRead reports that as status 0 with code
  // "network_error".
  auto unreachable = r.rest.fetchAccounts("a1");
  ASSERT_FALSE(unreachable.result().ok());
  EXPECT_EQ(unreachable.result().error().message, "Could not reach Deriv");
  EXPECT_EQ(unreachable.result().error().code, "network_error");
  EXPECT_EQ(unreachable.result().error().status, 0);
  EXPECT_FALSE(isBrokerClientError(unreachable.result().error()));

  // A server that never finishes is abandoned at the time limit.
  r.http.hang = true;
  auto hanging = r.rest.exchangeCode("c", "v");
  // One millisecond short of the 30 000 ms limit the call is still pending. The final millisecond
  // ends it, and the cancel token fires exactly once.
  r.clock.advance(DerivRest::kRequestTimeoutMs - 1);
  EXPECT_FALSE(hanging.done());
  r.clock.advance(1);
  ASSERT_TRUE(hanging.done());
  EXPECT_EQ(hanging.result().error().code, "network_error");
  EXPECT_EQ(r.http.cancelled, 1);
}

TEST(DerivRest, AccountsAreReadFromDataWithTheAppAndBearerHeaders) {
  Rest r;
  // Only the first two entries count: the third has no account_id, and 7 is not an object.
  r.answer(200, R"({"data":[{"account_id":"VRTC1","account_type":"demo","currency":"USD","balance":10000},
                            {"account_id":"CR1","account_type":"real","currency":"USD","balance":"12.5"},
                            {"account_type":"real"}, 7],"meta":{}})");
  auto listed = r.rest.fetchAccounts("tok-1");
  ASSERT_TRUE(listed.result().ok());
  const auto& accounts = listed.result().value();
  ASSERT_EQ(accounts.size(), 2u);  // entries without an id are no accounts
  EXPECT_TRUE(accounts[0].demo());
  // A numeric balance and a decimal-text balance ("12.5") both read as numbers.
  EXPECT_EQ(accounts[0].balance, 10000);
  EXPECT_EQ(accounts[1].accountId, "CR1");
  EXPECT_FALSE(accounts[1].demo());
  EXPECT_EQ(accounts[1].balance, 12.5);
  const HttpRequest& sent = r.http.requests.back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.url, "https://api.test/trading/v1/options/accounts");
  EXPECT_EQ(sent.header("Deriv-App-ID"), "app-7");
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");

  // An answer without `data` is an empty list, not an error.
  r.answer(200, R"({"meta":{}})");
  auto none = r.rest.fetchAccounts("tok-1");
  ASSERT_TRUE(none.result().ok());
  EXPECT_TRUE(none.result().value().empty());
}

TEST(DerivRest, OtpAddressOfAnAccountWhoseIdStaysOnePathSegment) {
  Rest r;
  r.answer(200, R"({"data":{"url":"wss://api.test/trading/v1/options/ws/real?otp=x"},"meta":{}})");
  auto otp = r.rest.fetchOtpUrl("CR1000001", "tok");
  ASSERT_TRUE(otp.result().ok());
  EXPECT_EQ(otp.result().value(), "wss://api.test/trading/v1/options/ws/real?otp=x");
  EXPECT_EQ(r.http.requests.back().method, "POST");
  EXPECT_EQ(r.http.requests.back().url, "https://api.test/trading/v1/options/accounts/CR1000001/otp");
  EXPECT_TRUE(r.http.requests.back().body.empty());

  // Each '.', '/', '?', '=' and '#' is escaped, so the whole id stays between "accounts/" and
  // "/otp".
  auto crafted = r.rest.fetchOtpUrl("../../accounts?x=1#", "tok");
  EXPECT_TRUE(crafted.result().ok());
  EXPECT_EQ(r.http.requests.back().url,
            "https://api.test/trading/v1/options/accounts/%2E%2E%2F%2E%2E%2Faccounts%3Fx%3D1%23/otp");

  // A `data` object without `url` answers an empty optional, not an error.
  r.answer(200, R"({"data":{},"meta":{}})");
  auto without = r.rest.fetchOtpUrl("CR1", "tok");
  ASSERT_TRUE(without.result().ok());
  EXPECT_FALSE(without.result().value().has_value());
}

}  // namespace
}  // namespace quillon
