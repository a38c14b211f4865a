// The pages of the Deriv stand-in's authorisation server: the consent page (e-mail,
// password, "Approve", "Deny") and the error page shown instead of a redirect. Every
// text they echo is escaped. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace quillon {

/** The consent form for one pending request; `error` (may be empty) is shown above it. */
std::string consentPageHtml(std::string_view clientId, std::string_view requestId, std::string_view error,
                            std::string_view email);

/** A page that explains why the request cannot go on. */
std::string errorPageHtml(std::string_view title, std::string_view message);

}  // namespace quillon
