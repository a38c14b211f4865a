// The page's `app.*` methods that reach beyond the page:
//   app.openExternal {url} → null: opens a web, mail or phone address (http, https,
//       mailto, tel) with the desktop, or failing that in a new browsing context;
//       any other address fails with "InvalidArgs" and goes nowhere.
//   app.openTelegram → null: opens the product's Telegram channel, whose address is
//       the configuration's, never the page's.
//   app.log {message, level?} → null: writes a line of the page's own (such as a
//       content-policy refusal) to the program's log under "[Page]"; `level` is
//       "warn" (the default) or "debug". Control characters become spaces and long
//       lines are cut, so the page cannot forge or flood log lines.
// Registered by ClientCore; main thread only.
#pragma once

#include <string>

#include "core/app/bridge_methods.h"
#include "core/app/host_bridge.h"

namespace quillon {

/** The longest page log line kept, in bytes. */
inline constexpr size_t kPageLogLimit = 2000;

/**
 * The one way a link leaves the program, for the page and for the core alike: a web,
 * mail or phone address goes to the host's opener; any other fails with "InvalidArgs".
 */
Task<Unit> openExternalLink(HostBridge& host, const std::string& url);

void addAppMethods(BridgeMethods& methods, HostBridge& host, std::string telegramChannelUrl);

}  // namespace quillon
