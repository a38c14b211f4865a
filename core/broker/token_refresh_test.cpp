/*
 * Checks withTokenRefresh, which runs an operation with a token set's access token and, on a 401,
 * asks the token endpoint for a new one once and retries. The Refresh fixture joins a
 * VirtualScheduler, a held HTTP transport and DerivRest to a TokenRefresh whose save callback
 * records what it is given. Neither the operation's calls nor the HTTP requests finish by
 * themselves: each test completes them in its own order, so it can decide every outcome and when
 * it happens. The test then reads the outcome from the returned task.
 */
#include "core/broker/token_refresh.h"

#include <gtest/gtest.h>

#include <deque>

namespace quillon {
namespace {

// Builds an Error that carries an HTTP status, so that a 401 can be told apart from other
// refusals; code 0 stands for a failure with no status.
Error status(int code) {
  Error error = Error::make(std::to_string(code), "refused");
  error.status = code;
  return error;
}

// A token endpoint whose answers the test gives when it wants.
class HeldHttp final : public HttpTransport {
 public:
  // Every request sent, in order, so the tests can count the refreshes and read their form bodies.
  std::vector<HttpRequest> requests;
  // One pending response per request, oldest first; answer() settles the oldest.
  std::deque<TaskSource<HttpResponse>> open;
  Task<HttpResponse> send(HttpRequest request, std::shared_ptr<HttpCancel>) override {
    requests.push_back(std::move(request));
    open.emplace_back();
    return open.back().task();
  }
  void answer(int code, const std::string& body) {
    // The source is popped before it is completed, so any continuation that sends again during
    // completion finds the queue without it.
    TaskSource<HttpResponse> next = open.front();
    open.pop_front();
    next.complete(HttpResponse{code, body});
  }
};

struct Refresh {
  VirtualScheduler clock;
  HeldHttp http;
  // The client id "app" is what appears as client_id in the refresh body checked below.
  DerivRest rest{clock, http, DerivRestConfig{"https://oauth.test/oauth2/token", "https://api.test", "app", "r"}};
  std::vector<std::pair<std::string, nlohmann::json>> saved;
  bool failSave = false;
  // Records every (user, set) it is asked to save; with failSave it answers an error, which the
  // overlap test shows does not fail the run.
  TokenRefresh refresh{rest, [this](const std::string& user, const nlohmann::json& set) {
                         saved.emplace_back(user, set);
                         return failSave ? readyTask<Unit>(Error::make("", "keyring locked")) : readyTask(Unit{});
                       }};
  // The operation: its calls wait until the test answers them, by access token.
  std::vector<std::pair<std::string, TaskSource<std::string>>> calls;
  // Records which access token each attempt used and leaves that attempt pending until the test
  // completes calls[i].
  TokenRefresh::Operation<std::string> op = [this](const std::string& access) {
    calls.emplace_back(access, TaskSource<std::string>());
    return calls.back().second.task();
  };
  // The scope member is never in a refresh answer, so finding it in a merged set shows that the
  // merge kept it.
  const nlohmann::json set = {{"access_token", "a1"}, {"refresh_token", "r1"}, {"scope", "trade"}};
};

// Only a 401 on a set that has a refresh token starts a refresh; a success keeps the set unchanged
// and every other status is handed back as it is.
TEST(TokenRefresh, SuccessAndForeignFailuresPassStraightThrough) {
  Refresh f;
  auto done = f.refresh.withTokenRefresh<std::string>(f.set, "7", f.op);
  f.calls[0].second.complete(std::string("accounts"));
  ASSERT_TRUE(done.result().ok());
  EXPECT_EQ(done.result().value().value, "accounts");
  EXPECT_EQ(done.result().value().tokenSet, f.set);

  for (int code : {400, 403, 0}) {
    auto refused = f.refresh.withTokenRefresh<std::string>(f.set, "7", f.op);
    f.calls.back().second.complete(status(code));
    ASSERT_FALSE(refused.result().ok());
    EXPECT_EQ(refused.result().error().status, code);
  }
  // A 401 on a set without a refresh token fails at once.
  auto bare = f.refresh.withTokenRefresh<std::string>({{"access_token", "a1"}}, "7", f.op);
  f.calls.back().second.complete(status(401));
  EXPECT_EQ(bare.result().error().status, 401);
  EXPECT_TRUE(f.http.requests.empty());
  // One success, three refusals and one bare 401 make five calls: none of them was retried.
  EXPECT_EQ(f.calls.size(), 5u);
}

// The refresh body is a form with grant_type, the configured client_id and the set's refresh token
// r1.
TEST(TokenRefresh, A401RefreshesOnceMergesSavesAndRetriesWithTheNewAccessToken) {
  Refresh f;
  auto done = f.refresh.withTokenRefresh<std::string>(f.set, "7", f.op);
  f.calls[0].second.complete(status(401));
  ASSERT_EQ(f.http.requests.size(), 1u);
  EXPECT_EQ(f.http.requests[0].body, "grant_type=refresh_token&client_id=app&refresh_token=r1");
  f.http.answer(200, R"({"access_token":"a2","refresh_token":"r2","expires_in":3600})");
  ASSERT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(f.calls[1].first, "a2");
  f.calls[1].second.complete(std::string("ok"));

  // The answer's members replace the old ones (a2, r2), members the answer lacks are kept (scope),
  // and new ones are added (expires_in).
  const nlohmann::json merged = {
      {"access_token", "a2"}, {"refresh_token", "r2"}, {"scope", "trade"}, {"expires_in", 3600}};
  ASSERT_TRUE(done.result().ok());
  EXPECT_EQ(done.result().value().tokenSet, merged);
  ASSERT_EQ(f.saved.size(), 1u);
  EXPECT_EQ(f.saved[0], (std::pair<std::string, nlohmann::json>{"7", merged}));
}

// A 401 on the retry ends the run with no second refresh, and a refused refresh ends it with the
// endpoint's status, with no retry and nothing saved.
TEST(TokenRefresh, ASecondFailureOrAFailedRefreshIsPassedOn) {
  Refresh f;
  auto again = f.refresh.withTokenRefresh<std::string>(f.set, "7", f.op);
  f.calls[0].second.complete(status(401));
  f.http.answer(200, R"({"access_token":"a2"})");
  f.calls[1].second.complete(status(401));
  EXPECT_EQ(again.result().error().status, 401);
  EXPECT_EQ(f.calls.size(), 2u);  // retried exactly once

  Refresh g;
  auto refused = g.refresh.withTokenRefresh<std::string>(g.set, "7", g.op);
  g.calls[0].second.complete(status(401));
  g.http.answer(400, R"({"error":"invalid_grant","error_description":"revoked"})");
  EXPECT_EQ(refused.result().error().status, 400);
  EXPECT_EQ(g.calls.size(), 1u);
  EXPECT_TRUE(g.saved.empty());
}

// Calls for one user and one refresh token share a single request, both when their 401 arrives
// while it is in flight and when it arrives after it finished. The late call still carried a1, so
// it takes the finished result: one request, three originals plus three retries, which makes six
// calls.
TEST(TokenRefresh, OverlappingCallsOnOneRefreshTokenShareOneRefresh) {
  Refresh f;
  f.failSave = true;  // the merged set still serves the run
  auto first = f.refresh.withTokenRefresh<std::string>(f.set, "7", f.op);
  auto second = f.refresh.withTokenRefresh<std::string>(f.set, "7", f.op);
  auto late = f.refresh.withTokenRefresh<std::string>(f.set, "7", f.op);
  f.calls[0].second.complete(status(401));
  f.calls[1].second.complete(status(401));  // while the refresh is under way
  ASSERT_EQ(f.http.requests.size(), 1u);
  f.http.answer(200, R"({"access_token":"a2","refresh_token":"r2"})");
  f.calls[2].second.complete(status(401));  // after it finished
  EXPECT_EQ(f.http.requests.size(), 1u);
  ASSERT_EQ(f.calls.size(), 6u);
  for (size_t i = 3; i < 6; ++i) {
    EXPECT_EQ(f.calls[i].first, "a2");
    f.calls[i].second.complete(std::string("ok"));
  }
  for (auto* task : {&first, &second, &late}) {
    ASSERT_TRUE(task->result().ok());
    EXPECT_EQ(task->result().value().tokenSet["refresh_token"], "r2");
  }

  // Another user's 401 on a token of the same text is theirs to refresh; after forget, so is this one's.
  auto other = f.refresh.withTokenRefresh<std::string>(f.set, "8", f.op);
  f.calls.back().second.complete(status(401));
  EXPECT_EQ(f.http.requests.size(), 2u);
  f.refresh.forget();
  auto forgotten = f.refresh.withTokenRefresh<std::string>(f.set, "7", f.op);
  f.calls.back().second.complete(status(401));
  EXPECT_EQ(f.http.requests.size(), 3u);
  // The answers settle the requests in the order they were sent: first the one for user 8, then
  // the one after forget().
  f.http.answer(400, "{}");
  f.http.answer(400, "{}");
  EXPECT_EQ(other.result().error().status, 400);
  EXPECT_EQ(forgotten.result().error().status, 400);
}

// When the answer has no refresh_token, the merged set keeps r1. A later 401 on that set, whose
// access token a2 came from the last refresh, sends a new request instead of reusing that result.
TEST(TokenRefresh, AKeptRefreshTokenRefreshesAgainOnceItsNewAccessTokenExpires) {
  Refresh f;
  auto first = f.refresh.withTokenRefresh<std::string>(f.set, "7", f.op);
  f.calls[0].second.complete(status(401));
  f.http.answer(200, R"({"access_token":"a2"})");  // no rotation: r1 stays
  f.calls[1].second.complete(std::string("ok"));
  ASSERT_TRUE(first.result().ok());
  const nlohmann::json refreshed = first.result().value().tokenSet;
  EXPECT_EQ(refreshed["refresh_token"], "r1");

  auto later = f.refresh.withTokenRefresh<std::string>(refreshed, "7", f.op);
  f.calls[2].second.complete(status(401));
  ASSERT_EQ(f.http.requests.size(), 2u);
  f.http.answer(200, R"({"access_token":"a3"})");
  ASSERT_EQ(f.calls.size(), 4u);
  EXPECT_EQ(f.calls[3].first, "a3");
  f.calls[3].second.complete(std::string("ok"));
  EXPECT_EQ(later.result().value().tokenSet["access_token"], "a3");
}

// The returned task outlives its TokenRefresh: once the refresher is gone, the 401 ends the task
// with that error and nothing is sent.
TEST(TokenRefresh, ACallOutlivingTheRefresherEndsWithoutRefreshing) {
  Refresh f;
  auto refresher = std::make_unique<TokenRefresh>(
      f.rest, [](const std::string&, const nlohmann::json&) { return readyTask(Unit{}); });
  auto done = refresher->withTokenRefresh<std::string>(f.set, "7", f.op);
  refresher.reset();
  f.calls[0].second.complete(status(401));
  EXPECT_EQ(done.result().error().status, 401);
  EXPECT_TRUE(f.http.requests.empty());
}

}  // namespace
}  // namespace quillon
