// FakeHttpTransport: answers requests from a function and keeps every request, for
// the service client's unit tests. Without an answer function nothing answers.
#pragma once

#include <functional>
#include <vector>

#include "core/service/http_transport.h"

namespace quillon {

class FakeHttpTransport final : public HttpTransport {
 public:
  std::vector<HttpRequest> requests;
  std::function<Result<HttpResponse>(const HttpRequest&)> answer;

  Task<HttpResponse> send(HttpRequest request) override {
    requests.push_back(request);
    if (!answer) return readyTask<HttpResponse>(Error::make("network_error", "unreachable"));
    return readyTask(answer(request));
  }
};

}  // namespace quillon
