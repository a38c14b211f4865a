// Start-up pieces that run before the window exists: building the configuration
// on a helper thread with an 8 MiB stack, which the main thread joins.
#pragma once

#include <functional>
#include <string>

#include "core/app/app_config.h"

namespace quillon {

struct StartupConfig {
  AppConfig app;
};

/**
 * Runs `build` on a helper thread with an 8 MiB stack and waits for it. Fails with
 * code "ThreadFailed" when the thread cannot be started.
 */
Result<StartupConfig> buildOnHelperThread(const std::function<Result<StartupConfig>()>& build);

/** Builds the configuration: QUILLON_CONFIG applied, and a page present in the asset table. */
Result<StartupConfig> buildStartupConfig();

}  // namespace quillon
