// HostServices is everything the core needs from the native shell: the host
// commands (secure store, link opener), host events, the current deep link, the
// web view's own link fallback, platform facts and the window's close request.
// The host implements it over GTK and WebKit; tests use a fake. It lives longer
// than ClientCore and is used on the main thread only.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/async/task.h"

namespace quillon {

class HostServices {
 public:
  using EventHandler = std::function<void(const nlohmann::json& payload)>;

  virtual ~HostServices() = default;

  /** Runs a host command by name with an object of text arguments; fails with the command's failure text. */
  virtual Task<nlohmann::json> invoke(const std::string& command, const nlohmann::json& args) = 0;

  /** Registers a handler for a host event; answers the host's event id. */
  virtual Task<int> listen(const std::string& event, std::optional<std::string> target, EventHandler handler) = 0;
  /** Forgets an event id. */
  virtual Task<Unit> unlisten(int eventId) = 0;
  virtual Task<Unit> emit(const std::string& event, const nlohmann::json& payload) = 0;
  virtual Task<Unit> emitTo(const std::string& target, const std::string& event, const nlohmann::json& payload) = 0;

  /** The current deep link: a list of URL texts, or null when none arrived since start. */
  virtual Task<nlohmann::json> currentDeepLink() = 0;

  /** Asks the web view to open an address in a new browsing context. */
  virtual void openInWebView(const std::string& url) = 0;

  /** The platform name placed into the page at start ("linux"). */
  virtual std::string platformName() const = 0;
  /** The machine's host name; not granted, so it fails. */
  virtual Task<std::string> hostName() = 0;

  /**
   * Holds the main window's close request for `handler`; once the handler's task
   * completes the window is destroyed. Fails when the window cannot be reached.
   */
  virtual Status onWindowCloseRequested(std::function<Task<Unit>()> handler) = 0;
};

}  // namespace quillon
