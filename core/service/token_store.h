// TokenStore is where the service client keeps its sign-in token between runs: read,
// write and erase of text by key. The app supplies one over the host's secure store;
// the service client needs nothing else of the host. Answers may arrive on a later
// main-loop turn. Outlives the ServiceClient that uses it; main loop only.
#pragma once

#include <optional>
#include <string>

#include "core/async/task.h"

namespace quillon {

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  /** The stored text, or none; fails when the store cannot be read. */
  virtual Task<std::optional<std::string>> read(const std::string& key) = 0;
  virtual Task<Unit> write(const std::string& key, const std::string& value) = 0;
  virtual Task<Unit> erase(const std::string& key) = 0;
};

}  // namespace quillon
