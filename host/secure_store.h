// SecureStore is the interface of the credential store used by the host commands:
// get, set and delete of text values by key, each answering which backend served
// it ("keychain", "file", or "none" when a get found nothing). The real store
// (desktop keyring first, sealed file fallback) implements it; MemorySecureStore
// is a stand-in that keeps values in memory only. Main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/async/result.h"

namespace quillon {

struct SecureGetResult {
  std::optional<std::string> value;
  std::string backend;
};

struct SecureSetResult {
  std::string backend;
};

class SecureStore {
 public:
  virtual ~SecureStore() = default;
  virtual Result<SecureGetResult> get(const std::string& key) = 0;
  virtual Result<SecureSetResult> set(const std::string& key, const std::string& value) = 0;
  virtual Status remove(const std::string& key) = 0;
};

class MemorySecureStore final : public SecureStore {
 public:
  explicit MemorySecureStore(std::string backend = "file") : backend_(std::move(backend)) {}
  Result<SecureGetResult> get(const std::string& key) override {
    auto found = values_.find(key);
    if (found == values_.end()) return SecureGetResult{std::nullopt, "none"};
    return SecureGetResult{found->second, backend_};
  }
  Result<SecureSetResult> set(const std::string& key, const std::string& value) override {
    values_[key] = value;
    return SecureSetResult{backend_};
  }
  Status remove(const std::string& key) override {
    values_.erase(key);
    return okStatus();
  }

 private:
  std::string backend_;
  std::map<std::string, std::string> values_;
};

}  // namespace quillon
