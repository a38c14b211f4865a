// PublicStats: the service's public counts for the Dashboard (`statsPublic`), asked
// when it starts and every 60,000 ms while it runs. Each answer with both counts
// replaces them; a failure keeps the last ones. The first answer of a run also gives
// the tutorial video's link (`dashboard_video_url`); a failed first request, or one
// without a text link, leaves none — so one request serves both.
//
// Owned by the Dashboard's feed; main loop only. stop() cancels the timer and makes
// answers still under way count for nothing; start() begins afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/async/scheduler.h"
#include "core/async/task.h"
#include "core/util/listener_list.h"
#include "core/util/weak_ref.h"

namespace quillon {

class PublicStats {
 public:
  static constexpr int64_t kRefreshMs = 60'000;
  using Fetch = std::function<Task<nlohmann::json>()>;

  struct Counts {
    double active = 0;
    double total = 0;
  };
  enum class Link { kLoading, kAnswered };

  PublicStats(Scheduler& scheduler, Fetch fetch);
  PublicStats(const PublicStats&) = delete;
  PublicStats& operator=(const PublicStats&) = delete;

  void start();
  void stop();
  bool running() const { return timer_.active(); }

  const std::optional<Counts>& counts() const { return counts_; }
  Link linkState() const { return link_; }
  /** The first answer's video link; empty when it failed or had none. */
  const std::string& videoLink() const { return videoLink_; }

  [[nodiscard]] Unsubscribe onChange(std::function<void()> listener) { return changed_.add(std::move(listener)); }

 private:
  void ask();
  void answered(uint64_t run, const Result<nlohmann::json>& result);

  Scheduler& scheduler_;
  Fetch fetch_;
  std::optional<Counts> counts_;
  Link link_ = Link::kLoading;
  std::string videoLink_;
  uint64_t run_ = 0;
  Timer timer_;
  ListenerList<> changed_;
  WeakFactory<PublicStats> weak_{this};  // last: invalidated first
};

}  // namespace quillon
