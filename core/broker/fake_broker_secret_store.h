// FakeBrokerSecretStore: an in-memory secure store for the broker's unit tests. Each
// operation can be made to fail, and every write is recorded.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/broker/broker_secret_store.h"

namespace quillon {

class FakeBrokerSecretStore final : public BrokerSecretStore {
 public:
  std::map<std::string, std::string> values;
  std::vector<std::string> written;  // every value ever set, in order
  bool failGet = false;
  bool failSet = false;
  bool failRemove = false;

  Task<Read> get(const std::string& key) override {
    if (failGet) return readyTask<Read>(Error::make("", "keyring locked"));
    auto found = values.find(key);
    return readyTask(Read{found == values.end() ? std::nullopt : std::optional(found->second), "keychain"});
  }
  Task<std::string> set(const std::string& key, const std::string& value) override {
    if (failSet) return readyTask<std::string>(Error::make("", "keyring locked"));
    values[key] = value;
    written.push_back(value);
    return readyTask<std::string>("keychain");
  }
  Task<Unit> remove(const std::string& key) override {
    if (failRemove) return readyTask<Unit>(Error::make("", "keyring locked"));
    values.erase(key);
    return readyTask(Unit{});
  }
};

}  // namespace quillon
