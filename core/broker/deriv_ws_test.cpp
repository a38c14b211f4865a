/*
 * Unit tests for DerivWS that run on a virtual clock and in-memory sockets, so every reconnect
 * delay, retry and ping can be stepped exactly. Each test builds a Client and drives the far side
 * with accept, reply, push and drop. It then checks the frames the client sent, what its returned
 * tasks resolved to and which statuses it reported. The helpers ticks and tickMessage build a
 * request and a streaming frame. Streams and subscribeCounts set up four re-established stream
 * kinds and count the subscribe frames a socket received.
 */
#include "core/broker/deriv_ws.h"

#include <gtest/gtest.h>

#include <map>

#include "core/broker/fake_websocket.h"

namespace quillon {
namespace {

// Members are built in declaration order, so clock and sockets exist before ws takes them.
// statuses exists before offStatus registers a listener that fires at once with the initial
// status, as the first test expects.
struct Client {
  VirtualScheduler clock{0};
  FakeWebSocketFactory sockets;
  DerivWS ws{clock, sockets, {"wss://legacy/websockets/v3?app_id=1", "wss://options/trading/v1/options/ws/public"}};
  std::vector<std::string> statuses;
  Unsubscribe offStatus = ws.onStatus([this](const std::string& s) { statuses.push_back(s); });
};

// Only the ticks member is set; the client adds subscribe and req_id itself, after the existing
// members, as the raw frames checked below show.
Request ticks(const std::string& symbol) {
  Request r;
  r["ticks"] = symbol;
  return r;
}

// reqId is kept only when the frame is sent with push; reply() overwrites req_id with the one from
// the last matching sent frame.
nlohmann::json tickMessage(const std::string& id, double quote, int64_t reqId) {
  return {{"msg_type", "tick"},
          {"tick", {{"quote", quote}, {"epoch", 1}}},
          {"subscription", {{"id", id}}},
          {"req_id", reqId}};
}

// Before any connect, send and subscribe resolve at once with NotConnected, and no request id is
// consumed.
TEST(DerivWS, RequestsBeforeConnectFailWithoutUsingAnId) {
  Client c;
  EXPECT_EQ(c.statuses, std::vector<std::string>{"disconnected"});
  auto answer = c.ws.send(ticks("R_100"));
  ASSERT_TRUE(answer.done());
  EXPECT_EQ(answer.result().error().code, "NotConnected");
  EXPECT_EQ(answer.result().error().message, "Not connected to Deriv");
  // The counter stays at 1, so the first real request still goes out as req_id 1.
  EXPECT_EQ(c.ws.nextRequestId(), 1);
  auto sub = c.ws.subscribe(ticks("R_100"), [](const nlohmann::json&) {});
  EXPECT_EQ(sub.result().error().code, "NotConnected");
}

TEST(DerivWS, ARequestWhileConnectingGoesOutOnOpenOrFailsIfTheSocketCloses) {
  Client c;
  c.ws.connectPublic();
  auto answer = c.ws.send(ticks("BOOM500"));
  // While the socket is still connecting, the request is held rather than written.
  EXPECT_TRUE(c.sockets.last().sent.empty());
  c.sockets.last().accept();
  ASSERT_EQ(c.sockets.last().sent.size(), 1u);
  // req_id is appended after the caller's members, which keep their order.
  EXPECT_EQ(c.sockets.last().rawSent[0], R"({"ticks":"BOOM500","req_id":1})");
  c.sockets.last().reply("ticks", {{"tick", {{"quote", 1}}}});
  ASSERT_TRUE(answer.done());
  EXPECT_EQ(answer.result().value()["tick"]["quote"], 1);

  c.sockets.last().drop();
  // 1000 ms is the first back-off step (see the back-off test), so a new socket exists after this
  // advance.
  c.clock.advance(1000);  // reconnecting
  auto waiting = c.ws.send(ticks("BOOM500"));
  // Closing before open fails the queued request instead of carrying it to the next attempt.
  c.sockets.last().drop();
  ASSERT_TRUE(waiting.done());
  EXPECT_EQ(waiting.result().error().message, "Connection closed before it opened");
  // The second attempt never opened, so it goes straight from connecting to disconnected.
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
  // A frame that is not JSON, or an update for an unknown subscription id, must leave the
  // connection up.
  c.sockets.last().pushText("not json");                   // ignored
  c.sockets.last().push(tickMessage("unknown-id", 5, 0));  // no such subscription: dropped
}

// requestKey ignores member order, so both calls share one broker subscription and the second
// caller gets the first response replayed.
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
  // subscribe:1 goes between the request's members and req_id.
  EXPECT_EQ(socket.rawSent[0], R"({"ticks_history":"BOOM500","style":"candles","subscribe":1,"req_id":1})");
  socket.reply("ticks_history", {{"candles", {1, 2}}, {"subscription", {{"id", "s1"}}}});
  ASSERT_TRUE(subA.done() && subB.done());
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);

  // Updates echo the original req_id, so they must be routed by subscription id and not taken as a
  // second reply; a ends at 1 response plus 2 updates = 3.
  socket.push({{"ohlc", {{"close", 1}}}, {"subscription", {{"id", "s1"}}}, {"req_id", 1}});  // echoes the req_id
  socket.push({{"ohlc", {{"close", 2}}}, {"subscription", {{"id", "s1"}}}, {"req_id", 1}});
  EXPECT_EQ(a.size(), 3u);
  // A late subscriber gets the cached first response and then only the latest update, so 2
  // messages and not 3.
  auto subLate = c.ws.subscribe(first, [&](const nlohmann::json& m) { late.push_back(m); });
  ASSERT_EQ(late.size(), 2u);  // the first response, then the latest update only
  EXPECT_TRUE(late[0].contains("candles"));
  EXPECT_EQ(late[1]["ohlc"]["close"], 2);

  // Three handles share key s1. After A and late leave, one remains, so no forget is sent. Calling
  // B twice still sends a single forget.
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
  // At 299 ms the retry is not yet due; the single extra ticks frame appears at exactly 300 ms.
  c.clock.advance(299);
  EXPECT_EQ(socket.sentWith("ticks").size(), 1u);
  c.clock.advance(1);
  ASSERT_EQ(socket.sentWith("ticks").size(), 2u);
  socket.reply("ticks", {{"tick", {{"quote", 1}}}, {"subscription", {{"id", "s9"}}}});
  ASSERT_TRUE(sub.done() && sub.result().ok());

  auto conflict = c.ws.subscribe(ticks("CRASH500"), [](const nlohmann::json&) {});
  socket.reply("ticks", {{"error", {{"code", "AlreadySubscribed"}, {"message", "You are already subscribed"}}}});
  // The retry also gets AlreadySubscribed, and a second retry is not made: the caller gets
  // SubscriptionConflict with the broker message prefixed.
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
  // Each pass drops a socket that never opened, then steps 1 ms at a time until the next socket
  // appears, measuring the delay.
  for (int i = 0; i < 6; ++i) {
    const size_t before = c.sockets.sockets.size();
    const int64_t closedAt = c.clock.now();
    c.sockets.last().drop();
    while (c.sockets.sockets.size() == before) c.clock.advance(1);
    attempts.push_back(c.clock.now() - closedAt);
  }
  // The delays double from 1000 ms; the step that would be 16000 ms is held at 15000 ms, and so is
  // the one after.
  EXPECT_EQ(attempts, (std::vector<int64_t>{1000, 2000, 4000, 8000, 15000, 15000}));
  // An open resets the back-off, so the next drop waits 1000 ms again: nothing at 999 ms, a socket
  // at 1000 ms.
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
  // The one reply resolves both h1 and h2, since they share the key.
  c.sockets.last().reply("ticks", tickMessage("old", 1, 0));
  ASSERT_TRUE(h1.done() && h2.done());

  c.sockets.last().drop();
  c.clock.advance(1000);
  FakeSocket& fresh = c.sockets.last();
  fresh.accept();
  // On reopen, a key with two callbacks is re-subscribed with a single frame.
  ASSERT_EQ(fresh.sentWith("ticks").size(), 1u);  // once, for both callbacks
  fresh.reply("ticks", tickMessage("new", 2, 0));
  EXPECT_EQ(one.back()["tick"]["quote"], 2);
  EXPECT_EQ(two.back()["tick"]["quote"], 2);

  // The handle from before the drop still detaches its callback from the renewed subscription
  // "new".
  h1.result().value()();
  fresh.push(tickMessage("new", 3, 0));
  EXPECT_EQ(one.back()["tick"]["quote"], 2);  // the old handle ended delivery
  EXPECT_EQ(two.back()["tick"]["quote"], 3);
  h2.result().value()();
  ASSERT_EQ(fresh.sentWith("forget").size(), 1u);
  // The forget names the new subscription id, not "old".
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

  // Replacing the socket fails the request pending on the old one with "Connection lost", while
  // the subscription is carried over.
  c.ws.connectOtp("wss://otp/2");
  ASSERT_TRUE(pendingOnOld.done());
  EXPECT_EQ(pendingOnOld.result().error().message, "Connection lost");
  FakeSocket& second = c.sockets.last();
  EXPECT_EQ(second.url, "wss://otp/2");
  second.accept();
  EXPECT_EQ(second.sentWith("ticks").size(), 1u);  // the subscription moved over
  second.reply("ticks", tickMessage("b", 2, 0));
  EXPECT_EQ(stream.back()["tick"]["quote"], 2);
  // The ping interval is 30 s. After 60 s the new socket has two pings and the first socket none,
  // so only one ping timer runs.
  c.clock.advance(30'000);
  EXPECT_EQ(second.sentWith("ping").size(), 1u);
  EXPECT_TRUE(c.sockets.sockets[0]->sentWith("ping").empty());
  c.clock.advance(30'000);
  EXPECT_EQ(second.sentWith("ping").size(), 2u);
}

TEST(DerivWS, OtpStreamsRenewTheirUrlAndLogoutEndsThem) {
  Client c;
  int refreshed = 0;
  // Each refresher call yields the next URL, so the first reconnect uses otp/2 instead of reusing
  // otp/1.
  c.ws.connectOtp("wss://otp/1", OtpRefresher([&]() -> Task<std::string> {
                    return readyTask<std::string>("wss://otp/" + std::to_string(2 + refreshed++));
                  }));
  c.sockets.last().accept();
  c.sockets.last().drop();
  c.clock.advance(1000);
  EXPECT_EQ(c.sockets.last().url, "wss://otp/2");
  c.sockets.last().accept();
  // After logout, a whole minute of clock time opens no new socket, and the status stays
  // disconnected.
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
  // Logout on the public stream sends forget for the live subscription on the old socket, then
  // reconnects after the usual 1000 ms with nothing to re-send.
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
  // connect() on an open legacy socket opens nothing new.
  c.ws.connect();  // already open: nothing
  EXPECT_EQ(c.sockets.sockets.size(), 1u);
  c.sockets.last().drop();
  c.clock.advance(1000);
  FakeSocket& again = c.sockets.last();
  again.accept();
  // Only the stored token's authorize goes out first; the ticks re-subscription waits until
  // authorize is answered.
  ASSERT_EQ(again.sent.size(), 1u);
  EXPECT_EQ(again.sent[0]["authorize"], "token-1");
  again.reply("authorize", {{"authorize", {{"loginid", "CR1"}}}});
  EXPECT_EQ(again.sentWith("ticks").size(), 1u);
}

// The four stream kinds the client re-establishes, each with two callbacks.
struct Streams {
  Client& c;
  std::map<std::string, std::vector<nlohmann::json>> heard;  // by request member, every callback's messages
  // One handle per subscribe call: four requests times two callbacks, eight in all.
  std::vector<Task<Unsubscribe>> handles;

  static std::vector<Request> requests() {
    Request candles;
    candles["ticks_history"] = "BOOM500";
    candles["style"] = "candles";
    Request balance;
    balance["balance"] = 1;
    Request contract;
    contract["proposal_open_contract"] = 1;
    contract["contract_id"] = 42;
    return {ticks("BOOM500"), candles, balance, contract};
  }
  // The kind is the first of the four member names present, or empty if none is. It works on both
  // requests and sent frames, since sent frames keep the request members.
  static std::string kind(const nlohmann::json& message) {
    for (const char* member : {"ticks", "ticks_history", "balance", "proposal_open_contract"}) {
      if (message.contains(member)) return member;
    }
    return "";
  }

  // Two subscriptions per request share one broker subscription, so each kind's bucket gets two
  // copies of every message. The lambdas capture this, so a Streams must stay where it was built.
  explicit Streams(Client& client) : c(client) {
    for (const Request& request : requests()) {
      for (int i = 0; i < 2; ++i) {
        handles.push_back(c.ws.subscribe(
            request, [this, k = kind(nlohmann::json(request))](const nlohmann::json& m) { heard[k].push_back(m); }));
      }
    }
  }
  // Answers every subscribe request of `socket` not answered yet, with ids named after `tag`.
  void answerAll(FakeSocket& socket, const std::string& tag) {
    // Each subscribe frame on the socket gets a first response (n 0) with its own req_id and an id
    // like "first-ticks" built from tag and kind.
    for (const nlohmann::json& sent : socket.sentWith("subscribe")) {
      const std::string k = kind(sent);
      nlohmann::json body = {{"subscription", {{"id", tag + "-" + k}}}, {"req_id", sent["req_id"]}, {"n", 0}};
      socket.push(body);
    }
  }
};

// The keys subscribed on a socket, with how often each was sent.
std::map<std::string, int> subscribeCounts(const FakeSocket& socket) {
  // req_id is erased so repeated sends of one request count under one key. dump() of an
  // nlohmann::json object lists members sorted, so the key is canonical.
  std::map<std::string, int> counts;
  // Taken by value, so the erase leaves the socket's record untouched.
  for (nlohmann::json sent : socket.sentWith("subscribe")) {
    sent.erase("req_id");
    ++counts[sent.dump()];
  }
  return counts;
}

TEST(DerivWS, AReestablishmentLostToADropIsOwedUntilAStableOpen) {
  // How the sockets after the first one end: "answered late" is a socket that drops after
  // its re-establishments went out; "on open" drops inside the open that sends them.
  struct Case {
    const char* name;
    std::vector<std::string> drops;
  };
  // Every case ends with a stable open, which must carry each of the four keys exactly once,
  // however the earlier sockets ended.
  const std::vector<Case> cases = {
      {"one drop while waiting", {"waiting"}},
      {"repeated drops while waiting", {"waiting", "waiting", "waiting"}},
      {"a drop on the very open", {"on open"}},
      {"mixed", {"waiting", "on open", "never opens", "waiting"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Client c;
    c.ws.connectPublic();
    c.sockets.last().accept();
    Streams streams(c);
    streams.answerAll(c.sockets.last(), "first");
    ASSERT_EQ(streams.heard["ticks"].size(), 2u);
    for (const std::string& how : test.drops) {
      c.sockets.last().drop();
      // 15000 ms is the back-off cap, so this advance always reaches the next attempt whatever the
      // drop count.
      c.clock.advance(15'000);
      FakeSocket& next = c.sockets.last();
      // A "never opens" socket is left connecting; the next pass or the final drop closes it
      // before open.
      if (how == "never opens") continue;
      if (how == "on open") {
        // The socket is dropped inside the connected notification. Since no subscribe was written,
        // the notification runs before re-establishment sends, and the keys stay owed.
        Unsubscribe dropOnOpen = c.ws.onStatus([&next](const std::string& s) {
          if (s == "connected") next.drop();
        });
        next.accept();
        // Removing the listener keeps later opens in this case from being dropped too.
        dropOnOpen();
        EXPECT_TRUE(next.sentWith("subscribe").empty());
        continue;
      }
      next.accept();
      // Eight callbacks but four keys: one frame per key.
      EXPECT_EQ(next.sentWith("subscribe").size(), 4u);  // one per key, never more
    }
    c.sockets.last().drop();
    c.clock.advance(15'000);
    FakeSocket& stable = c.sockets.last();
    stable.accept();
    std::map<std::string, int> counts = subscribeCounts(stable);
    ASSERT_EQ(counts.size(), 4u);
    for (const auto& [key, count] : counts) EXPECT_EQ(count, 1) << key;
    // Cleared so only messages on the stable socket are counted.
    streams.heard.clear();
    streams.answerAll(stable, "stable");
    for (const Request& request : Streams::requests()) {
      const std::string k = Streams::kind(nlohmann::json(request));
      // Two callbacks per kind each get the fresh first response; one update then brings the count
      // to 4.
      EXPECT_EQ(streams.heard[k].size(), 2u) << k;  // both callbacks get the fresh first response
      stable.push({{"subscription", {{"id", "stable-" + k}}}, {"n", 1}});
      EXPECT_EQ(streams.heard[k].size(), 4u) << k;
    }
    for (auto& handle : streams.handles) handle.result().value()();
    // Eight handles released, one forget per key.
    EXPECT_EQ(stable.sentWith("forget").size(), 4u);
  }
}

TEST(DerivWS, AHandleCalledWhileOwedSendsNothingAndLeavesNothing) {
  Client c;
  c.ws.connectPublic();
  c.sockets.last().accept();
  std::vector<nlohmann::json> kept, gone;
  auto keep = c.ws.subscribe(ticks("BOOM500"), [&](const nlohmann::json& m) { kept.push_back(m); });
  auto leave = c.ws.subscribe(ticks("CRASH500"), [&](const nlohmann::json& m) { gone.push_back(m); });
  c.sockets.last().reply("ticks", tickMessage("c1", 1, 0));
  // The first reply answered CRASH500 as c1. Popping that frame from the fake's record lets the
  // next reply answer BOOM500 as b1.
  c.sockets.last().sent.pop_back();  // answer the other one too
  c.sockets.last().reply("ticks", tickMessage("b1", 1, 0));

  // Owed, nothing under way: the handle ends it without a message.
  c.sockets.last().drop();
  // Released while owed and with nothing in flight: no frame is sent, and CRASH500 is not re-sent
  // on the next open.
  leave.result().value()();
  c.clock.advance(1000);
  FakeSocket& second = c.sockets.last();
  second.accept();
  ASSERT_EQ(second.sentWith("ticks").size(), 1u);
  EXPECT_EQ(second.sentWith("ticks")[0]["ticks"], "BOOM500");

  // Under way: the handle leaves, and the subscription is forgotten as soon as it lands.
  keep.result().value()();
  EXPECT_TRUE(second.sentWith("forget").empty());
  second.reply("ticks", tickMessage("b2", 2, 0));
  ASSERT_EQ(second.sentWith("forget").size(), 1u);
  EXPECT_EQ(second.sentWith("forget")[0]["forget"], "b2");
  // The reply that brought b2 did not reach the released callback.
  EXPECT_EQ(kept.size(), 1u);  // nothing after the handle was called
  EXPECT_EQ(gone.size(), 1u);

  // Nothing is kept: the next open re-sends nothing.
  second.drop();
  c.clock.advance(1000);
  c.sockets.last().accept();
  EXPECT_TRUE(c.sockets.last().sent.empty());
}

TEST(DerivWS, ABrokerRefusalDuringReestablishmentEndsItAndTellsTheOwnerOnce) {
  Client c;
  c.ws.connectPublic();
  c.sockets.last().accept();
  std::vector<std::string> ended;
  int messages = 0;
  auto handle = c.ws.subscribe(
      ticks("BOOM500"), [&](const nlohmann::json&) { ++messages; },
      [&](const Error& error) { ended.push_back(error.code); });
  c.sockets.last().reply("ticks", tickMessage("a", 1, 0));
  ASSERT_TRUE(handle.result().ok());
  c.sockets.last().drop();
  c.clock.advance(1000);
  c.sockets.last().accept();
  // A refusal to re-subscribe ends the subscription and reports its code once; the later handle
  // call and the next reopen send nothing.
  c.sockets.last().reply("ticks", {{"error", {{"code", "MarketIsClosed"}, {"message", "closed"}}}});
  EXPECT_EQ(ended, std::vector<std::string>{"MarketIsClosed"});
  handle.result().value()();  // does nothing now
  EXPECT_TRUE(c.sockets.last().sentWith("forget").empty());
  c.sockets.last().drop();
  c.clock.advance(1000);
  c.sockets.last().accept();
  EXPECT_TRUE(c.sockets.last().sent.empty());
  EXPECT_EQ(ended.size(), 1u);
  // Only the first response reached the callback.
  EXPECT_EQ(messages, 1);
}

TEST(DerivWS, AFirstSubscriptionLostToADropFailsItsCaller) {
  Client c;
  c.ws.connectPublic();
  c.sockets.last().accept();
  auto sub = c.ws.subscribe(ticks("BOOM500"), [](const nlohmann::json&) {});
  c.sockets.last().drop();
  ASSERT_TRUE(sub.done());
  // A subscription whose first response never came fails with Disconnected and is not re-sent on
  // the next open.
  EXPECT_EQ(sub.result().error().code, "Disconnected");
  c.clock.advance(1000);
  c.sockets.last().accept();
  EXPECT_TRUE(c.sockets.last().sent.empty());  // the caller decides; nothing is owed
}

TEST(DerivWS, AnOtpRenewalStartedBeforeLogoutOrAnotherConnectIsDropped) {
  for (const std::string then : {"logout", "connectPublic", "connectOtp"}) {
    SCOPED_TRACE(then);
    Client c;
    TaskSource<std::string> renewal;
    c.ws.connectOtp("wss://otp/1", OtpRefresher([renewal] { return renewal.task(); }));
    c.sockets.last().accept();
    c.sockets.last().drop();
    // After 1000 ms the refresher has been called, but its task is pending, so no socket is opened
    // yet.
    c.clock.advance(1000);  // the renewal is under way
    ASSERT_EQ(c.sockets.sockets.size(), 1u);
    if (then == "logout") c.ws.logout();
    if (then == "connectPublic") c.ws.connectPublic();
    if (then == "connectOtp") c.ws.connectOtp("wss://otp/other");
    // Counted after the logout or connect, so the late renewal must add nothing beyond it.
    const size_t opened = c.sockets.sockets.size();
    // Completing the stale renewal must open nothing, even after another minute.
    renewal.complete(std::string("wss://otp/renewed"));
    c.clock.advance(60'000);
    EXPECT_EQ(c.sockets.sockets.size(), opened);
    EXPECT_NE(c.sockets.last().url, "wss://otp/renewed");
    if (then != "logout") {
      // The connection made after the renewal started stays attached.
      EXPECT_FALSE(c.sockets.last().detached());
    }
  }
}

TEST(DerivWS, ACallbackMayReplaceOrCloseTheSocketFromInsideItsOwnHandler) {
  Client c;
  c.ws.connectPublic();
  c.sockets.last().accept();
  int first = 0, second = 0;
  auto a = c.ws.subscribe(ticks("BOOM500"), [&](const nlohmann::json& m) {
    ++first;
    // Quote 2 makes the first callback replace the socket while the message is still being
    // delivered.
    if (m.contains("tick") && m["tick"]["quote"] == 2) c.ws.connectOtp("wss://otp/from-callback");
  });
  auto b = c.ws.subscribe(ticks("BOOM500"), [&](const nlohmann::json&) { ++second; });
  c.sockets.last().reply("ticks", tickMessage("s", 1, 0));
  FakeSocket& old = c.sockets.last();
  // Delivery stops at the replacement, so the second callback misses quote 2.
  old.push(tickMessage("s", 2, 0));  // the first callback replaces the socket: the second no longer hears this message
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
  EXPECT_TRUE(old.detached());
  // The fake ignores frames from a detached link, so the first count stays 2.
  old.push(tickMessage("s", 3, 0));  // a replaced socket says nothing more
  EXPECT_EQ(first, 2);
  FakeSocket& fresh = c.sockets.last();
  EXPECT_EQ(fresh.url, "wss://otp/from-callback");
  fresh.accept();
  // The subscription moved to the new socket, and both callbacks hear quote 4.
  fresh.reply("ticks", tickMessage("t", 4, 0));
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, 2);
}

TEST(DerivWS, AStaleCloseAfterAReconnectArmsNoTimer) {
  Client c;
  c.ws.connectPublic();
  c.sockets.last().accept();
  // A listener that reconnects at once when the connection goes away.
  Unsubscribe eager = c.ws.onStatus([&](const std::string& s) {
    // Reconnecting inside the disconnected notification makes the close's own reconnect timer
    // stale.
    if (s == "disconnected") c.ws.connectOtp("wss://otp/now");
  });
  c.sockets.last().drop();
  // Removed before any other status change, so it reconnects only once.
  eager();
  ASSERT_EQ(c.sockets.sockets.size(), 2u);
  FakeSocket& now = c.sockets.last();
  now.accept();
  c.clock.advance(60'000);
  // Had the first close armed its timer, a third socket would appear within the minute.
  EXPECT_EQ(c.sockets.sockets.size(), 2u);  // the first close's reconnection was never armed
  EXPECT_FALSE(now.detached());
  EXPECT_EQ(c.ws.status(), "connected");
}

TEST(DerivWS, LegacyRequestsQueuedWhileConnectingGoOutAfterTheReauthorisation) {
  Client c;
  c.ws.connect();
  c.sockets.last().accept();
  auto authorised = c.ws.authorize("token-1");
  c.sockets.last().reply("authorize", {{"authorize", {{"loginid", "CR1"}}}});
  ASSERT_TRUE(authorised.result().ok());
  c.sockets.last().drop();
  c.clock.advance(1000);
  // Queued while connecting; it must wait for the re-authorisation as well.
  auto balance = c.ws.send(ticks("queued"));
  FakeSocket& again = c.sockets.last();
  again.accept();
  ASSERT_EQ(again.sent.size(), 1u);
  EXPECT_EQ(again.sent[0]["authorize"], "token-1");
  auto during = c.ws.send(ticks("during"));
  // A request made while authorize is pending is held too; both go out in call order once it is
  // answered.
  EXPECT_EQ(again.sent.size(), 1u);
  again.reply("authorize", {{"authorize", {{"loginid", "CR1"}}}});
  ASSERT_EQ(again.sent.size(), 3u);
  EXPECT_EQ(again.sent[1]["ticks"], "queued");
  EXPECT_EQ(again.sent[2]["ticks"], "during");
}

TEST(DerivWS, WrongTypedBrokerMembersReadAsAbsent) {
  Client c;
  c.ws.connectPublic();
  FakeSocket& socket = c.sockets.last();
  socket.accept();
  auto nullCode = c.ws.send(ticks("A"));
  // A null code and a numeric message read as empty strings.
  socket.reply("ticks", {{"error", {{"code", nullptr}, {"message", 5}}}});
  ASSERT_TRUE(nullCode.done());
  EXPECT_EQ(nullCode.result().error().code, "");
  EXPECT_EQ(nullCode.result().error().message, "");
  auto notObject = c.ws.send(ticks("B"));
  // A non-object error is ignored, so the tick body makes the request succeed.
  socket.reply("ticks", {{"error", "text"}, {"tick", {{"quote", 1}}}});  // an error that is not an object is no error
  EXPECT_TRUE(notObject.result().ok());
  auto sub = c.ws.subscribe(ticks("C"), [](const nlohmann::json&) {});
  // The subscribe call still succeeds even though the id is numeric.
  socket.reply("ticks", {{"subscription", {{"id", 5}}}});  // an id that is not text registers nothing
  ASSERT_TRUE(sub.result().ok());
  // Frames with wrong-typed or out-of-range members, a non-object top level, and a string holding
  // an invalid UTF-8 byte must all leave the connection up.
  for (const char* frame : {R"({"req_id":"1"})", R"({"req_id":1e400})", R"({"subscription":"x"})", "[1]", "\"\xff\"",
                            R"({"req_id":-1,"subscription":{"id":null}})"}) {
    socket.pushText(frame);
  }
  EXPECT_EQ(c.ws.status(), "connected");
}

TEST(DerivWS, RequestKeysIgnoreMemberOrder) {
  Request a;
  a["b"] = 1;
  a["a"] = "x";
  Request b;
  b["a"] = "x";
  b["b"] = 1;
  EXPECT_EQ(DerivWS::requestKey(a), DerivWS::requestKey(b));
  // The key is the request as compact JSON with members sorted by name.
  EXPECT_EQ(DerivWS::requestKey(a), R"({"a":"x","b":1})");
}

}  // namespace
}  // namespace quillon
