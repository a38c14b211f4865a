// BrokerSecretStore is where the broker's credentials live between runs: the host's
// secure store (keyring, or the sealed file), reached by key, each answer naming the
// backend that served it ("keychain", "file" or "none"). The app supplies one over
// the host's secure-store commands; tests use FakeBrokerSecretStore. Answers may
// arrive on a later main-loop turn. Outlives the BrokerCredentials that use it.
#pragma once

#include <optional>
#include <string>

#include "core/async/task.h"

namespace quillon {

class BrokerSecretStore {
 public:
  struct Read {
    std::optional<std::string> value;
    std::string backend;
  };

  virtual ~BrokerSecretStore() = default;
  /** The stored text, or none; fails when the store cannot be read. */
  virtual Task<Read> get(const std::string& key) = 0;
  /** Completes with the backend label. */
  virtual Task<std::string> set(const std::string& key, const std::string& value) = 0;
  virtual Task<Unit> remove(const std::string& key) = 0;
};

}  // namespace quillon
