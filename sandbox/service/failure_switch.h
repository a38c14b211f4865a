// FailureSwitch is the service stand-in's one way for tests to make requests fail:
// armed for a path (after "/api") with a count and an error, the next `count`
// requests to that path answer the error before any route runs, so they change
// nothing. Main loop only.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace quillon {

class FailureSwitch {
 public:
  struct Failure {
    int status = 500;
    std::string code;
    std::string message;
  };

  void arm(const std::string& path, int count, Failure failure) {
    if (count <= 0) {
      armed_.erase(path);
      return;
    }
    armed_[path] = {count, std::move(failure)};
  }

  /** The failure for one request to `path`, used up; none when the path is not armed. */
  std::optional<Failure> take(const std::string& path) {
    auto found = armed_.find(path);
    if (found == armed_.end()) return std::nullopt;
    Failure failure = found->second.second;
    if (--found->second.first == 0) armed_.erase(found);
    return failure;
  }

 private:
  std::map<std::string, std::pair<int, Failure>> armed_;
};

}  // namespace quillon
