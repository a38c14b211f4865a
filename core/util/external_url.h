// Which addresses may leave the program for the desktop's handlers: web, mail and
// phone addresses only (http, https, mailto and tel, in any letter case). Addresses
// come from outside (service answers, deep links, the page), and other schemes could
// start local programs or open local files. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quillon {

/** The address's scheme in lower case (RFC 3986: a letter, then letters, digits, "+", "-", "."), or "" when none. */
std::string uriScheme(std::string_view url);

/** True for an address whose scheme is http, https, mailto or tel. */
bool isExternallyOpenable(std::string_view url);

}  // namespace quillon
