/*
 * Runs start-up work off the main thread in two ways. buildOnHelperThread starts a pthread with an
 * 8 MiB stack, lets it fill a HelperJob, and joins it before returning the result. HelperThread
 * shares a done flag with its std::thread through a shared pointer, so finishWithin can wait a
 * bounded time and then join or detach.
 */
#include "host/startup.h"

#include <pthread.h>

#include <cstring>
#include <optional>

#include "host/asset_table.h"

namespace quillon {
namespace {

constexpr size_t kHelperStackBytes = 8 * 1024 * 1024;

// The build function is borrowed, which holds because the caller joins before returning; result
// stays empty until the helper fills it.
struct HelperJob {
  const std::function<Result<StartupConfig>()>* build;
  std::optional<Result<StartupConfig>> result;
};

void* runHelper(void* raw) {
  auto* job = static_cast<HelperJob*>(raw);
  job->result.emplace((*job->build)());
  return nullptr;
}

}  // namespace

Result<StartupConfig> buildOnHelperThread(const std::function<Result<StartupConfig>()>& build) {
  HelperJob job{&build, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int code = pthread_attr_setstacksize(&attributes, kHelperStackBytes);
  pthread_t thread{};
  // The thread is created only when the stack size was accepted; either failure code is reported.
  if (code == 0) code = pthread_create(&thread, &attributes, &runHelper, &job);
  pthread_attr_destroy(&attributes);
  if (code != 0) {
    return Error::make("ThreadFailed", std::string("unable to create thread with 8MiB stack: ") + std::strerror(code));
  }
  pthread_join(thread, nullptr);
  // pthread_join ensures the result was filled before it is moved out.
  return std::move(*job.result);
}

Result<StartupConfig> buildStartupConfig() {
  auto app = loadAppConfig();
  if (!app) return app.error();
  bool hasPage = false;
  // Only an entry whose path is exactly /index.html counts.
  for (const PackedAsset& asset : packedAssets()) hasPage = hasPage || std::strcmp(asset.path, "/index.html") == 0;
  if (!hasPage) return Error::make("ConfigInvalid", "the asset table holds no index.html");
  return StartupConfig{std::move(app).value()};
}

HelperThread::HelperThread(std::function<void()> work)
    : thread_([done = done_, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> hold(done->lock);
        done->done = true;
        done->changed.notify_all();
      }) {}

// A zero wait joins a finished thread and detaches one still running, so the std::thread is never
// destroyed while joinable.
HelperThread::~HelperThread() { (void)finishWithin(std::chrono::milliseconds(0)); }

bool HelperThread::finishWithin(std::chrono::milliseconds limit) {
  bool ended = false;
  {
    std::unique_lock<std::mutex> hold(done_->lock);
    ended = done_->changed.wait_for(hold, limit, [this] { return done_->done; });
  }
  // A thread already joined or detached by an earlier call is left alone, and only the flag is
  // reported.
  if (!thread_.joinable()) return ended;
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
  return ended;
}

}  // namespace quillon
