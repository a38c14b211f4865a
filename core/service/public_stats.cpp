/*
 * Polls public counts through the given fetch function, at start and on a timer. Each answer is
 * tagged with the run number at the time it was asked. stop() and start() bump that number, so
 * answers from an earlier run are dropped. Listeners hear of a restart and of any answer that
 * changes state.
 */
#include "core/service/public_stats.h"

#include "core/util/json_read.h"

namespace quillon {

PublicStats::PublicStats(Scheduler& scheduler, Fetch fetch) : scheduler_(scheduler), fetch_(std::move(fetch)) {}

void PublicStats::start() {
  // Bumps the run, so answers still under way from the earlier run are ignored.
  stop();
  counts_.reset();
  link_ = Link::kLoading;
  videoLink_.clear();
  timer_ = scheduler_.every(kRefreshMs, [this] { ask(); });
  // Listeners see the loading state before the first answer.
  changed_.notify();
  ask();
}

void PublicStats::stop() {
  ++run_;
  timer_.cancel();
}

void PublicStats::ask() {
  Task<nlohmann::json> asking = fetch_();
  // The weak reference lets an answer that arrives after destruction do nothing.
  asking.then([self = weak_.weak(), run = run_](const Result<nlohmann::json>& result) {
    if (self) self->answered(run, result);
  });
}

void PublicStats::answered(uint64_t run, const Result<nlohmann::json>& result) {
  if (run != run_) return;
  bool changed = false;
  // Only the first answer of a run sets the link, failed or not. Later answers touch the counts
  // only.
  if (link_ == Link::kLoading) {
    link_ = Link::kAnswered;
    if (result.ok()) videoLink_ = textAt(result.value(), "dashboard_video_url").value_or("");
    changed = true;
  }
  if (result.ok()) {
    std::optional<double> active = numberAt(result.value(), "active_users");
    std::optional<double> total = numberAt(result.value(), "total_users");
    // Counts are replaced only when both numbers are present. Otherwise the last ones stay.
    if (active && total) {
      counts_ = Counts{*active, *total};
      changed = true;
    }
  }
  if (changed) changed_.notify();
}

}  // namespace quillon
