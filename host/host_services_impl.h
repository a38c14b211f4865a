// The host's implementation of the core's HostServices: commands through
// HostCommands, events through the EventHub, the deep-link state, and the main
// window for the web-view link fallback and the close request. It holds
// references only; main() owns everything it refers to and outlives it.
#pragma once

#include "core/app/host_services.h"
#include "host/deep_link.h"
#include "host/event_hub.h"
#include "host/host_commands.h"

namespace quillon {

class MainWindow;

class HostServicesImpl final : public HostServices {
 public:
  HostServicesImpl(HostCommands& commands, EventHub& events, DeepLinkState& deepLinks)
      : commands_(commands), events_(events), deepLinks_(deepLinks) {}

  /** The window for the link fallback and close requests; null when it is gone. */
  void setWindow(MainWindow* window) { window_ = window; }

  Task<nlohmann::json> invoke(const std::string& command, const nlohmann::json& args) override;
  Task<int> listen(const std::string& event, std::optional<std::string> target, EventHandler handler) override;
  Task<Unit> unlisten(int eventId) override;
  Task<Unit> emit(const std::string& event, const nlohmann::json& payload) override;
  Task<Unit> emitTo(const std::string& target, const std::string& event, const nlohmann::json& payload) override;
  Task<nlohmann::json> currentDeepLink() override;
  void openInWebView(const std::string& url) override;
  std::string platformName() const override;
  Task<std::string> hostName() override;
  Status onWindowCloseRequested(std::function<Task<Unit>()> handler) override;

 private:
  HostCommands& commands_;
  EventHub& events_;
  DeepLinkState& deepLinks_;
  MainWindow* window_ = nullptr;
};

}  // namespace quillon
