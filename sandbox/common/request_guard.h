// The defences both stand-in servers put in front of their routes, as a real server
// would: request bodies limited before they are read, text that must be valid UTF-8,
// control calls admitted only from this machine and only as JSON, and a guard that
// turns a stray exception in a handler into a 500 answer instead of the end of the
// process. Everything here runs on the server's main loop.
#pragma once

#include <libsoup/soup.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/util/boundary.h"

namespace quillon::standin {

/** The largest body a request may carry, by method and path (0: no body at all). */
using BodyLimit = std::function<size_t(std::string_view method, std::string_view path)>;

/**
 * Checks every request's body size as soon as its headers are in, for every path of
 * the server. A declared `Content-Length` over the limit is answered 413 at once; a
 * chunked body is counted as it arrives and answered 413 once over. In both cases the
 * request body stops accumulating, so the refused bytes are read and dropped, never
 * kept, and the route's handler does not run.
 */
void limitRequestBodies(SoupServer* server, BodyLimit limit);

/** Valid UTF-8 without NUL characters. */
bool validUtf8(std::string_view text);

/** The request body's bytes (empty when there is none). */
std::string requestBytes(SoupServerMessage* message);

/** The request's media type without parameters, lower case ("" when absent). */
std::string requestMediaType(SoupServerMessage* message);

/** True for a Host header naming a loopback address or "localhost", with or without a port. */
bool loopbackHostHeader(std::string_view host);

/**
 * Admits a control call: from a loopback peer, with a loopback `Host` header (so a page
 * reached through DNS rebinding is refused), and, for every method but GET and HEAD,
 * with `Content-Type: application/json` (which a web page cannot send to another
 * origin without asking first). Otherwise answers 403 or 415 and returns false.
 */
bool admitControl(SoupServerMessage* message);

/** Answers 500 with {"error": {"code": "internal", "message": ...}}. */
void respondInternalError(SoupServerMessage* message);

/**
 * Runs a libsoup handler's body; an exception is logged under `tag` and answered 500,
 * so no request ends the process.
 */
template <typename Body>
void guardedHandler(const char* tag, SoupServerMessage* message, Body&& body) noexcept {
  if (!guarded(tag, std::forward<Body>(body))) respondInternalError(message);
}

}  // namespace quillon::standin
