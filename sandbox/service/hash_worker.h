// HashWorker runs the service stand-in's password hashing off the main loop, so a
// burst of sign-ins does not stall every other request. Jobs run on GTask worker
// threads, at most `threads` at once (the rest wait in order), and their answers come
// back on the main loop. A job's work must be pure: it may not touch the store or
// any other object of the main loop. Owned by QuillonService; main loop only.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "core/util/weak_ref.h"

namespace quillon {

class HashWorker {
 public:
  explicit HashWorker(int threads);
  ~HashWorker();
  HashWorker(const HashWorker&) = delete;
  HashWorker& operator=(const HashWorker&) = delete;

  /** Runs `work` on a worker thread; `done` gets its answer on the main loop, unless the worker is gone by then. */
  void run(std::function<std::string()> work, std::function<void(std::string)> done);
  /** Jobs started or waiting. */
  size_t pending() const { return queue_.size() + static_cast<size_t>(running_); }

 private:
  struct Job {
    std::function<std::string()> work;
    std::function<void(std::string)> done;
    std::string answer;
    WeakRef<HashWorker> owner;
  };
  void startWaiting();
  void finished(std::function<void(std::string)> done, std::string answer);

  int threads_;
  int running_ = 0;
  std::deque<Job*> queue_;
  WeakFactory<HashWorker> weak_{this};
};

}  // namespace quillon
