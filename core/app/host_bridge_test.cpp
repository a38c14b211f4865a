/*
 * Tests HostBridge against two fake hosts. FakeHostServices answers at once and records listeners,
 * withdrawn ids and web-view opens. LateHostServices answers only when a VirtualScheduler turn is
 * run with nextTurn. The cases check which deep links count as the broker callback, and that the
 * callback watcher reports the current link and then new ones until it is stopped. They also check
 * that host failures are absorbed, that once fires a single time, and that opening a link falls
 * back to the web view. A watcher whose bridge is destroyed before the host answers must stay
 * silent and withdraw its registration.
 */
#include "core/app/host_bridge.h"

#include <gtest/gtest.h>

#include "core/app/fake_host_services.h"
#include "core/app/fake_late_host_services.h"

namespace quillon {
namespace {

// Per the cases, the scheme and the name deriv-callback match whatever their case, as a host or as
// a path under an empty authority. Among several texts the first match wins and unparseable text
// is skipped. An empty or absent list finds nothing.
TEST(HostBridge, FindDerivCallbackAcceptsOnlyTheBrokerCallbackLink) {
  struct Case {
    std::optional<UrlList> urls;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {UrlList{"quillon://deriv-callback?code=1"}, "quillon://deriv-callback?code=1"},
      {UrlList{"quillon:///deriv-callback?code=1"}, "quillon:///deriv-callback?code=1"},
      {UrlList{"quillon://DERIV-CALLBACK?code=1"}, "quillon://DERIV-CALLBACK?code=1"},
      {UrlList{"quillon://other?code=1"}, std::nullopt},
      {UrlList{"https://example.com/deriv-callback?code=1"}, std::nullopt},
      {UrlList{"not a url", "quillon://deriv-callback?code=2"}, "quillon://deriv-callback?code=2"},
      {UrlList{"quillon://other", "quillon://deriv-callback?a=1", "quillon://deriv-callback?b=2"},
       "quillon://deriv-callback?a=1"},
      {UrlList{}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The streamed text names the failing case by its last URL, or "-" when the list is empty or
    // absent.
    EXPECT_EQ(HostBridge::findDerivCallback(c.urls), c.found) << (c.urls && !c.urls->empty() ? c.urls->back() : "-");
  }
}

TEST(HostBridge, WatcherSeesTheCurrentLinkAndNewOnesUntilStopped) {
  FakeHostServices host;
  host.deepLink = {"quillon://deriv-callback?code=start"};
  HostBridge bridge(host);
  std::vector<std::string> seen;
  // With the immediate fake host the watch task is already complete when it returns.
  auto watching = bridge.watchDerivCallback([&](const std::string& url) { seen.push_back(url); });
  ASSERT_TRUE(watching.done());
  Unsubscribe stop = watching.result().value();
  // The link the host already holds is reported at start, before any event arrives.
  EXPECT_EQ(seen, UrlList{"quillon://deriv-callback?code=start"});

  // A deep link that is not the callback reaches the host's listener but not the handler.
  host.deliver("deep-link://new-url", {"quillon://other"});
  host.deliver("deep-link://new-url", {"quillon://deriv-callback?code=next"});
  EXPECT_EQ(seen, (UrlList{"quillon://deriv-callback?code=start", "quillon://deriv-callback?code=next"}));

  // The second stop withdraws nothing more, so the host sees one unlisten, and later deliveries no
  // longer reach the handler.
  stop();
  stop();
  EXPECT_EQ(host.unlistened.size(), 1u);
  host.deliver("deep-link://new-url", {"quillon://deriv-callback?code=late"});
  EXPECT_EQ(seen.size(), 2u);
}

TEST(HostBridge, UnlistenDropsTheHandlerBeforeTheHostForgetsIt) {
  FakeHostServices host;
  HostBridge bridge(host);
  int calls = 0;
  auto listening = bridge.listen("x", [&](const nlohmann::json&) { ++calls; });
  Unsubscribe stop = listening.result().value();
  // Keep a copy of the host-side handler, as if an event were already on its way.
  auto inFlight = host.listeners.begin()->second.handler;
  stop();
  inFlight(nullptr);
  EXPECT_EQ(calls, 0);
}

TEST(HostBridge, WatcherSwallowsHostFailures) {
  FakeHostServices refusing;
  // The host refuses the listen, yet the watch still completes ok and yields a stop that does
  // nothing.
  refusing.failListen = true;
  HostBridge bridge(refusing);
  auto watching = bridge.watchDerivCallback([](const std::string&) { FAIL() << "never fires"; });
  ASSERT_TRUE(watching.done() && watching.result().ok());
  watching.result().value()();  // a do-nothing stop is still harmless

  FakeHostServices noQuery;
  // Only the current-link query fails here; the registration still works, so new links are still
  // reported.
  noQuery.failDeepLinkQuery = true;
  HostBridge second(noQuery);
  std::vector<std::string> seen;
  auto still = second.watchDerivCallback([&](const std::string& url) { seen.push_back(url); });
  ASSERT_TRUE(still.result().ok());
  noQuery.deliver("deep-link://new-url", {"quillon://deriv-callback?x=1"});
  EXPECT_EQ(seen, UrlList{"quillon://deriv-callback?x=1"});
}

TEST(HostBridge, OnceDeliversOnlyTheFirstEvent) {
  FakeHostServices host;
  HostBridge bridge(host);
  std::vector<nlohmann::json> seen;
  auto listening = bridge.once("quillon-sessions", [&](const nlohmann::json& p) { seen.push_back(p); });
  ASSERT_TRUE(listening.result().ok());
  // After the first event once withdraws its host listener, which is why the listener map ends
  // empty.
  host.deliver("quillon-sessions", 1);
  host.deliver("quillon-sessions", 2);
  EXPECT_EQ(seen, std::vector<nlohmann::json>{1});
  EXPECT_TRUE(host.listeners.empty());
}

TEST(HostBridge, OpenExternalUrlFallsBackToTheWebViewAndNeverFails) {
  FakeHostServices host;
  HostBridge bridge(host);
  // The fake has no open_external_url command, so the invoke fails and the bridge opens the
  // address in the web view instead; the task still succeeds.
  auto failed = bridge.openExternalUrl("https://example.com/a");
  ASSERT_TRUE(failed.result().ok());
  EXPECT_EQ(host.openedInWebView, UrlList{"https://example.com/a"});

  // Once the command succeeds, the web view is not used again, and hostName still fails because
  // the host does not grant it.
  host.commands["open_external_url"] = [](const nlohmann::json&) -> Result<nlohmann::json> { return nlohmann::json(); };
  auto opened = bridge.openExternalUrl("https://example.com/b");
  ASSERT_TRUE(opened.result().ok());
  EXPECT_EQ(host.openedInWebView.size(), 1u);
  EXPECT_FALSE(bridge.hostName().result().ok());
}

// The host answers the watcher's registration and its deep-link query on later
// turns; the bridge (and with it the handler's owner) goes at each point in between.
TEST(HostBridge, AWatcherWhoseBridgeWentBeforeTheHostAnsweredStaysSilent) {
  // With 0 the bridge is destroyed before the host has answered anything; with 1 it is destroyed
  // after one turn of answers.
  for (int goneAfterTurns : {0, 1}) {
    VirtualScheduler clock;
    LateHostServices host(clock);
    host.deepLink = {"quillon://deriv-callback?code=start"};
    auto bridge = std::make_unique<HostBridge>(host);
    int calls = 0;
    auto watching = bridge->watchDerivCallback([&calls](const std::string&) { ++calls; });
    for (int turn = 0; turn < goneAfterTurns; ++turn) host.nextTurn();
    EXPECT_FALSE(watching.done());
    bridge.reset();
    // Two more turns deliver every pending answer into a bridge that no longer exists.
    host.nextTurn();
    host.nextTurn();
    ASSERT_TRUE(watching.done()) << goneAfterTurns;
    ASSERT_TRUE(watching.result().ok());
    watching.result().value()();  // a stop after the bridge went is harmless
    EXPECT_EQ(calls, 0) << goneAfterTurns;
    // The registration the host completed late is withdrawn rather than left pointing at the
    // destroyed bridge.
    EXPECT_TRUE(host.listeners.empty()) << "the host registration is withdrawn";
    host.deliver("deep-link://new-url", {"quillon://deriv-callback?code=late"});
    EXPECT_EQ(calls, 0);
  }
}

TEST(HostBridge, AWatcherAnsweredLateStillSeesTheCurrentLinkAndStops) {
  VirtualScheduler clock;
  LateHostServices host(clock);
  host.deepLink = {"quillon://deriv-callback?code=start"};
  HostBridge bridge(host);
  std::vector<std::string> seen;
  auto watching = bridge.watchDerivCallback([&](const std::string& url) { seen.push_back(url); });
  // One turn answers the registration and the next the current-link query; only then is the watch
  // done.
  host.nextTurn();
  host.nextTurn();
  ASSERT_TRUE(watching.done());
  EXPECT_EQ(seen, UrlList{"quillon://deriv-callback?code=start"});
  watching.result().value()();
  EXPECT_TRUE(host.listeners.empty());
}

}  // namespace
}  // namespace quillon
