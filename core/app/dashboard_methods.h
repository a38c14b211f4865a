// The Dashboard's bridge methods (its figures come as the `dashboard` state):
//   dashboard.openVideo → null: hands the tutorial's watch link (http or https only)
//       to the desktop browser; "NotFound" when there is none.
//   dashboard.telegramNudge {choice: "join"|"later"|"never"} → null: answers the
//       Telegram invitation ("join" also opens the channel).
// Registered by ClientCore; main thread only.
#pragma once

#include "core/app/bridge_methods.h"
#include "core/app/dashboard_feed.h"

namespace quillon {

void addDashboardMethods(BridgeMethods& methods, DashboardFeed& feed);

}  // namespace quillon
