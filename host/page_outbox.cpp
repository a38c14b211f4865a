/*
 * Joins pushed JSON texts into one array text that goes out when the frame timer fires or when
 * flush is called.
 */
#include "host/page_outbox.h"

namespace quillon {

void PageOutbox::push(const std::string& message) {
  batch_ += batch_.empty() ? '[' : ',';
  batch_ += message;
  if (!timer_.active()) timer_ = scheduler_.after(kWindowMs, [this] { flush(); });
}

void PageOutbox::flush() {
  timer_.cancel();
  if (batch_.empty()) return;
  std::string batch = std::move(batch_);
  // Emptying batch_ before send_ runs lets a push made from inside send_ start a new batch and
  // timer instead of joining the one being sent.
  batch_.clear();
  batch += ']';
  send_(batch);
}

}  // namespace quillon
