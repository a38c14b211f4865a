/*
 * Adapts the core's HostServices calls onto the host's HostCommands, EventHub, deep-link state and
 * main window. Every Task-returning call is answered at once through readyTask, so the core never
 * waits on the host. Calls that need the window check for null first, since setWindow(nullptr) is
 * called during shutdown.
 */
#include "host/host_services_impl.h"

#include "host/main_window.h"
#include "host/page_scripts.h"

namespace quillon {

Task<nlohmann::json> HostServicesImpl::invoke(const std::string& command, const nlohmann::json& args) {
  return readyTask(commands_.run(command, args));
}

Task<int> HostServicesImpl::listen(const std::string& event, std::optional<std::string> target, EventHandler handler) {
  return readyTask(events_.listen(event, std::move(target), std::move(handler)));
}

Task<Unit> HostServicesImpl::unlisten(int eventId) {
  events_.unlisten(eventId);
  return readyTask(Unit{});
}

Task<Unit> HostServicesImpl::emit(const std::string& event, const nlohmann::json& payload) {
  events_.emit(event, payload);
  return readyTask(Unit{});
}

Task<Unit> HostServicesImpl::emitTo(const std::string& target, const std::string& event,
                                    const nlohmann::json& payload) {
  events_.emitTo(target, event, payload);
  return readyTask(Unit{});
}

Task<nlohmann::json> HostServicesImpl::currentDeepLink() {
  auto current = deepLinks_.current();
  // No current link is answered as JSON null.
  return readyTask(current ? nlohmann::json(*current) : nlohmann::json(nullptr));
}

void HostServicesImpl::openInWebView(const std::string& url) {
  // With no window the request is dropped silently.
  if (window_ != nullptr) window_->openInWebView(url);
}

std::string HostServicesImpl::platformName() const { return platformFacts()["platform"].get<std::string>(); }

Task<std::string> HostServicesImpl::hostName() {
  // Always refused, whatever the caller.
  return readyTask<std::string>(Error::make("NotAllowed", "os.hostname not allowed"));
}

Status HostServicesImpl::onWindowCloseRequested(std::function<Task<Unit>()> handler) {
  // Unlike openInWebView, a missing window is reported as an error to the caller.
  if (window_ == nullptr) return Error::make("NoWindow", "the main window is gone");
  window_->setCoreCloseHandler(std::move(handler));
  return okStatus();
}

}  // namespace quillon
