// FakeHostServices: an in-memory host for the core's tests. Commands answer from a
// table, events are delivered by deliver(), and every call is recorded.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/app/host_services.h"

namespace quillon {

// Every answer is a ready task, so awaiting code continues at once; LateHostServices delays the
// same answers.
class FakeHostServices : public HostServices {
 public:
  struct Listener {
    std::string event;
    EventHandler handler;
  };

  // Keyed by command name; a name not in the table answers an error with an empty code.
  std::map<std::string, std::function<Result<nlohmann::json>(const nlohmann::json&)>> commands;
  // Every invoked name in call order, found or not.
  std::vector<std::string> invoked;
  // Keyed by the id listen() returned; ids count up from 1 and are never reused.
  std::map<int, Listener> listeners;
  // Every id passed to unlisten(), known or not.
  std::vector<int> unlistened;
  std::vector<std::string> openedInWebView;
  nlohmann::json deepLink = nullptr;
  // When set, listen() refuses and registers nothing.
  bool failListen = false;
  bool failDeepLinkQuery = false;
  std::function<Task<Unit>()> closeHandler;

  Task<nlohmann::json> invoke(const std::string& command, const nlohmann::json& args) override {
    invoked.push_back(command);
    auto found = commands.find(command);
    if (found == commands.end()) return readyTask<nlohmann::json>(Error::make("", "command " + command + " not found"));
    return readyTask(found->second(args));
  }
  Task<int> listen(const std::string& event, std::optional<std::string>, EventHandler handler) override {
    if (failListen) return readyTask<int>(Error::make("", "listen refused"));
    int id = nextId_++;
    listeners[id] = Listener{event, std::move(handler)};
    return readyTask(id);
  }
  Task<Unit> unlisten(int eventId) override {
    unlistened.push_back(eventId);
    listeners.erase(eventId);
    return readyTask(Unit{});
  }
  // Delivers synchronously to this fake's own listeners. emitTo ignores its target.
  Task<Unit> emit(const std::string& event, const nlohmann::json& payload) override {
    deliver(event, payload);
    return readyTask(Unit{});
  }
  Task<Unit> emitTo(const std::string&, const std::string& event, const nlohmann::json& payload) override {
    return emit(event, payload);
  }
  Task<nlohmann::json> currentDeepLink() override {
    if (failDeepLinkQuery) return readyTask<nlohmann::json>(Error::make("", "query refused"));
    return readyTask(deepLink);
  }
  void openInWebView(const std::string& url) override { openedInWebView.push_back(url); }
  std::string platformName() const override { return "linux"; }
  // Always fails.
  Task<std::string> hostName() override { return readyTask<std::string>(Error::make("", "os.hostname not allowed")); }
  Status onWindowCloseRequested(std::function<Task<Unit>()> handler) override {
    closeHandler = std::move(handler);
    return okStatus();
  }

  /** Delivers an event to the listeners of its name, as the host would. */
  void deliver(const std::string& event, const nlohmann::json& payload) {
    auto copy = listeners;  // handlers may unlisten while we deliver
    for (auto& [id, listener] : copy) {
      // The count check skips a listener that an earlier handler removed during this delivery.
      // Listeners added during it are not in the copy, so they wait for the next event.
      if (listener.event == event && listeners.count(id)) listener.handler(payload);
    }
  }

 private:
  int nextId_ = 1;
};

}  // namespace quillon
