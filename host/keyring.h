// The desktop keyring (the Secret Service on the session bus) as the secure
// store's first backend: one item per key, addressed by the service
// "com.quillon.app" and the user name equal to the key; the item's secret is the
// value. Every call may fail (no bus, no service, locked); callers fall back.
// Main thread only; calls are synchronous and return quickly when no service runs.
#pragma once

#include <optional>
#include <string>

#include "core/async/result.h"

namespace quillon {

class Keyring {
 public:
  virtual ~Keyring() = default;
  /** The secret, or an error (a missing item included). */
  virtual Result<std::string> read(const std::string& key) = 0;
  virtual Status write(const std::string& key, const std::string& value) = 0;
  virtual Status remove(const std::string& key) = 0;
};

/** The Secret Service through libsecret. */
class SecretServiceKeyring final : public Keyring {
 public:
  Result<std::string> read(const std::string& key) override;
  Status write(const std::string& key, const std::string& value) override;
  Status remove(const std::string& key) override;
};

}  // namespace quillon
