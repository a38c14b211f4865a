/*
 * Runs string-producing jobs on GIO worker threads, never more than `threads_` at once, and queues
 * the rest in order. Each task's completion callback passes the answer to the job's `done` through
 * `finished`, which then starts the next waiting job. Each job holds a weak reference to its
 * worker, so results that arrive after the worker is gone are dropped.
 */
#include "sandbox/service/hash_worker.h"

#include <gio/gio.h>

#include <algorithm>

#include "core/util/boundary.h"

namespace quillon {

// Zero or a negative count still gives one thread.
HashWorker::HashWorker(int threads) : threads_(std::max(1, threads)) {}

void HashWorker::run(std::function<std::string()> work, std::function<void(std::string)> done) {
  queue_.push_back(new Job{std::move(work), std::move(done), {}, weak_.weak()});
  startWaiting();
}

void HashWorker::startWaiting() {
  while (running_ < threads_ && !queue_.empty()) {
    Job* job = queue_.front();
    queue_.pop_front();
    ++running_;
    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
          // Everything the job holds is taken out here, so it is released on the main
          // loop whichever thread drops the task last.
          auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
          auto done = std::move(job->done);
          auto work = std::move(job->work);
          auto owner = std::move(job->owner);
          // If the worker has been destroyed, `done` is never called.
          if (HashWorker* worker = owner.get()) worker->finished(std::move(done), std::move(job->answer));
        },
        nullptr);
    g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<Job*>(data); });
    g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
      auto* job = static_cast<Job*>(data);
      try {
        job->answer = job->work();
      } catch (...) {
        job->answer.clear();  // read as a failed check by every caller
      }
      g_task_return_boolean(task, TRUE);
    });
    // The task keeps its own reference while the thread runs, so this unref does not end the job
    // early.
    g_object_unref(task);
  }
}

HashWorker::~HashWorker() {
  // Only jobs that never started are freed here; running ones are freed by their task's destroy
  // function.
  for (Job* job : queue_) delete job;
}

void HashWorker::finished(std::function<void(std::string)> done, std::string answer) {
  // The count drops before `done` runs, so a `run` called from inside `done` can start a thread at
  // once.
  --running_;
  guarded("[QuillonService]", [&] { done(std::move(answer)); });
  startWaiting();
}

}  // namespace quillon
