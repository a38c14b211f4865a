// The HTTP transport the service client talks through: one request in, one
// answer (status and body) out, or a failure when nothing answered (no route,
// refused, timed out). Production uses libsoup with a bounded time per request;
// unit tests use FakeHttpTransport. Main loop only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/async/task.h"

namespace quillon {

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when not empty

  /** The value of a header, or empty. */
  std::string header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return {};
  }
  bool hasHeader(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return true;
    }
    return false;
  }
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  /** Completes with the answer, whatever its status; fails only when nothing answered. */
  virtual Task<HttpResponse> send(HttpRequest request) = 0;
};

}  // namespace quillon
