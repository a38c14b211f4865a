// FaultPlan holds the failures and delays the Deriv stand-in's control API injects,
// keyed by a WebSocket call name ("buy") or an HTTP path ("/oauth2/token",
// "/trading/v1/options/accounts/*/otp", where "*" stands for one path segment).
// A failure lets `after` matching requests pass, then fails the next `count` with its
// status, code and message, then is spent. Owned by DerivSandbox; main loop only.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/result.h"

namespace quillon {

class FaultPlan {
 public:
  struct Failure {
    int64_t after = 0;
    int64_t count = 1;
    int status = 500;
    std::string code;     // empty: the route's own default
    std::string message;  // empty: the route's own default
  };

  /**
   * Reads a `fail` control body: `call` or `path` (exactly one), `count` (0 clears),
   * `after`, `status` (400 to 599), `code`, `message`. Nothing changes on an error.
   */
  Status setFailure(const nlohmann::json& body);
  /** Reads a `delay` control body: `call` or `path`, `ms` (0 clears, at most an hour). */
  Status setDelay(const nlohmann::json& body);
  void clear();

  /** Counts one request under `key` and answers the failure it meets, if any. */
  std::optional<Failure> take(std::string_view key);
  /** The delay for `key` in milliseconds (0 when none). */
  int64_t delayFor(std::string_view key) const;

 private:
  static bool matches(std::string_view pattern, std::string_view key);
  std::map<std::string, Failure> failures_;
  std::map<std::string, int64_t> delays_;
};

}  // namespace quillon
