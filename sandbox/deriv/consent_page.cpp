/*
 * Builds the HTML of the authorisation pages. consentPageHtml and errorPageHtml each assemble a
 * body fragment and pass it to document, which wraps it with the fixed stylesheet and an escaped
 * title. Every caller-given text goes through standin::escapeHtml before it lands in element
 * content or in an attribute value.
 */
#include "sandbox/deriv/consent_page.h"

#include "sandbox/common/standin.h"

namespace quillon {
namespace {

constexpr std::string_view kStyle =
    "body{font-family:sans-serif;background:#f2f3f4;color:#333;margin:0}"
    "main{max-width:360px;margin:64px auto;background:#fff;padding:32px;border-radius:8px}"
    "h1{font-size:20px;margin:0 0 16px}label{display:block;margin:12px 0 4px}"
    "input{width:100%;box-sizing:border-box;padding:8px}"
    ".error{color:#c40000}.actions{display:flex;gap:8px;margin-top:20px}"
    "button{flex:1;padding:10px}";

// Wraps an already-built body in a complete page. Only the title is escaped here, so whoever
// builds body must escape what it puts there.
std::string document(std::string_view title, const std::string& body) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>";
  html += standin::escapeHtml(title);
  html += "</title><style>";
  html += kStyle;
  html += "</style></head><body><main>";
  html += body;
  html += "</main></body></html>\n";
  return html;
}

}  // namespace

std::string consentPageHtml(std::string_view clientId, std::string_view requestId, std::string_view error,
                            std::string_view email) {
  std::string body = "<h1>Log in to Deriv</h1><p>The application <strong>" + standin::escapeHtml(clientId) +
                     "</strong> asks for access to trade on your Deriv accounts.</p>";
  // An empty error adds no paragraph. role="alert" lets assistive technology announce the message
  // when the page is shown again after a failed attempt.
  if (!error.empty()) body += "<p class=\"error\" role=\"alert\">" + standin::escapeHtml(error) + "</p>";
  body += "<form method=\"post\" action=\"/oauth2/auth\">";
  // The hidden member carries requestId back with the post, so the handler of /oauth2/auth knows
  // which pending request the answer belongs to.
  body += "<input type=\"hidden\" name=\"request\" value=\"" + standin::escapeHtml(requestId) + "\">";
  body +=
      "<label for=\"email\">Email</label><input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"username\""
      " value=\"" +
      standin::escapeHtml(email) + "\">";
  body +=
      "<label for=\"password\">Password</label>"
      "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\">";
  // Both buttons submit the same form. The handler tells them apart by the decision member, which
  // is either approve or deny.
  body +=
      "<div class=\"actions\"><button type=\"submit\" name=\"decision\" value=\"approve\">Approve</button>"
      "<button type=\"submit\" name=\"decision\" value=\"deny\">Deny</button></div></form>";
  return document("Log in to Deriv", body);
}

// title is escaped twice, once by document for the title element and once here for the heading,
// because each lands in separate markup.
std::string errorPageHtml(std::string_view title, std::string_view message) {
  return document(
      title, "<h1>" + standin::escapeHtml(title) + "</h1><p role=\"alert\">" + standin::escapeHtml(message) + "</p>");
}

}  // namespace quillon
