/*
 * Tests for BalanceStream, run through a fake socket factory and a virtual clock. Each test builds
 * a Stream fixture, opens a socket and starts a subscription. It then feeds replies or pushed
 * messages and moves time forward, and checks what the stream sent, what reached the balance
 * listener, and what was logged or reported. Time moves only when `clock.advance` is called, so
 * watchdog thresholds can be stepped over exactly. Message parsing is tested on its own, without a
 * socket, through `readBalanceMessage` and `applyBalanceUpdate`.
 */
#include "core/broker/balance_stream.h"

#include <gtest/gtest.h>

#include "core/broker/fake_websocket.h"

namespace quillon {
namespace {

// Members initialise in declaration order, so `stream` is built after the `clock` and `ws` it
// takes. The hooks fill `balances`, `updates`, `logs` and `telemetry`, and tests assert on these
// fields rather than on the stream's internals.
struct Stream {
  VirtualScheduler clock{1'000'000};
  FakeWebSocketFactory sockets;
  DerivWS ws{clock, sockets, {"wss://legacy/websockets/v3?app_id=1", "wss://public"}};
  Balances balances;
  int updates = 0;
  std::vector<std::string> logs;
  std::vector<std::pair<std::string, nlohmann::json>> telemetry;
  // The hooks are given in this order: balance update, telemetry event, log line. The update hook
  // counts every call, so tests can prove that an ignored answer never reached the listener.
  BalanceStream stream{clock, ws,
                       BalanceStream::Hooks{[this](const BalanceUpdate& update) {
                                              ++updates;
                                              applyBalanceUpdate(balances, update);
                                            },
                                            [this](const std::string& event, const nlohmann::json& details) {
                                              telemetry.emplace_back(event, details);
                                            },
                                            [this](const std::string& line) { logs.push_back(line); }}};

  // Connects the OTP client, accepts the newest fake socket and returns it. Pass a refresher only
  // when a test needs reconnecting to fail.
  FakeSocket& openOtp(std::optional<OtpRefresher> refresher = std::nullopt) {
    ws.connectOtp("wss://otp/CR1", std::move(refresher));
    sockets.last().accept();
    return sockets.last();
  }
  /** Answers the balance subscription with a first message in the one-login form. */
  void answerSubscription(FakeSocket& socket, const std::string& id, const std::string& login, double balance) {
    // The id given here is the subscription id that `stop` later sends in its `forget` request, as
    // the stop tests check.
    socket.reply("subscribe", {{"msg_type", "balance"},
                               {"balance", {{"balance", balance}, {"currency", "USD"}, {"loginid", login}, {"id", id}}},
                               {"subscription", {{"id", id}}}});
  }
};

// Builds a pushed stream message carrying the subscription id, the form the stream gets after its
// first answer.
nlohmann::json streamed(const std::string& id, nlohmann::json body) {
  return {{"msg_type", "balance"}, {"balance", std::move(body)}, {"subscription", {{"id", id}}}};
}

// Each block uses a fresh fixture, so `req_id` starts at 1 and the expected request text can be
// compared in full.
TEST(BalanceStream, TheRequestFollowsTheKindOfStream) {
  {
    Stream s;
    FakeSocket& socket = s.openOtp();
    s.stream.start(BalanceStreamKind::kOtp, 2);
    // The options API's balance request lists no `account`: nothing beyond these members may go.
    ASSERT_EQ(socket.rawSent.size(), 1u);
    EXPECT_EQ(socket.rawSent[0], R"({"balance":1,"subscribe":1,"req_id":1})");
    s.answerSubscription(socket, "b1", "CR1", 10);
    // The "active" line appears only once the subscription is answered, and its count is the
    // second argument of `start` (2), not anything from the message.
    EXPECT_EQ(s.logs, std::vector<std::string>{"[Quillon] balance stream active: 2 accounts"});
  }
  {
    Stream s;
    s.ws.connect();
    s.sockets.last().accept();
    // A legacy stream asks for every account at once with `account: all`. The OTP form above must
    // not carry that member.
    s.stream.start(BalanceStreamKind::kLegacy, 3);
    EXPECT_EQ(s.sockets.last().rawSent.back(), R"({"balance":1,"account":"all","subscribe":1,"req_id":1})");
  }
}

// Every case runs on a copy of `balances`, so each case starts from the same three logins.
TEST(BalanceStream, BothMessageFormsWithNumbersOrDecimalText) {
  // The third field of each entry is the demo flag. In the accounts case it follows
  // `demo_account`: 1 gives true, 0 gives false.
  Balances balances{{"CR1", {100, "USD", false}}, {"VRTC2", {10000, "USD", true}}, {"CR9", {5, "EUR", false}}};
  struct Case {
    const char* name;
    nlohmann::json message;
    std::optional<std::string> fallback;
    Balances expected;
  };
  // In the accounts case, the top-level balance 1 for CR1 is replaced by that login's entry 101.5.
  // VRTC7's text "oops" is dropped rather than added, and CR9, not listed, keeps 5 EUR.
  const std::vector<Case> cases = {
      {"one login, a number; its other fields stay",
       streamed("b", {{"balance", 250.5}, {"currency", "USD"}, {"loginid", "VRTC2"}}),
       std::nullopt,
       {{"CR1", {100, "USD", false}}, {"VRTC2", {250.5, "USD", true}}, {"CR9", {5, "EUR", false}}}},
      {"one login, decimal text",
       streamed("b", {{"balance", "99.25"}, {"currency", "USD"}, {"loginid", "CR1"}}),
       std::nullopt,
       {{"CR1", {99.25, "USD", false}}, {"VRTC2", {10000, "USD", true}}, {"CR9", {5, "EUR", false}}}},
      {"an answer naming no login goes under the fallback",
       {{"balance", {{"balance", 7}, {"currency", "USD"}}}},
       "CR9",
       {{"CR1", {100, "USD", false}}, {"VRTC2", {10000, "USD", true}}, {"CR9", {7, "USD", false}}}},
      {"the accounts map replaces listed logins and keeps the others",
       streamed("b", {{"balance", 1},
                      {"currency", "USD"},
                      {"loginid", "CR1"},
                      {"accounts",
                       {{"CR1", {{"balance", "101.5"}, {"currency", "USD"}, {"demo_account", 0}}},
                        {"VRTC2", {{"balance", 9000}, {"currency", "USD"}, {"demo_account", 1}}},
                        {"VRTC7", {{"balance", "oops"}, {"currency", "USD"}, {"demo_account", 1}}}}}}),
       std::nullopt,
       {{"CR1", {101.5, "USD", false}}, {"VRTC2", {9000, "USD", true}}, {"CR9", {5, "EUR", false}}}},
      {"a new login from the one-login form",
       streamed("b", {{"balance", 3}, {"currency", "BTC"}, {"loginid", "CR5"}}),
       std::nullopt,
       {{"CR1", {100, "USD", false}},
        {"VRTC2", {10000, "USD", true}},
        {"CR9", {5, "EUR", false}},
        {"CR5", {3, "BTC", false}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Balances copy = balances;
    // The fallback names the login only when the message names none, as in the third case, which
    // stores 7 under CR9.
    std::optional<BalanceUpdate> update = readBalanceMessage(c.message, c.fallback);
    ASSERT_TRUE(update.has_value());
    // `true` here means the map changed; the check after the loop covers the false result.
    EXPECT_TRUE(applyBalanceUpdate(copy, *update));
    EXPECT_EQ(copy, c.expected);
  }
  // Each message here is rejected: an error answer, another message type, non-decimal text, no
  // login and no fallback, and a `balance` that is a number instead of an object.
  const std::vector<nlohmann::json> ignored = {
      {{"error", {{"code", "InputValidationFailed"}, {"message", "Input validation failed: account"}}},
       {"msg_type", "balance"}},
      {{"msg_type", "tick"}, {"tick", {{"quote", 1}}}},
      streamed("b", {{"balance", "ten"}, {"loginid", "CR1"}}),
      streamed("b", {{"balance", 10}}),  // no login and no fallback
      {{"balance", 5}},
  };
  for (const auto& message : ignored) EXPECT_FALSE(readBalanceMessage(message).has_value()) << message;
  Balances same = balances;
  // CR1 already holds 100, so applying 100 reports no change, even though this update carries no
  // currency.
  EXPECT_FALSE(applyBalanceUpdate(same, *readBalanceMessage(streamed("b", {{"balance", 100}, {"loginid", "CR1"}}))));
}

// Covers the running stream's life: pushes update balances and the update time; a second `start`
// is ignored; `stop` forgets the subscription and cuts off both updates and the watchdog.
TEST(BalanceStream, StreamMessagesReachTheListenerUntilStop) {
  Stream s;
  FakeSocket& socket = s.openOtp();
  s.stream.start(BalanceStreamKind::kOtp, 1);
  s.answerSubscription(socket, "b1", "CR1", 10);
  // Moving the clock before the push proves that `lastUpdateAt` was set by the push, not by the
  // subscription answer.
  s.clock.advance(5000);
  socket.push(streamed("b1", {{"balance", "12.5"}, {"currency", "USD"}, {"loginid", "CR1"}}));
  EXPECT_EQ(s.balances.at("CR1").balance, 12.5);
  EXPECT_EQ(s.stream.lastUpdateAt(), s.clock.now());
  s.stream.start(BalanceStreamKind::kOtp, 1);  // already running: no second subscription
  EXPECT_EQ(socket.sentWith("balance").size(), 1u);

  s.stream.stop();
  ASSERT_EQ(socket.sentWith("forget").size(), 1u);
  EXPECT_EQ(socket.sentWith("forget")[0]["forget"], "b1");
  socket.push(streamed("b1", {{"balance", 1}, {"loginid", "CR1"}}));
  EXPECT_EQ(s.balances.at("CR1").balance, 12.5);
  EXPECT_FALSE(s.stream.lastUpdateAt().has_value());
  // 120 s is past the 75 s stale point seen in the watchdog test, so a watchdog still running
  // would have sent a second balance request.
  s.clock.advance(120'000);
  EXPECT_EQ(socket.sentWith("balance").size(), 1u);  // no watchdog after stop
}

// `stop` comes before the answer arrives. The late answer must produce no update and no log, but
// the subscription it opens is forgotten at once.
TEST(BalanceStream, ASubscriptionAnsweredAfterStopIsLeftAtOnce) {
  Stream s;
  FakeSocket& socket = s.openOtp();
  s.stream.start(BalanceStreamKind::kOtp, 1);
  s.stream.stop();
  s.answerSubscription(socket, "b1", "CR1", 10);
  EXPECT_EQ(s.updates, 0);
  ASSERT_EQ(socket.sentWith("forget").size(), 1u);
  EXPECT_TRUE(s.logs.empty());
}

// The stale point lies after 60 s and no later than 75 s. The refresh is a plain balance request
// without `subscribe`, and it is sent once.
TEST(BalanceStream, ASilentStreamIsRefreshedOnceWithinFifteenSeconds) {
  Stream s;
  FakeSocket& socket = s.openOtp();
  s.stream.start(BalanceStreamKind::kOtp, 2);
  s.answerSubscription(socket, "b1", "CR1", 10);
  s.logs.clear();
  s.clock.advance(60'000);
  EXPECT_EQ(socket.sentWith("balance").size(), 1u);  // 60 s is not yet stale
  s.clock.advance(15'000);
  ASSERT_EQ(socket.sentWith("balance").size(), 2u);
  nlohmann::json refresh = socket.sentWith("balance").back();
  // `req_id` is removed because its value depends on how many requests the client has already
  // sent.
  refresh.erase("req_id");
  EXPECT_EQ(refresh, nlohmann::json({{"balance", 1}}));
  // The reported age is the full 75 s since the last answer, in the log line and as `staleMs` in
  // telemetry.
  EXPECT_EQ(s.logs, std::vector<std::string>{"[Quillon] balance stream stale for 75s - forcing a refresh"});
  ASSERT_EQ(s.telemetry.size(), 1u);
  EXPECT_EQ(s.telemetry[0].first, "balance_stream_stale");
  EXPECT_EQ(s.telemetry[0].second, nlohmann::json({{"staleMs", 75'000}}));

  // The answer counts as a stream message: balances and the time move on.
  socket.reply("balance", {{"msg_type", "balance"}, {"balance", {{"balance", 42}, {"loginid", "CR1"}}}});
  EXPECT_EQ(s.balances.at("CR1").balance, 42);
  // At 45 s after the refresh answer, well under 60 s, no further refresh follows. This shows the
  // answer reset the stream's update time.
  s.clock.advance(45'000);
  EXPECT_EQ(socket.sentWith("balance").size(), 2u);
}

// The refresher returns a network error, so the dropped socket is never replaced.
TEST(BalanceStream, NoRefreshWhileDisconnectedAndTheResubscriptionCountsAsAnUpdate) {
  Stream s;
  FakeSocket& socket = s.openOtp([]() -> Task<std::string> { co_return Error::make("Network", "offline"); });
  s.stream.start(BalanceStreamKind::kOtp, 1);
  s.answerSubscription(socket, "b1", "CR1", 10);
  s.logs.clear();
  socket.drop();  // the refresher fails: the client stays disconnected
  // While the client is disconnected, the watchdog sends nothing, logs nothing and reports
  // nothing, even past the stale point. The socket count of 1 shows no reconnect was tried.
  s.clock.advance(120'000);
  EXPECT_EQ(s.ws.status(), "disconnected");
  EXPECT_EQ(s.sockets.sockets.size(), 1u);
  EXPECT_TRUE(s.logs.empty());
  EXPECT_TRUE(s.telemetry.empty());

  // Connected again (as a restore does): the broker client re-establishes the stream and
  // its first answer is fresh, so the watchdog has nothing to repair.
  FakeSocket& next = s.openOtp();
  // The new socket gets one balance request without `start` being called again.
  ASSERT_EQ(next.sentWith("balance").size(), 1u);
  s.answerSubscription(next, "b2", "CR1", 11);
  EXPECT_EQ(s.balances.at("CR1").balance, 11);
  // The resubscription answer counts as the last update, so 60 s later there is still nothing to
  // refresh.
  s.clock.advance(60'000);
  EXPECT_TRUE(s.logs.empty());
  EXPECT_EQ(next.sentWith("balance").size(), 1u);
}

TEST(BalanceStream, ASubscriptionThatFailedIsAskedForAgainOnceStale) {
  Stream s;
  // `start` with no socket makes the subscription fail right away. The stream is still counted as
  // running, so the watchdog keeps watching it.
  s.stream.start(BalanceStreamKind::kOtp, 1);  // no socket yet: the subscription fails at once
  FakeSocket& socket = s.openOtp();
  s.clock.advance(75'000);
  // The single log line is the stale notice. The "active" line comes only after the answer below.
  EXPECT_EQ(s.logs.size(), 1u);
  // One explicit request and one new subscription.
  ASSERT_EQ(socket.sentWith("balance").size(), 2u);
  // Only one of the two balance requests carries `subscribe`; the failed `start` sent nothing on
  // this socket.
  EXPECT_EQ(socket.sentWith("subscribe").size(), 1u);
  s.answerSubscription(socket, "b1", "CR1", 10);
  EXPECT_EQ(s.logs.back(), "[Quillon] balance stream active: 1 accounts");
  socket.push(streamed("b1", {{"balance", 20}, {"loginid", "CR1"}}));
  EXPECT_EQ(s.balances.at("CR1").balance, 20);
}

// `refreshBalance` stores the answer under the login the answer names, using its argument only
// when the answer names none. An error answer yields no update, so only two of the three refreshes
// reach the listener.
TEST(BalanceStream, RefreshBalanceStoresTheAnswerUnderTheLoginItNames) {
  Stream s;
  FakeSocket& socket = s.openOtp();
  s.stream.refreshBalance("CR1");
  EXPECT_EQ(socket.rawSent.back(), R"({"balance":1,"req_id":1})");
  // The stream has moved to the demo account meanwhile: its answer names that login.
  socket.reply("balance", {{"balance", {{"balance", 9999}, {"currency", "USD"}, {"loginid", "VRTC2"}}}});
  EXPECT_EQ(s.balances.count("CR1"), 0u);
  EXPECT_EQ(s.balances.at("VRTC2").balance, 9999);

  s.stream.refreshBalance("CR1");
  socket.reply("balance", {{"balance", {{"balance", 5}, {"currency", "USD"}}}});
  EXPECT_EQ(s.balances.at("CR1").balance, 5);

  s.stream.refreshBalance("CR1");
  socket.reply("balance", {{"error", {{"code", "RateLimit"}, {"message", "Too many"}}}});
  EXPECT_EQ(s.updates, 2);
}

}  // namespace
}  // namespace quillon
