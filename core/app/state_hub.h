// StateHub holds the latest snapshot of each named piece of core state
// (`serviceSession`, `brokerSession`, `trade`, …) and sends it to the page. Changes
// are coalesced: however often a name is published within one turn of the main
// loop, the page receives one message with the newest value, on the next turn.
// Owned by ClientCore; main thread only.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/async/scheduler.h"

namespace quillon {

class StateHub {
 public:
  using Outlet = std::function<void(const std::string& name, const nlohmann::json& value)>;

  StateHub(Scheduler& scheduler, Outlet outlet) : scheduler_(scheduler), outlet_(std::move(outlet)) {}

  void publish(const std::string& name, nlohmann::json value);
  /** The latest value of a name, or null before the first publish. */
  nlohmann::json latest(const std::string& name) const;

 private:
  void flush();

  Scheduler& scheduler_;
  Outlet outlet_;
  std::map<std::string, nlohmann::json> latest_;
  std::set<std::string> pending_;
  Timer flushTimer_;
};

}  // namespace quillon
