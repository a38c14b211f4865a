// StreamRegistry keeps the page's open streams (ticks, candles) by the id the page
// chose for each, so the page can leave one by id and so everything is left when
// the core goes away. Main thread only.
#pragma once

#include <map>
#include <string>

#include "core/async/unsubscribe.h"

namespace quillon {

class StreamRegistry {
 public:
  StreamRegistry() = default;
  StreamRegistry(const StreamRegistry&) = delete;
  StreamRegistry& operator=(const StreamRegistry&) = delete;
  ~StreamRegistry() { leaveAll(); }

  bool has(const std::string& id) const { return streams_.count(id) > 0; }
  /** Keeps the undo of a stream under `id`. */
  void add(const std::string& id, Unsubscribe leave) { streams_[id] = std::move(leave); }
  /** Leaves one stream; an unknown id is ignored. */
  void leave(const std::string& id) {
    auto found = streams_.find(id);
    if (found == streams_.end()) return;
    Unsubscribe undo = found->second;
    streams_.erase(found);
    undo();
  }
  void leaveAll() {
    auto streams = std::move(streams_);
    streams_.clear();
    for (auto& [id, undo] : streams) undo();
  }

 private:
  std::map<std::string, Unsubscribe> streams_;
};

}  // namespace quillon
