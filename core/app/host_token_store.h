// HostTokenStore is the service client's TokenStore over the host's secure store
// (the secure_store_get, _set and _delete host commands). It keeps nothing itself,
// and its answers never reach back into it, so a late host answer is harmless.
// Owned by ClientCore next to the HostBridge it uses; main thread only.
#pragma once

#include "core/app/host_bridge.h"
#include "core/service/token_store.h"

namespace quillon {

class HostTokenStore final : public TokenStore {
 public:
  explicit HostTokenStore(HostBridge& host) : host_(host) {}

  /** The stored text; none when the store holds nothing or answers no text. */
  Task<std::optional<std::string>> read(const std::string& key) override;
  Task<Unit> write(const std::string& key, const std::string& value) override;
  Task<Unit> erase(const std::string& key) override;

 private:
  HostBridge& host_;
};

}  // namespace quillon
