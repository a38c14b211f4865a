// The host's own facilities granted to the page, as channel methods:
//   app.info, os.facts, host.hostName (always fails),
//   event.listen / event.unlisten / event.emit / event.emitTo,
//   deepLink.getCurrent, opener.openUrl,
//   window.holdClose / window.destroy.
// HostFacilities lives as long as the main window and is owned by it.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "host/deep_link.h"
#include "host/message_channel.h"

namespace quillon {

class HostFacilities {
 public:
  struct WindowControl {
    std::function<void(bool held)> holdClose;
    std::function<void()> destroy;
  };

  HostFacilities(MessageChannel& channel, DeepLinkState& deepLinks, WindowControl window);

  /** Runs the deep-link intake for a launch's argument vector. */
  void intakeDeepLink(const std::vector<std::string>& argv);

  /** Sends an event to the page's listeners. */
  void emit(const std::string& event, const nlohmann::json& payload);

 private:
  MessageChannel& channel_;
  DeepLinkState& deepLinks_;
  WindowControl window_;
  std::map<int, std::string> listeners_;
  int nextListenerId_ = 1;
};

}  // namespace quillon
