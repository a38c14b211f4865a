// Error is the failure value of every operation in the core: a `code` to branch on,
// a `message` to show, and, where the source has them, an HTTP-like `status`,
// extra `data` and flags. Errors are plain values; nothing in the core throws
// across a module boundary.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillon {

struct Error {
  std::string code;
  std::string message;
  std::optional<int> status;
  nlohmann::json data;  // null when the source has none
  bool marketData = false;

  static Error make(std::string code, std::string message) {
    Error error;
    error.code = std::move(code);
    error.message = std::move(message);
    return error;
  }
};

}  // namespace quillon
