/*
 * Registers the Dashboard's two bridge methods and forwards them to the feed, which must outlive
 * `methods`. A missing or unreadable `choice` answers the reader's error.
 */
#include "core/app/dashboard_methods.h"

#include "core/util/json_read.h"

namespace quillon {

void addDashboardMethods(BridgeMethods& methods, DashboardFeed& feed) {
  methods.add("dashboard.openVideo", [&feed](const nlohmann::json&) { return feed.openVideo(); });
  methods.add("dashboard.telegramNudge", [&feed](const nlohmann::json& params) {
    auto choice = textArg(params, "choice");
    if (!choice) return readyTask<nlohmann::json>(choice.error());
    return feed.telegramNudge(choice.value());
  });
}

}  // namespace quillon
