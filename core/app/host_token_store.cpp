/*
 * Maps TokenStore reads, writes and erasures onto the host secure-store commands through
 * HostBridge::invoke. A host failure becomes the task's error, and the answers of writes and
 * erasures are ignored.
 */
#include "core/app/host_token_store.h"

#include "core/async/combinators.h"
#include "core/util/json_read.h"

namespace quillon {

Task<std::optional<std::string>> HostTokenStore::read(const std::string& key) {
  return mapResult(host_.invoke("secure_store_get", {{"key", key}}),
                   [](const nlohmann::json& answer) -> Result<std::optional<std::string>> {
                     // A value that is absent or not text reads as no token rather than as a
                     // failure.
                     return Result<std::optional<std::string>>(textAt(answer, "value"));
                   });
}

Task<Unit> HostTokenStore::write(const std::string& key, const std::string& value) {
  return mapResult(host_.invoke("secure_store_set", {{"key", key}, {"value", value}}),
                   [](const nlohmann::json&) -> Result<Unit> { return Unit{}; });
}

Task<Unit> HostTokenStore::erase(const std::string& key) {
  return mapResult(host_.invoke("secure_store_delete", {{"key", key}}),
                   [](const nlohmann::json&) -> Result<Unit> { return Unit{}; });
}

}  // namespace quillon
