// HostBrokerSecrets is the broker credentials' secure store over the host's
// secure_store_get, _set and _delete commands, with the backend each answer names.
// It keeps nothing itself, so a late host answer is harmless. Owned by ClientCore next
// to the HostBridge it uses; main thread only.
#pragma once

#include "core/app/host_bridge.h"
#include "core/broker/broker_secret_store.h"

namespace quillon {

class HostBrokerSecrets final : public BrokerSecretStore {
 public:
  explicit HostBrokerSecrets(HostBridge& host) : host_(host) {}

  Task<Read> get(const std::string& key) override;
  Task<std::string> set(const std::string& key, const std::string& value) override;
  Task<Unit> remove(const std::string& key) override;

 private:
  HostBridge& host_;
};

}  // namespace quillon
