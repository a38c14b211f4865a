// EventHub carries the host's named events (such as "deep-link://new-url") to
// whoever listens: the page, through the message channel, and the core. Each
// listener has an id to unlisten with. Events go out in the order they are
// emitted; a handler removed during delivery is not called after its removal; a
// handler that throws is logged and does not keep the event from the others.
// Owned by the main window's owner; main thread only.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillon {

class EventHub {
 public:
  using Handler = std::function<void(const nlohmann::json& payload)>;

  /** `target` limits the listener to events sent to one window label; none means any. */
  int listen(std::string event, std::optional<std::string> target, Handler handler);
  void unlisten(int id);
  /** Sends to every listener of the event. */
  void emit(const std::string& event, const nlohmann::json& payload);
  /** Sends to the listeners of the event whose target is `target` or any. */
  void emitTo(const std::string& target, const std::string& event, const nlohmann::json& payload);
  /** How many listeners an event has. */
  size_t listenerCount(const std::string& event) const;

 private:
  struct Listener {
    std::string event;
    std::optional<std::string> target;
    Handler handler;
  };
  void deliver(const std::optional<std::string>& target, const std::string& event, const nlohmann::json& payload);

  std::map<int, Listener> listeners_;
  int nextId_ = 1;
};

}  // namespace quillon
