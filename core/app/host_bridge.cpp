/*
 * Implements HostBridge on HostServices. listen stores each handler under a local id before asking
 * the host, and the host's events go through a forwarder that finds the handler by that id through
 * a weak reference, so forgetting or destroying the bridge stops delivery at once. The host's own
 * id is recorded when it answers and is used to unlisten later. once, onDeepLink and
 * watchDerivCallback are built on listen; deep links are parsed with GLib's URI parser.
 */
#include "core/app/host_bridge.h"

#include <glib.h>

#include <algorithm>

namespace quillon {
namespace {

// The event the host fires for each new deep link.
constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// A non-array payload gives nothing; items that are not strings are dropped, e.g. ["a", 3] gives
// ["a"].
std::optional<UrlList> urlListFrom(const nlohmann::json& payload) {
  if (!payload.is_array()) return std::nullopt;
  UrlList urls;
  for (const auto& item : payload) {
    if (item.is_string()) urls.push_back(item.get<std::string>());
  }
  return urls;
}

bool isDerivCallback(const std::string& text) {
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  bool match = false;
  if (g_ascii_strcasecmp(g_uri_get_scheme(uri), "quillon") == 0) {
    const char* host = g_uri_get_host(uri);
    std::string place = host != nullptr ? host : "";
    if (place.empty()) {
      place = g_uri_get_path(uri);
      // A path made only of slashes becomes empty.
      place.erase(0, place.find_first_not_of('/') == std::string::npos ? place.size() : place.find_first_not_of('/'));
    }
    std::transform(place.begin(), place.end(), place.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    match = place == "deriv-callback";
  }
  g_uri_unref(uri);
  return match;
}

}  // namespace

HostBridge::HostBridge(HostServices& host) : host_(host) {}

// Invalidated first, so forwarders and unfinished listenTask coroutines see the bridge as gone;
// then each registration the host has answered for is withdrawn.
HostBridge::~HostBridge() {
  weak_.invalidate();  // nothing below may reach back into the bridge
  for (auto& [localId, registration] : handlers_) {
    if (!registration.hostId) continue;
    Task<Unit> forgotten = host_.unlisten(*registration.hostId);
    (void)forgotten;
  }
}

Task<nlohmann::json> HostBridge::invoke(const std::string& command, const nlohmann::json& args) {
  return host_.invoke(command, args);
}

Task<Unsubscribe> HostBridge::listen(const std::string& event, HostServices::EventHandler handler,
                                     std::optional<std::string> target) {
  // The handler is stored before the host is asked, so an event can find it as soon as the host
  // registers.
  int localId = nextLocalId_++;
  handlers_[localId] = Registration{std::move(handler), std::nullopt};
  return listenTask(weak_.weak(), &host_, localId, event, std::move(target));
}

// Static, taking a weak reference and the host pointer, because its coroutine may resume after the
// bridge is destroyed.
Task<Unsubscribe> HostBridge::listenTask(WeakRef<HostBridge> self, HostServices* host, int localId, std::string event,
                                         std::optional<std::string> target) {
  // Every task is bound to a name before co_await: g++ 12 may destroy temporaries
  // inside a co_await expression twice.
  HostServices::EventHandler forward = [self, localId](const nlohmann::json& payload) {
    // Events after the bridge ends or after the local id was forgotten are dropped.
    if (!self) return;
    auto found = self->handlers_.find(localId);
    if (found == self->handlers_.end()) return;
    auto handler = found->second.handler;  // the handler may unlisten itself
    handler(payload);
  };
  Task<int> listening = host->listen(event, std::move(target), std::move(forward));
  auto eventId = co_await listening;
  // On refusal the local entry goes too, and the host's error is the task's result.
  if (!eventId.ok()) {
    if (self) self->handlers_.erase(localId);
    co_return eventId.error();
  }
  const int id = eventId.value();
  if (!self) {
    // The bridge went while the host registered: nobody is left to listen.
    Task<Unit> forgotten = host->unlisten(id);
    (void)forgotten;
    co_return Unsubscribe();
  }
  // Recorded so that forget() and the destructor can unlisten at the host.
  self->handlers_[localId].hostId = id;
  co_return Unsubscribe([self, localId] {
    if (self) self->forget(localId);
  });
}

// An unknown id does nothing, so unlistening twice is harmless.
void HostBridge::forget(int localId) {
  auto found = handlers_.find(localId);
  if (found == handlers_.end()) return;
  std::optional<int> hostId = found->second.hostId;
  handlers_.erase(found);  // dropped here first, so nothing arrives once unlistening began
  if (!hostId) return;
  Task<Unit> forgotten = host_.unlisten(*hostId);
  (void)forgotten;
}

Task<Unsubscribe> HostBridge::once(const std::string& event, HostServices::EventHandler handler,
                                   std::optional<std::string> target) {
  // Shared between the wrapped handler and the continuation below: `stop` receives the unlisten
  // operation once listen completes, and `fired` limits the handler to one call even if more
  // events were already on their way.
  auto stop = std::make_shared<Unsubscribe>();
  auto fired = std::make_shared<bool>(false);
  Task<Unsubscribe> listening = listen(
      event,
      [stop, fired, handler = std::move(handler)](const nlohmann::json& payload) {
        if (*fired) return;
        *fired = true;
        (*stop)();
        handler(payload);
      },
      std::move(target));
  listening.then([stop](const Result<Unsubscribe>& result) {
    if (result.ok()) *stop = result.value();
  });
  return listening;
}

Task<Unit> HostBridge::emit(const std::string& event, const nlohmann::json& payload) {
  return host_.emit(event, payload);
}

Task<Unit> HostBridge::emitTo(const std::string& target, const std::string& event, const nlohmann::json& payload) {
  return host_.emitTo(target, event, payload);
}

// Host errors pass through; an answer that is not an array gives nothing.
Task<std::optional<UrlList>> HostBridge::getCurrentDeepLink() {
  Task<nlohmann::json> query = host_.currentDeepLink();
  auto current = co_await query;
  if (!current.ok()) co_return current.error();
  co_return urlListFrom(current.value());
}

Task<Unsubscribe> HostBridge::onDeepLink(std::function<void(const UrlList&)> handler) {
  return listen(kDeepLinkEvent, [handler = std::move(handler)](const nlohmann::json& payload) {
    // A payload that is not an array reaches the handler as an empty list.
    handler(urlListFrom(payload).value_or(UrlList{}));
  });
}

// The first matching link in list order.
std::optional<std::string> HostBridge::findDerivCallback(const std::optional<UrlList>& urls) {
  if (!urls) return std::nullopt;
  for (const std::string& url : *urls) {
    if (isDerivCallback(url)) return url;
  }
  return std::nullopt;
}

Task<Unsubscribe> HostBridge::watchDerivCallback(std::function<void(const std::string&)> handler) {
  return watchTask(weak_.weak(), std::move(handler));
}

// Listens before asking for the current link, so a link that arrives in between is still seen. A
// failed listen gives an Unsubscribe that does nothing; a failed current-link query keeps the
// listener.
Task<Unsubscribe> HostBridge::watchTask(WeakRef<HostBridge> self, std::function<void(const std::string&)> handler) {
  std::function<void(const UrlList&)> onLinks = [handler](const UrlList& urls) {
    if (auto url = findDerivCallback(urls)) handler(*url);
  };
  Task<Unsubscribe> started = self->onDeepLink(std::move(onLinks));
  auto listening = co_await started;
  // The handler belongs to the bridge's owner: once the bridge is gone it is not called.
  if (!listening.ok() || !self) co_return Unsubscribe();
  Task<std::optional<UrlList>> query = self->getCurrentDeepLink();
  auto current = co_await query;
  // The bridge may have gone during the second wait too.
  if (!self) co_return Unsubscribe();
  if (current.ok()) {
    if (auto url = findDerivCallback(current.value())) handler(*url);
  }
  co_return listening.value();
}

Task<Unit> HostBridge::openExternalUrl(const std::string& url) { return openExternalTask(&host_, url); }

// The host pointer alone is kept, as the HostServices outlive the bridge. When the host's own
// opener fails, the link opens in the web view, and the task always ends with Unit.
Task<Unit> HostBridge::openExternalTask(HostServices* host, std::string url) {
  nlohmann::json args = nlohmann::json::object();
  args["url"] = url;
  Task<nlohmann::json> invoked = host->invoke("open_external_url", args);
  auto opened = co_await invoked;
  if (!opened.ok()) host->openInWebView(url);
  co_return Unit{};
}

void HostBridge::onWindowCloseRequested(std::function<Task<Unit>()> handler) {
  Status registered = host_.onWindowCloseRequested(std::move(handler));
  (void)registered;
}

}  // namespace quillon
