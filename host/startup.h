// Start-up pieces: building the configuration on a helper thread with an 8 MiB
// stack, which the main thread joins before the window exists; and HelperThread,
// for start-up work that must not hold the process's exit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

/**
 * Runs `work` on a thread of its own that the main thread waits for only so long:
 * finishWithin() joins it when it ends in time and otherwise leaves it to end with
 * the process. The work must therefore use only what it owns (captured by value);
 * it may outlive everything of main(). Created and finished on the main thread.
 */
class HelperThread {
 public:
  explicit HelperThread(std::function<void()> work);
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;
  /** Does not wait: a thread still running is left. */
  ~HelperThread();

  /** Whether the work ended within `limit`; afterwards the thread is joined or left. */
  bool finishWithin(std::chrono::milliseconds limit);

 private:
  struct Done {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
  };
  std::shared_ptr<Done> done_ = std::make_shared<Done>();
  std::thread thread_;
};

}  // namespace quillon
