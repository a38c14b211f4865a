#include "host/event_hub.h"

#include <vector>

#include "core/util/boundary.h"

namespace quillon {

int EventHub::listen(std::string event, std::optional<std::string> target, Handler handler) {
  int id = nextId_++;
  listeners_[id] = Listener{std::move(event), std::move(target), std::move(handler)};
  return id;
}

void EventHub::unlisten(int id) { listeners_.erase(id); }

void EventHub::emit(const std::string& event, const nlohmann::json& payload) { deliver(std::nullopt, event, payload); }

void EventHub::emitTo(const std::string& target, const std::string& event, const nlohmann::json& payload) {
  deliver(target, event, payload);
}

size_t EventHub::listenerCount(const std::string& event) const {
  size_t count = 0;
  for (const auto& [id, listener] : listeners_) count += listener.event == event ? 1 : 0;
  return count;
}

void EventHub::deliver(const std::optional<std::string>& target, const std::string& event,
                       const nlohmann::json& payload) {
  std::vector<int> ids;
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    if (target && listener.target && *listener.target != *target) continue;
    ids.push_back(id);
  }
  for (int id : ids) {
    auto found = listeners_.find(id);
    if (found == listeners_.end()) continue;  // removed by an earlier handler
    Handler handler = found->second.handler;
    // Emits come from C callbacks (the bus worker's posts, WebKit messages): a failing
    // listener is logged and the others still hear the event.
    guarded("[Events]", [&] { handler(payload); });
  }
}

}  // namespace quillon
