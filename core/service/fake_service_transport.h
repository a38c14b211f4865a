// FakeServiceTransport: the Quillon service for the session's unit tests. Answers by
// path (after the base address) from a table of routes; a path without a route is
// unreachable; a held path keeps its requests open until the test answers them, so
// answers can arrive late and out of order. Every request is kept.
#pragma once

#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/util/http_transport.h"
#include "core/util/json_read.h"

namespace quillon {

class FakeServiceTransport final : public HttpTransport {
 public:
  static constexpr const char* kBase = "https://service.test/api";

  struct Held {
    HttpRequest request;
    TaskSource<HttpResponse> answer;
  };

  std::vector<HttpRequest> requests;
  std::map<std::string, std::function<HttpResponse(const HttpRequest&)>> routes;
  std::set<std::string> held;
  std::vector<Held> waiting;

  static std::string pathOf(const HttpRequest& request) { return request.url.substr(std::string(kBase).size()); }
  static nlohmann::json bodyOf(const HttpRequest& request) { return parseJson(request.body).value_or(nullptr); }

  void answerWith(const std::string& path, int status, nlohmann::json body) {
    routes[path] = [status, body](const HttpRequest&) { return HttpResponse{status, dumpJson(body)}; };
  }

  Task<HttpResponse> send(HttpRequest request, std::shared_ptr<HttpCancel>) override {
    requests.push_back(request);
    const std::string path = pathOf(request);
    if (held.count(path)) {
      waiting.push_back({request, TaskSource<HttpResponse>()});
      return waiting.back().answer.task();
    }
    auto route = routes.find(path);
    if (route == routes.end()) return readyTask<HttpResponse>(Error::make("network_error", "unreachable"));
    return readyTask(route->second(request));
  }

  /** Answers the oldest held request to `path`; false when none waits. */
  bool release(const std::string& path, int status, const nlohmann::json& body) {
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (pathOf(it->request) != path) continue;
      TaskSource<HttpResponse> answer = it->answer;
      waiting.erase(it);
      answer.complete(HttpResponse{status, dumpJson(body)});
      return true;
    }
    return false;
  }

  /** Answers the newest held request to `path` (answers out of order); false when none waits. */
  bool releaseNewest(const std::string& path, int status, const nlohmann::json& body) {
    for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
      if (pathOf(it->request) != path) continue;
      TaskSource<HttpResponse> answer = it->answer;
      waiting.erase(std::next(it).base());
      answer.complete(HttpResponse{status, dumpJson(body)});
      return true;
    }
    return false;
  }

  std::vector<HttpRequest> sentTo(const std::string& path) const {
    std::vector<HttpRequest> out;
    for (const auto& request : requests) {
      if (pathOf(request) == path) out.push_back(request);
    }
    return out;
  }
};

}  // namespace quillon
