#include "sandbox/common/request_guard.h"

#include <algorithm>
#include <cctype>

#include "core/util/json_read.h"
#include "sandbox/common/standin.h"

namespace quillon::standin {
namespace {

// The object data keys on each message: the stored limit, the bytes counted so far, and the mark
// that the body was already refused.
constexpr const char* kLimitKey = "quillon-body-limit";
constexpr const char* kCountKey = "quillon-body-count";
constexpr const char* kRefusedKey = "quillon-body-refused";

// The limit travels on the message as limit + 1, so that a limit of 0 is not a null pointer.
size_t limitOf(SoupServerMessage* message) {
  // Undoes the +1 applied when the limit was stored: a stored 1 reads back as a limit of 0.
  return GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(message), kLimitKey)) - 1;
}

void refuseBody(SoupServerMessage* message) {
  // The mark makes any later oversized chunk return here without answering a second time.
  if (g_object_get_data(G_OBJECT(message), kRefusedKey) != nullptr) return;
  g_object_set_data(G_OBJECT(message), kRefusedKey, GINT_TO_POINTER(1));
  SoupMessageBody* body = soup_server_message_get_request_body(message);
  // Turning accumulation off keeps later chunks from being stored, and truncating drops what was
  // stored already.
  soup_message_body_set_accumulate(body, FALSE);
  soup_message_body_truncate(body);
  // The rest of the body is still read (and dropped) before the answer goes out; the
  // connection is not kept for another request.
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
  respondJson(message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE,
              {{"error", {{"code", "payload_too_large"}, {"message", "The request body is too large"}}}});
}

void onGotHeaders(SoupServerMessage* message, gpointer data) {
  guarded("[StandIn]", [&] {
    const auto& limit = *static_cast<const BodyLimit*>(data);
    const char* method = soup_server_message_get_method(message);
    const char* path = g_uri_get_path(soup_server_message_get_uri(message));
    const size_t max = limit(method != nullptr ? method : "", path != nullptr ? path : "");
    // Stored as max + 1 so that a limit of 0 is not saved as a null pointer, which would read the
    // same as no data.
    g_object_set_data(G_OBJECT(message), kLimitKey, GSIZE_TO_POINTER(max + 1));
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    // Only a declared Content-Length can be checked here; a chunked body is counted in onGotChunk
    // instead.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        static_cast<guint64>(soup_message_headers_get_content_length(headers)) > max) {
      refuseBody(message);
    }
  });
}

void onGotChunk(SoupServerMessage* message, GBytes* chunk, gpointer) {
  guarded("[StandIn]", [&] {
    // On the first chunk no count is stored yet, and the null pointer reads as 0.
    auto count = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(message), kCountKey));
    count += g_bytes_get_size(chunk);
    g_object_set_data(G_OBJECT(message), kCountKey, GSIZE_TO_POINTER(count));
    // For example, with a limit of 100, chunks of 60 and 50 bytes give a count of 110 on the
    // second chunk, which is refused.
    if (count > limitOf(message)) refuseBody(message);
  });
}

void onRequestStarted(SoupServer*, SoupServerMessage* message, gpointer data) {
  // Connected after the server's own header handling, so this runs once the early
  // handlers have had their turn and before any byte of the body is read.
  g_signal_connect(message, "got-headers", G_CALLBACK(onGotHeaders), data);
  g_signal_connect(message, "got-chunk", G_CALLBACK(onGotChunk), data);
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

void limitRequestBodies(SoupServer* server, BodyLimit limit) {
  // The heap copy lives as long as the signal connection, and the destroy notify deletes it when
  // the handler is disconnected.
  auto* owned = new BodyLimit(std::move(limit));
  g_signal_connect_data(
      server, "request-started", G_CALLBACK(onRequestStarted), owned,
      [](gpointer data, GClosure*) { delete static_cast<BodyLimit*>(data); }, static_cast<GConnectFlags>(0));
}

bool validUtf8(std::string_view text) {
  // g_utf8_validate_len accepts NUL characters; none of our texts may carry one.
  return text.find('\0') == std::string_view::npos && g_utf8_validate_len(text.data(), text.size(), nullptr);
}

std::string requestBytes(SoupServerMessage* message) {
  SoupMessageBody* body = soup_server_message_get_request_body(message);
  // An absent or empty body returns at once, without flattening anything.
  if (body == nullptr || body->length == 0) return {};
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

std::string requestMediaType(SoupServerMessage* message) {
  // Passing nullptr for the parameters leaves only the media type, which is lower-cased:
  // "Application/JSON; charset=utf-8" gives "application/json".
  const char* type = soup_message_headers_get_content_type(soup_server_message_get_request_headers(message), nullptr);
  return type != nullptr ? lower(type) : std::string();
}

bool loopbackHostHeader(std::string_view host) {
  std::string name;
  // A bracketed IPv6 form such as "[::1]:8080" gives the name "::1"; anything after ']' must be
  // ':' followed by digits only.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || rest.find_first_not_of("0123456789", 1) != std::string_view::npos)) {
      return false;
    }
  } else {
    const size_t colon = host.find(':');
    // A port is split off only when there is exactly one colon, so a bare "::1" is kept whole and
    // parsed as an address below.
    if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
      // A port with anything but digits, as in "localhost:80x", is refused.
      if (host.find_first_not_of("0123456789", colon + 1) != std::string_view::npos) return false;
      name = host.substr(0, colon);
    } else {
      name = host;
    }
  }
  if (name.empty()) return false;
  // The letter case of the name does not matter: "LocalHost" passes.
  if (lower(name) == "localhost") return true;
  // Any other name must be an IP literal, so a name such as "example.test" does not parse and is
  // refused.
  GInetAddress* address = g_inet_address_new_from_string(name.c_str());
  if (address == nullptr) return false;
  const bool loopback = g_inet_address_get_is_loopback(address);
  g_object_unref(address);
  return loopback;
}

bool admitControl(SoupServerMessage* message) {
  const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Host");
  // Both the peer's address and the Host header must be loopback; if either is not, the answer is
  // 403.
  if (!fromLoopback(message) || host == nullptr || !loopbackHostHeader(host)) {
    respondJson(message, SOUP_STATUS_FORBIDDEN,
                {{"error", {{"code", "forbidden"}, {"message", "The control API answers only on loopback"}}}});
    return false;
  }
  const std::string method = soup_server_message_get_method(message);
  // GET and HEAD are exempt; any other method without an application/json body is answered 415.
  if (method != "GET" && method != "HEAD" && requestMediaType(message) != "application/json") {
    respondJson(message, SOUP_STATUS_UNSUPPORTED_MEDIA_TYPE,
                {{"error", {{"code", "unsupported_media_type"}, {"message", "Control calls take application/json"}}}});
    return false;
  }
  return true;
}

void respondInternalError(SoupServerMessage* message) {
  respondJson(message, SOUP_STATUS_INTERNAL_SERVER_ERROR,
              {{"error", {{"code", "internal"}, {"message", "The server could not handle the request"}}}});
}

}  // namespace quillon::standin
