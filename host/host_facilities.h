// The host's own facilities granted to the page, as channel methods:
//   app.info, os.facts, host.hostName (always fails),
//   event.listen / event.unlisten / event.emit / event.emitTo,
//   deepLink.getCurrent, opener.openUrl,
//   window.holdClose / window.destroy.
// The page's event listeners are kept here: one hub listener per event name,
// however many page listeners share it, so each event reaches the page once.
// The page may listen to the host's own events but not emit them (see
// core/app/host_events.h), and it sees broker callback links without their query:
// the sign-in answer is for the core alone.
// HostFacilities lives as long as the main window and is owned by it; main thread only.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "host/deep_link.h"
#include "host/event_hub.h"
#include "host/message_channel.h"

namespace quillon {

class HostFacilities {
 public:
  struct WindowControl {
    std::function<void(bool held)> holdClose;
    std::function<void()> destroy;
  };

  HostFacilities(MessageChannel& channel, EventHub& events, DeepLinkState& deepLinks, WindowControl window);
  HostFacilities(const HostFacilities&) = delete;
  HostFacilities& operator=(const HostFacilities&) = delete;
  ~HostFacilities();

  /** Runs the deep-link intake for a launch's argument vector and announces a new link. */
  void intakeDeepLink(const std::vector<std::string>& argv);

  /** Forgets the page's listeners: the page that registered them is gone. */
  void resetPage();

 private:
  void addPageListener(int pageId, const std::string& event);
  void removePageListener(int pageId);

  MessageChannel& channel_;
  EventHub& events_;
  DeepLinkState& deepLinks_;
  WindowControl window_;
  std::map<int, std::string> pageListeners_;  // page listener id → event
  std::map<std::string, int> hubIds_;         // event → the hub listener that forwards it to the page
  int nextPageId_ = 1;
};

}  // namespace quillon
