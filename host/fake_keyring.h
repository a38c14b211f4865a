// Keyrings for tests: one that is never available, and one in memory that can be
// told to read back something other than what was written.
#pragma once

#include <map>

#include "host/keyring.h"

namespace quillon {

class NoKeyring final : public Keyring {
 public:
  Result<std::string> read(const std::string&) override { return Error::make("KeyringError", "no keyring"); }
  Status write(const std::string&, const std::string&) override { return Error::make("KeyringError", "no keyring"); }
  Status remove(const std::string&) override { return Error::make("KeyringError", "no keyring"); }
};

class MemoryKeyring final : public Keyring {
 public:
  std::map<std::string, std::string> items;
  bool garbleReads = false;

  Result<std::string> read(const std::string& key) override {
    auto found = items.find(key);
    if (found == items.end()) return Error::make("KeyringError", "no matching item");
    return garbleReads ? found->second + "?" : found->second;
  }
  Status write(const std::string& key, const std::string& value) override {
    items[key] = value;
    return okStatus();
  }
  Status remove(const std::string& key) override {
    items.erase(key);
    return okStatus();
  }
};

}  // namespace quillon
