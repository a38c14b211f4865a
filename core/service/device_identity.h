// How this computer introduces itself to the Quillon service: a device id (a random
// version-4 UUID kept for good in the local store under `quillon_device_id`, made on
// first use) and the device facts sent with the account status call. The host does
// not grant the host-name query, so the label is the platform name alone. Plain
// functions; main loop only, like the store they read.
#pragma once

#include <string>

#include "core/store/local_store.h"

namespace quillon {

struct DeviceFacts {
  std::string platform;
  std::string label;
};

/** The stored device id, made and stored first when missing; one that cannot be stored still serves this run. */
std::string deviceId(KeyValueStore& localStore);

/** The facts for the host's platform name ("unknown" when the host names none). */
DeviceFacts deviceFacts(const std::string& platformName);

}  // namespace quillon
