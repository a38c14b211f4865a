/*
 * Builds and serves the Deriv redirect page. `derivCallbackLink` rebuilds the query from its
 * decoded pairs, and `derivCallbackPage` puts that link, plus any error text, into the shell made
 * by `page`. The handler that `addDerivCallbackRoute` registers checks the path, the method and
 * the query size in that order, then sends the page through `answer`, which sets the headers on
 * every reply, errors included.
 */
#include "sandbox/service/deriv_callback.h"

#include "core/util/boundary.h"
#include "core/util/url.h"
#include "sandbox/common/request_guard.h"
#include "sandbox/common/standin.h"

namespace quillon {
namespace {

constexpr const char* kPath = "/deriv/callback";
// Cap on the raw query's length in bytes (8 KiB); a longer query answers 414 before anything is
// decoded.
constexpr size_t kMaxQuery = 8 * 1024;

void answer(SoupServerMessage* message, int status, const std::string& html) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
  soup_message_headers_replace(headers, "X-Frame-Options", "DENY");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  // Allows no scripts and no outside loads. Only inline style is let through, which the `<style>`
  // block that `page` writes needs.
  soup_message_headers_replace(headers, "Content-Security-Policy",
                               "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
  soup_server_message_set_status(message, status, nullptr);
  // SOUP_MEMORY_COPY makes libsoup keep its own copy, so `html` may be destroyed as soon as this
  // returns.
  soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY, html.data(), html.size());
}

// Only `title` is escaped here. `head` and `body` go in as they are, so each caller must escape
// what it puts in them.
std::string page(const std::string& title, const std::string& head, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + standin::escapeHtml(title) +
         "</title>" + head +
         "<style>body{font-family:sans-serif;max-width:520px;margin:64px auto;padding:0 16px;color:#222}"
         "a.open{display:inline-block;padding:10px 18px;background:#1d6fe0;color:#fff;border-radius:6px;"
         "text-decoration:none}</style></head><body><main>" +
         body + "</main></body></html>\n";
}

}  // namespace

std::string derivCallbackLink(std::string_view rawQuery) {
  std::string query;
  for (const auto& [name, value] : formDecode(rawQuery)) {
    // Pairs with an empty name are dropped, so "=novalue&code=1" becomes "code=1". Other pairs
    // keep their order, duplicates included.
    if (name.empty()) continue;
    // Encoding each name and value on its own turns a decoded "&", "=" or "#" into %26, %3D or
    // %23, so none of them can start a new pair or end the query.
    query += (query.empty() ? "" : "&") + encodeUriComponent(name) + "=" + encodeUriComponent(value);
  }
  return "quillon://deriv-callback?" + query;
}

std::string derivCallbackPage(std::string_view rawQuery) {
  // The link is escaped once for both attributes it goes into; the "&" between pairs becomes
  // "&amp;".
  const std::string link = standin::escapeHtml(derivCallbackLink(rawQuery));
  std::string body = "<h1>Returning to Quillon</h1>";
  for (const auto& [name, value] : formDecode(rawQuery)) {
    // `error_description` is the only member shown, and only when it is valid UTF-8. Each
    // occurrence adds one paragraph.
    if (name == "error_description" && standin::validUtf8(value)) {
      body += "<p role=\"alert\">Deriv answered: " + standin::escapeHtml(value) + "</p>";
    }
  }
  body += "<p><a class=\"open\" href=\"" + link + "\">Open Quillon</a></p>";
  body +=
      "<p>If Quillon does not open, copy the address of this page from the address bar and paste it into "
      "Quillon under \"Having trouble? Connect manually\".</p>";
  // A refresh delay of 0 opens the link at once. The "Open Quillon" anchor stays as the fallback.
  return page("Returning to Quillon", "<meta http-equiv=\"refresh\" content=\"0;url=" + link + "\">", body);
}

void addDerivCallbackRoute(SoupServer* server) {
  soup_server_add_handler(
      server, kPath,
      [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
        standin::guardedHandler("[QuillonService]", message, [&] {
          const std::string method = soup_server_message_get_method(message);
          // libsoup also sends requests for sub-paths to this handler, so anything other than the
          // exact path answers 404.
          if (std::string_view(path) != kPath) {
            answer(message, 404, page("Not found", "", "<h1>Not found</h1>"));
            return;
          }
          if (method != "GET" && method != "HEAD") {
            answer(message, 405, page("Not allowed", "", "<h1>Use GET</h1>"));
            return;
          }
          const char* query = g_uri_get_query(soup_server_message_get_uri(message));
          // With no query the link ends in a bare "?".
          const std::string_view raw = query != nullptr ? query : "";
          if (raw.size() > kMaxQuery) {
            answer(message, 414, page("Address too long", "", "<h1>The address is too long</h1>"));
            return;
          }
          answer(message, 200, derivCallbackPage(raw));
        });
      },
      nullptr, nullptr);
}

}  // namespace quillon
