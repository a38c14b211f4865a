/*
 * Maps each BrokerSecretStore call onto a host secure-store command through HostBridge::invoke and
 * reshapes the answer with mapResult. A host failure passes through as the task's error. A missing
 * backend field reads as "none".
 */
#include "core/app/host_broker_secrets.h"

#include "core/async/combinators.h"
#include "core/util/json_read.h"

namespace quillon {

Task<BrokerSecretStore::Read> HostBrokerSecrets::get(const std::string& key) {
  return mapResult(host_.invoke("secure_store_get", {{"key", key}}), [](const nlohmann::json& answer) -> Result<Read> {
    // The value stays optional, so an answer without text reads as no secret rather than as a
    // failure.
    return Read{textAt(answer, "value"), textAt(answer, "backend").value_or("none")};
  });
}

Task<std::string> HostBrokerSecrets::set(const std::string& key, const std::string& value) {
  return mapResult(
      host_.invoke("secure_store_set", {{"key", key}, {"value", value}}),
      [](const nlohmann::json& answer) -> Result<std::string> { return textAt(answer, "backend").value_or("none"); });
}

Task<Unit> HostBrokerSecrets::remove(const std::string& key) {
  return mapResult(host_.invoke("secure_store_delete", {{"key", key}}),
                   [](const nlohmann::json&) -> Result<Unit> { return Unit{}; });
}

}  // namespace quillon
