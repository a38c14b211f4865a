#include "core/broker/network_status.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace quillon {
namespace {

// Runs the default main context until `done` holds, for at most five seconds of wall time
// (GIO answers from its own worker and the loop; there is no virtual clock to move).
template <typename Done>
bool pumpUntil(Done done) {
  bool timedOut = false;
  guint bound = g_timeout_add(
      5000,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  while (!done() && !timedOut) g_main_context_iteration(nullptr, TRUE);
  if (!timedOut) g_source_remove(bound);
  return done();
}

void drainLoop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(GioNetworkStatus, ALoopbackHostIsReachableAndANetworkChangeChecksAgain) {
  GioNetworkStatus status("ws://127.0.0.1:8123/websockets/v3?app_id=1");
  EXPECT_TRUE(status.online());  // unknown until the first answer
  int changes = 0;
  Unsubscribe off = status.onChange([&](bool) { ++changes; });
  ASSERT_TRUE(pumpUntil([&] { return status.completedChecks() == 1; }));
  EXPECT_TRUE(status.online());

  g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", FALSE);
  ASSERT_TRUE(pumpUntil([&] { return status.completedChecks() == 2; }));
  EXPECT_TRUE(status.online());  // the check, not the monitor's own flag, decides
  EXPECT_EQ(changes, 0);
  off();
}

TEST(GioNetworkStatus, ACheckUnderWayEndsQuietlyWhenItsOwnerIsGone) {
  {
    GioNetworkStatus status("https://127.0.0.1/");
    g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed",
                          TRUE);  // a second check cancels the first
  }
  // Both cancelled checks report after their owner is gone, and a change signal reaches nobody.
  g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
  drainLoop();
  GioNetworkStatus after("wss://127.0.0.1/");
  ASSERT_TRUE(pumpUntil([&] { return after.completedChecks() == 1; }));
  EXPECT_TRUE(after.online());
}

TEST(GioNetworkStatus, AnUnreadableUrlLeavesTheFlagUnknownSoOnline) {
  GioNetworkStatus status("not a url");
  drainLoop();
  EXPECT_TRUE(status.online());
  EXPECT_EQ(status.completedChecks(), 0);
}

}  // namespace
}  // namespace quillon
