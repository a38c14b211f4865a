#include "core/broker/deriv_ws.h"

#include <gtest/gtest.h>

#include "core/broker/fake_websocket.h"

namespace quillon {
namespace {

struct Client {
  VirtualScheduler clock{0};
  FakeWebSocketFactory sockets;
  DerivWS ws{clock, sockets, {"wss://legacy/websockets/v3?app_id=1", "wss://options/trading/v1/options/ws/public"}};
  std::vector<std::string> statuses;
  Unsubscribe offStatus = ws.onStatus([this](const std::string& s) { statuses.push_back(s); });
};

Request ticks(const std::string& symbol) {
  Request r;
  r["ticks"] = symbol;
  return r;
}

nlohmann::json tickMessage(const std::string& id, double quote, int64_t reqId) {
  return {{"msg_type", "tick"},
          {"tick", {{"quote", quote}, {"epoch", 1}}},
          {"subscription", {{"id", id}}},
          {"req_id", reqId}};
}

TEST(DerivWS, RequestsBeforeConnectFailWithoutUsingAnId) {
  Client c;
  EXPECT_EQ(c.statuses, std::vector<std::string>{"disconnected"});
  auto answer = c.ws.send(ticks("R_100"));
  ASSERT_TRUE(answer.done());
  EXPECT_EQ(answer.result().error().code, "NotConnected");
  EXPECT_EQ(answer.result().error().message, "Not connected to Deriv");
  EXPECT_EQ(c.ws.nextRequestId(), 1);
  auto sub = c.ws.subscribe(ticks("R_100"), [](const nlohmann::json&) {});
  EXPECT_EQ(sub.result().error().code, "NotConnected");
}

TEST(DerivWS, ARequestWhileConnectingGoesOutOnOpenOrFailsIfTheSocketCloses) {
  Client c;
  c.ws.connectPublic();
  auto answer = c.ws.send(ticks("BOOM500"));
  EXPECT_TRUE(c.sockets.last().sent.empty());
  c.sockets.last().accept();
  ASSERT_EQ(c.sockets.last().sent.size(), 1u);
  EXPECT_EQ(c.sockets.last().rawSent[0], R"({"ticks":"BOOM500","req_id":1})");
  c.sockets.last().reply("ticks", {{"tick", {{"quote", 1}}}});
  ASSERT_TRUE(answer.done());
  EXPECT_EQ(answer.result().value()["tick"]["quote"], 1);

  c.sockets.last().drop();
  c.clock.advance(1000);  // reconnecting
  auto waiting = c.ws.send(ticks("BOOM500"));
  c.sockets.last().drop();
  ASSERT_TRUE(waiting.done());
  EXPECT_EQ(waiting.result().error().message, "Connection closed before it opened");
  EXPECT_EQ(c.statuses, (std::vector<std::string>{"disconnected", "connecting", "connected", "disconnected",
                                                  "connecting", "disconnected"}));
}

TEST(DerivWS, BrokerErrorsPassUnchangedAndOnlyFailTheirRequest) {
  Client c;
  c.ws.connectPublic();
  c.sockets.last().accept();
  auto answer = c.ws.send(ticks("NOPE"));
  c.sockets.last().reply("ticks", {{"error", {{"code", "InvalidSymbol"}, {"message", "Symbol NOPE invalid"}}}});
  EXPECT_EQ(answer.result().error().code, "InvalidSymbol");
  EXPECT_EQ(answer.result().error().message, "Symbol NOPE invalid");
  EXPECT_EQ(c.ws.status(), "connected");
  c.sockets.last().pushText("not json");                   // ignored
  c.sockets.last().push(tickMessage("unknown-id", 5, 0));  // no such subscription: dropped
}

TEST(DerivWS, OneBrokerSubscriptionPerKeyWithReplayAndOneForget) {
  Client c;
  c.ws.connectPublic();
  FakeSocket& socket = c.sockets.last();
  socket.accept();
  std::vector<nlohmann::json> a, b, late;
  Request first;
  first["ticks_history"] = "BOOM500";
  first["style"] = "candles";
  Request sameReordered;
  sameReordered["style"] = "candles";
  sameReordered["ticks_history"] = "BOOM500";
  auto subA = c.ws.subscribe(first, [&](const nlohmann::json& m) { a.push_back(m); });
  auto subB = c.ws.subscribe(sameReordered, [&](const nlohmann::json& m) { b.push_back(m); });
  ASSERT_EQ(socket.sentWith("ticks_history").size(), 1u);
  EXPECT_EQ(socket.rawSent[0], R"({"ticks_history":"BOOM500","style":"candles","subscribe":1,"req_id":1})");
  socket.reply("ticks_history", {{"candles", {1, 2}}, {"subscription", {{"id", "s1"}}}});
  ASSERT_TRUE(subA.done() && subB.done());
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);

  socket.push({{"ohlc", {{"close", 1}}}, {"subscription", {{"id", "s1"}}}, {"req_id", 1}});  // echoes the req_id
  socket.push({{"ohlc", {{"close", 2}}}, {"subscription", {{"id", "s1"}}}, {"req_id", 1}});
  EXPECT_EQ(a.size(), 3u);
  auto subLate = c.ws.subscribe(first, [&](const nlohmann::json& m) { late.push_back(m); });
  ASSERT_EQ(late.size(), 2u);  // the first response, then the latest update only
  EXPECT_TRUE(late[0].contains("candles"));
  EXPECT_EQ(late[1]["ohlc"]["close"], 2);

  subA.result().value()();
  subLate.result().value()();
  EXPECT_TRUE(socket.sentWith("forget").empty());
  subB.result().value()();
  subB.result().value()();
  ASSERT_EQ(socket.sentWith("forget").size(), 1u);
  EXPECT_EQ(socket.sentWith("forget")[0]["forget"], "s1");
}

TEST(DerivWS, AlreadySubscribedIsRetriedOnceAfter300ms) {
  Client c;
  c.ws.connectPublic();
  FakeSocket& socket = c.sockets.last();
  socket.accept();
  auto sub = c.ws.subscribe(ticks("BOOM500"), [](const nlohmann::json&) {});
  socket.reply("ticks", {{"error", {{"code", "AlreadySubscribed"}, {"message", "You are already subscribed"}}}});
  c.clock.advance(299);
  EXPECT_EQ(socket.sentWith("ticks").size(), 1u);
  c.clock.advance(1);
  ASSERT_EQ(socket.sentWith("ticks").size(), 2u);
  socket.reply("ticks", {{"tick", {{"quote", 1}}}, {"subscription", {{"id", "s9"}}}});
  ASSERT_TRUE(sub.done() && sub.result().ok());

  auto conflict = c.ws.subscribe(ticks("CRASH500"), [](const nlohmann::json&) {});
  socket.reply("ticks", {{"error", {{"code", "AlreadySubscribed"}, {"message", "You are already subscribed"}}}});
  c.clock.advance(300);
  socket.reply("ticks", {{"error", {{"code", "AlreadySubscribed"}, {"message", "You are already subscribed"}}}});
  ASSERT_TRUE(conflict.done());
  EXPECT_EQ(conflict.result().error().code, "SubscriptionConflict");
  EXPECT_EQ(conflict.result().error().message, "Could not establish subscription: You are already subscribed");
}

TEST(DerivWS, BackOffDoublesToFifteenSecondsAndStartsOverAfterAnOpen) {
  Client c;
  c.ws.connectPublic();
  std::vector<int64_t> attempts;
  for (int i = 0; i < 6; ++i) {
    const size_t before = c.sockets.sockets.size();
    const int64_t closedAt = c.clock.now();
    c.sockets.last().drop();
    while (c.sockets.sockets.size() == before) c.clock.advance(1);
    attempts.push_back(c.clock.now() - closedAt);
  }
  EXPECT_EQ(attempts, (std::vector<int64_t>{1000, 2000, 4000, 8000, 15000, 15000}));
  c.sockets.last().accept();
  const size_t before = c.sockets.sockets.size();
  c.sockets.last().drop();
  c.clock.advance(999);
  EXPECT_EQ(c.sockets.sockets.size(), before);
  c.clock.advance(1);
  EXPECT_EQ(c.sockets.sockets.size(), before + 1);
}

TEST(DerivWS, ReconnectionReestablishesEachSubscriptionOnceAndOldHandlesStillLeave) {
  Client c;
  c.ws.connectPublic();
  c.sockets.last().accept();
  std::vector<nlohmann::json> one, two;
  auto h1 = c.ws.subscribe(ticks("BOOM500"), [&](const nlohmann::json& m) { one.push_back(m); });
  auto h2 = c.ws.subscribe(ticks("BOOM500"), [&](const nlohmann::json& m) { two.push_back(m); });
  c.sockets.last().reply("ticks", tickMessage("old", 1, 0));
  ASSERT_TRUE(h1.done() && h2.done());

  c.sockets.last().drop();
  c.clock.advance(1000);
  FakeSocket& fresh = c.sockets.last();
  fresh.accept();
  ASSERT_EQ(fresh.sentWith("ticks").size(), 1u);  // once, for both callbacks
  fresh.reply("ticks", tickMessage("new", 2, 0));
  EXPECT_EQ(one.back()["tick"]["quote"], 2);
  EXPECT_EQ(two.back()["tick"]["quote"], 2);

  h1.result().value()();
  fresh.push(tickMessage("new", 3, 0));
  EXPECT_EQ(one.back()["tick"]["quote"], 2);  // the old handle ended delivery
  EXPECT_EQ(two.back()["tick"]["quote"], 3);
  h2.result().value()();
  ASSERT_EQ(fresh.sentWith("forget").size(), 1u);
  EXPECT_EQ(fresh.sentWith("forget")[0]["forget"], "new");
}

TEST(DerivWS, AReplacedSocketFailsItsRequestsAndKeepsOnePingTimer) {
  Client c;
  c.ws.connectOtp("wss://otp/1");
  c.sockets.last().accept();
  auto pendingOnOld = c.ws.send(ticks("BOOM500"));
  std::vector<nlohmann::json> stream;
  auto sub = c.ws.subscribe(ticks("CRASH500"), [&](const nlohmann::json& m) { stream.push_back(m); });
  c.sockets.last().reply("ticks", tickMessage("a", 1, 0));

  c.ws.connectOtp("wss://otp/2");
  ASSERT_TRUE(pendingOnOld.done());
  EXPECT_EQ(pendingOnOld.result().error().message, "Connection lost");
  FakeSocket& second = c.sockets.last();
  EXPECT_EQ(second.url, "wss://otp/2");
  second.accept();
  EXPECT_EQ(second.sentWith("ticks").size(), 1u);  // the subscription moved over
  second.reply("ticks", tickMessage("b", 2, 0));
  EXPECT_EQ(stream.back()["tick"]["quote"], 2);
  c.clock.advance(30'000);
  EXPECT_EQ(second.sentWith("ping").size(), 1u);
  EXPECT_TRUE(c.sockets.sockets[0]->sentWith("ping").empty());
  c.clock.advance(30'000);
  EXPECT_EQ(second.sentWith("ping").size(), 2u);
}

TEST(DerivWS, OtpStreamsRenewTheirUrlAndLogoutEndsThem) {
  Client c;
  int refreshed = 0;
  c.ws.connectOtp("wss://otp/1", OtpRefresher([&]() -> Task<std::string> {
                    return readyTask<std::string>("wss://otp/" + std::to_string(2 + refreshed++));
                  }));
  c.sockets.last().accept();
  c.sockets.last().drop();
  c.clock.advance(1000);
  EXPECT_EQ(c.sockets.last().url, "wss://otp/2");
  c.sockets.last().accept();
  c.ws.logout();
  c.clock.advance(60'000);
  EXPECT_EQ(c.ws.status(), "disconnected");
  EXPECT_EQ(c.sockets.sockets.size(), 2u);
}

TEST(DerivWS, LogoutOnThePublicStreamReconnectsWithNoSubscriptions) {
  Client c;
  c.ws.connectPublic();
  c.sockets.last().accept();
  auto sub = c.ws.subscribe(ticks("BOOM500"), [](const nlohmann::json&) {});
  c.sockets.last().reply("ticks", tickMessage("x", 1, 0));
  c.ws.logout();
  EXPECT_EQ(c.sockets.sockets[0]->sentWith("forget").size(), 1u);
  c.clock.advance(1000);
  ASSERT_EQ(c.sockets.sockets.size(), 2u);
  c.sockets.last().accept();
  EXPECT_TRUE(c.sockets.last().sent.empty());
}

TEST(DerivWS, LegacyConnectAuthorisesAgainBeforeReestablishing) {
  Client c;
  c.ws.connect();
  c.sockets.last().accept();
  auto authorised = c.ws.authorize("token-1");
  c.sockets.last().reply("authorize", {{"authorize", {{"loginid", "CR1"}}}});
  EXPECT_EQ(authorised.result().value()["loginid"], "CR1");
  auto sub = c.ws.subscribe(ticks("BOOM500"), [](const nlohmann::json&) {});
  c.sockets.last().reply("ticks", tickMessage("x", 1, 0));
  c.ws.connect();  // already open: nothing
  EXPECT_EQ(c.sockets.sockets.size(), 1u);
  c.sockets.last().drop();
  c.clock.advance(1000);
  FakeSocket& again = c.sockets.last();
  again.accept();
  ASSERT_EQ(again.sent.size(), 1u);
  EXPECT_EQ(again.sent[0]["authorize"], "token-1");
  again.reply("authorize", {{"authorize", {{"loginid", "CR1"}}}});
  EXPECT_EQ(again.sentWith("ticks").size(), 1u);
}

TEST(DerivWS, RequestKeysIgnoreMemberOrder) {
  Request a;
  a["b"] = 1;
  a["a"] = "x";
  Request b;
  b["a"] = "x";
  b["b"] = 1;
  EXPECT_EQ(DerivWS::requestKey(a), DerivWS::requestKey(b));
  EXPECT_EQ(DerivWS::requestKey(a), R"({"a":"x","b":1})");
}

}  // namespace
}  // namespace quillon
