/*
 * Works out how this computer identifies itself to the service: a lasting random id read from the
 * local store, made on first use, and platform facts whose label repeats the platform name.
 */
#include "core/service/device_identity.h"

#include "core/util/crypto.h"
#include "core/util/log.h"

namespace quillon {
namespace {

constexpr const char* kDeviceIdKey = "quillon_device_id";

}  // namespace

std::string deviceId(KeyValueStore& localStore) {
  // An empty stored value counts as missing, so a new id replaces it.
  if (auto stored = localStore.get(kDeviceIdKey); stored && !stored->empty()) return *stored;
  std::string made = randomUuid();
  // When the write fails the new id is still returned, so each later run makes a different one.
  if (Status kept = localStore.set(kDeviceIdKey, made); !kept.ok()) {
    logWarn("[Quillon] the device id could not be kept: " + kept.error().message);
  }
  return made;
}

DeviceFacts deviceFacts(const std::string& platformName) {
  const std::string platform = platformName.empty() ? "unknown" : platformName;
  // The label is the platform name as well.
  return DeviceFacts{platform, platform};
}

}  // namespace quillon
