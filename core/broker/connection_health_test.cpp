#include "core/broker/connection_health.h"

#include <gtest/gtest.h>

#include "core/broker/fake_websocket.h"

namespace quillon {
namespace {

struct Health {
  VirtualScheduler clock{0};
  FakeWebSocketFactory sockets;
  DerivWS ws{clock, sockets, {"wss://legacy", "wss://public"}};
  ToastList toasts{clock};
  bool loginConnected = true;
  std::unique_ptr<ConnectionHealth> health = std::make_unique<ConnectionHealth>(
      clock, ws, true,
      ConnectionHealth::Hooks{[this] { return loginConnected; },
                              [this](const std::string& msg, ToastKind kind, const ToastOptions& options) {
                                toasts.show(msg, kind, options);
                              },
                              [this](const ToastId& id) { toasts.dismiss(id); }});

  /** Opens an OTP stream and answers the heartbeat's first ping. */
  FakeSocket& connect(const std::string& url = "wss://otp/1") {
    ws.connectOtp(url, OtpRefresher([]() -> Task<std::string> { co_return std::string("wss://otp/renewed"); }));
    FakeSocket& socket = sockets.last();
    socket.accept();
    socket.reply("ping", {{"ping", "pong"}});
    return socket;
  }
  std::string state() const { return connectionStateText(health->state()); }
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const auto& toast : toasts.toasts()) out.push_back(toast.msg);
    return out;
  }
};

const std::string kServers = ConnectionHealth::kServersUnreachableText;
const std::string kNoInternet = ConnectionHealth::kNoInternetText;
const std::string kRestored = ConnectionHealth::kRestoredText;

TEST(ConnectionHealth, ASlowPongIsDegradedWithoutANotice) {
  Health h;
  EXPECT_EQ(h.state(), "offline");
  EXPECT_FALSE(h.health->hasEverConnected());
  FakeSocket& socket = h.connect();
  EXPECT_EQ(h.state(), "online");
  EXPECT_TRUE(h.health->hasEverConnected());

  h.clock.advance(15'000);
  ASSERT_EQ(socket.sentWith("ping").size(), 2u);  // at connect, then the 15 s beat
  h.clock.advance(5'000);
  EXPECT_EQ(h.state(), "degraded");
  EXPECT_FALSE(h.health->healthy());
  h.clock.advance(1'000);
  socket.reply("ping", {{"ping", "pong"}});  // six seconds late: too late to count
  EXPECT_EQ(h.state(), "degraded");
  EXPECT_TRUE(h.toasts.toasts().empty());

  h.clock.advance(9'000);  // the next beat is answered in time
  socket.reply("ping", {{"ping", "pong"}});
  EXPECT_EQ(h.state(), "online");
  EXPECT_TRUE(h.toasts.toasts().empty());  // nothing was shown, so nothing is "restored"
}

TEST(ConnectionHealth, ALostSocketShowsThePersistentNoticeWhoseTextFollowsTheNetworkFlag) {
  Health h;
  FakeSocket& socket = h.connect();
  h.clock.advance(15'000);  // a beat's ping is under way when the socket goes
  socket.drop();
  EXPECT_EQ(h.state(), "offline");
  ASSERT_EQ(h.shown(), std::vector<std::string>{kServers});
  const Toast notice = h.toasts.toasts()[0];
  EXPECT_EQ(notice.id, ToastId{std::string("conn-offline")});
  EXPECT_EQ(notice.kind, ToastKind::kBad);

  h.health->setNetworkOnline(false);
  EXPECT_EQ(h.shown(), std::vector<std::string>{kNoInternet});
  h.clock.advance(60'000);  // persistent; meanwhile reconnection attempts fail quietly
  h.sockets.last().drop();
  h.health->setNetworkOnline(true);
  EXPECT_EQ(h.shown(), std::vector<std::string>{kServers});
  EXPECT_EQ(h.state(), "offline");

  // Back: the notice leaves and the restored one follows, and goes by itself.
  h.clock.advance(15'000);
  FakeSocket& next = h.sockets.last();
  ASSERT_NE(&next, &socket);
  next.accept();
  EXPECT_EQ(h.state(), "online");  // the ping lost with the old socket did not count against the new one
  EXPECT_EQ(h.shown(), std::vector<std::string>{kRestored});
  EXPECT_EQ(h.toasts.toasts()[0].kind, ToastKind::kGood);
  h.clock.advance(ToastList::kLifetimeMs);
  EXPECT_TRUE(h.toasts.toasts().empty());
}

TEST(ConnectionHealth, TheNetworkFlagAloneTakesTheConnectionOfflineAndBack) {
  Health h;
  h.connect();
  h.health->setNetworkOnline(false);
  EXPECT_EQ(h.state(), "offline");
  EXPECT_EQ(h.shown(), std::vector<std::string>{kNoInternet});
  h.health->setNetworkOnline(true);
  EXPECT_EQ(h.state(), "online");
  EXPECT_EQ(h.shown(), std::vector<std::string>{kRestored});
}

TEST(ConnectionHealth, ADeliberateReplacementShowsNothingUnlessTheNewSocketFails) {
  Health h;
  h.connect("wss://otp/real");
  h.ws.connectOtp("wss://otp/demo");  // an account switch
  EXPECT_EQ(h.state(), "offline");
  h.sockets.last().accept();
  h.sockets.last().reply("ping", {{"ping", "pong"}});
  EXPECT_EQ(h.state(), "online");
  EXPECT_TRUE(h.toasts.toasts().empty());

  h.ws.connectOtp("wss://otp/real-again");
  h.sockets.last().drop();  // the new socket never opens: that is a lost connection
  EXPECT_EQ(h.shown(), std::vector<std::string>{kServers});
}

TEST(ConnectionHealth, NoNoticeWithoutALoginOrBeforeTheFirstConnection) {
  {
    Health h;
    h.ws.connectOtp("wss://otp/1");
    h.sockets.last().drop();  // never connected
    EXPECT_EQ(h.state(), "offline");
    EXPECT_TRUE(h.toasts.toasts().empty());
  }
  {
    Health h;
    FakeSocket& socket = h.connect();
    h.loginConnected = false;  // the session has ended its login before closing the socket
    socket.drop();
    h.health->setNetworkOnline(false);
    EXPECT_TRUE(h.toasts.toasts().empty());
  }
}

TEST(ConnectionHealth, ClearingTheNoticeForgetsIt) {
  Health h;
  h.connect();
  h.health->setNetworkOnline(false);
  ASSERT_EQ(h.toasts.toasts().size(), 1u);
  h.health->clearOfflineNotice();
  EXPECT_TRUE(h.toasts.toasts().empty());
  h.health->setNetworkOnline(true);
  EXPECT_TRUE(h.toasts.toasts().empty());  // no "restored" for a notice nobody sees any more
}

TEST(ConnectionHealth, NoPingsWhileNotConnectedAndNoneAfterItIsGone) {
  Health h;
  FakeSocket& socket = h.connect();
  h.ws.logout();
  h.clock.advance(60'000);
  EXPECT_EQ(socket.sentWith("ping").size(), 1u);
  FakeSocket& next = h.connect("wss://otp/2");
  h.health.reset();
  h.clock.advance(60'000);
  EXPECT_EQ(next.sentWith("ping").size(), 3u);  // the health's first, then only the client's own 30 s keep-alive
}

}  // namespace
}  // namespace quillon
