// The service web site's Deriv sign-in redirect page, "GET /deriv/callback" (outside
// "/api"): Deriv sends the browser here with `code` and `state` (or `error`), and the
// page hands the same query on to the program as the link
// "quillon://deriv-callback?…", at once and through an "Open Quillon" link, and
// tells the user to paste the page's address into Quillon when nothing opens. The
// query is decoded and encoded again, so nothing in it can leave the link's query;
// every text on the page is escaped, and the page is never cached, framed or sent as
// a referrer. Main loop only.
#pragma once

#include <libsoup/soup.h>

#include <string>
#include <string_view>

namespace quillon {

/** The program's link for a redirect's raw query (without "?"): every name and value re-encoded. */
std::string derivCallbackLink(std::string_view rawQuery);

/** The page for a redirect's raw query. */
std::string derivCallbackPage(std::string_view rawQuery);

/** Serves the page on `server` at "/deriv/callback". */
void addDerivCallbackRoute(SoupServer* server);

}  // namespace quillon
