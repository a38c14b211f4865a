// The HTTP transport the core's HTTPS clients (the service client, the broker's
// token and REST calls) talk through: one request in, one answer (status and body)
// out, or a failure when nothing answered (no route, refused, timed out,
// cancelled). The sender may pass an HttpCancel to abandon a request under way; the
// service client does so when its overall time runs out. Production uses libsoup;
// unit tests use FakeHttpTransport. Main loop only.
#pragma once

#include <functional>
#include <memory>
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

/**
 * The sender's way to abandon one request. The transport tells it how to stop the
 * request (`onCancel`) and that the request ended (`finished`); `cancel()` runs the
 * stop once, and does nothing after the request ended. A transport whose request was
 * stopped fails its task.
 */
class HttpCancel {
 public:
  void cancel() {
    cancelled_ = true;
    auto stop = std::exchange(stop_, nullptr);
    if (stop) stop();
  }
  bool cancelled() const { return cancelled_; }

  /** How to stop the request; runs at once when the sender cancelled already. */
  void onCancel(std::function<void()> stop) {
    if (cancelled_) {
      stop();
      return;
    }
    stop_ = std::move(stop);
  }
  /** The request ended: later cancels stop nothing. */
  void finished() { stop_ = nullptr; }

 private:
  bool cancelled_ = false;
  std::function<void()> stop_;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  /**
   * Completes with the answer, whatever its status; fails only when nothing answered
   * or the request was cancelled. `cancel` may be null.
   */
  virtual Task<HttpResponse> send(HttpRequest request, std::shared_ptr<HttpCancel> cancel) = 0;
};

}  // namespace quillon
