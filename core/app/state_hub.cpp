/*
 * Keeps each published value and sends pending names to the outlet from a single zero-delay timer.
 */
#include "core/app/state_hub.h"

namespace quillon {

void StateHub::publish(const std::string& name, nlohmann::json value) {
  latest_[name] = std::move(value);
  pending_.insert(name);
  if (!flushTimer_.active()) flushTimer_ = scheduler_.after(0, [this] { flush(); });
}

nlohmann::json StateHub::latest(const std::string& name) const {
  auto found = latest_.find(name);
  return found == latest_.end() ? nlohmann::json(nullptr) : found->second;
}

void StateHub::flush() {
  std::set<std::string> names;
  // Swapping first means outlet callbacks that publish land in a fresh pending set.
  names.swap(pending_);
  for (const std::string& name : names) outlet_(name, latest_[name]);
}

}  // namespace quillon
