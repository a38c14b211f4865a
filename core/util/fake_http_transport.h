// FakeHttpTransport: answers requests from a function and keeps every request, for
// the unit tests of the HTTP clients. Without an answer function nothing answers; with
// `hang` set a request stays open until its sender cancels it (a server that never
// finishes its answer).
#pragma once

#include <functional>
#include <vector>

#include "core/util/http_transport.h"

namespace quillon {

class FakeHttpTransport final : public HttpTransport {
 public:
  std::vector<HttpRequest> requests;
  std::function<Result<HttpResponse>(const HttpRequest&)> answer;
  bool hang = false;
  int cancelled = 0;  // hanging requests that their sender cancelled

  Task<HttpResponse> send(HttpRequest request, std::shared_ptr<HttpCancel> cancel) override {
    requests.push_back(request);
    if (hang) {
      TaskSource<HttpResponse> open;
      if (cancel) {
        cancel->onCancel([this, open] {
          ++cancelled;
          open.complete(Error::make("network_error", "cancelled"));
        });
      }
      return open.task();
    }
    if (!answer) return readyTask<HttpResponse>(Error::make("network_error", "unreachable"));
    return readyTask(answer(request));
  }
};

}  // namespace quillon
