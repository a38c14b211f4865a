// PageOutbox holds the messages the native side sends to the page (events and states)
// for one frame and hands them over as one JSON array: the page then runs one script
// call and one rendering update for everything the core sent within that frame,
// instead of one of each per message. With twelve price streams ticking once a second
// (and the simulated ones on the whole second) the start page's twenty-odd messages a
// second arrive as one batch: the program's idle CPU went from 9.4 % to 6.6 % of a core
// (bench/run resources, release build, software GL).
//
// flush() hands the waiting messages over at once; the channel calls it before it
// answers a page call, so an answer never overtakes a message sent before it.
//
// Lives on the main loop; the send callback is called from push's timer or from
// flush, never after the outbox is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/async/scheduler.h"

namespace quillon {

class PageOutbox {
 public:
  /** One frame at 60 Hz. */
  static constexpr int64_t kWindowMs = 16;
  /** Receives `[message, …]`, each message as the JSON text it was pushed with. */
  using Send = std::function<void(const std::string& batch)>;

  PageOutbox(Scheduler& scheduler, Send send) : scheduler_(scheduler), send_(std::move(send)) {}
  PageOutbox(const PageOutbox&) = delete;
  PageOutbox& operator=(const PageOutbox&) = delete;

  /** Queues one message (a JSON text); the first of a batch starts the frame's timer. */
  void push(const std::string& message);
  /** Sends what is waiting now, if anything. */
  void flush();

 private:
  Scheduler& scheduler_;
  Send send_;
  std::string batch_;  // "[m1,m2" while messages wait, empty otherwise
  Timer timer_;
};

}  // namespace quillon
