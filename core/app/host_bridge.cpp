#include "core/app/host_bridge.h"

#include <glib.h>

#include <algorithm>

namespace quillon {
namespace {

constexpr const char* kDeepLinkEvent = "deep-link://new-url";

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
      place.erase(0, place.find_first_not_of('/') == std::string::npos ? place.size() : place.find_first_not_of('/'));
    }
    std::transform(place.begin(), place.end(), place.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    match = place == "deriv-callback";
  }
  g_uri_unref(uri);
  return match;
}

}  // namespace

HostBridge::HostBridge(HostServices& host)
    : host_(host), handlers_(std::make_shared<std::map<int, HostServices::EventHandler>>()) {}

HostBridge::~HostBridge() { handlers_->clear(); }

Task<nlohmann::json> HostBridge::invoke(const std::string& command, const nlohmann::json& args) {
  return host_.invoke(command, args);
}

Task<Unsubscribe> HostBridge::listen(const std::string& event, HostServices::EventHandler handler,
                                     std::optional<std::string> target) {
  int localId = nextLocalId_++;
  (*handlers_)[localId] = std::move(handler);
  return listenTask(&host_, handlers_, localId, event, std::move(target));
}

Task<Unsubscribe> HostBridge::listenTask(HostServices* host,
                                         std::shared_ptr<std::map<int, HostServices::EventHandler>> handlers,
                                         int localId, std::string event, std::optional<std::string> target) {
  std::weak_ptr<std::map<int, HostServices::EventHandler>> weak = handlers;
  // Every task is bound to a name before co_await: g++ 12 may destroy temporaries
  // inside a co_await expression twice.
  HostServices::EventHandler forward = [weak, localId](const nlohmann::json& payload) {
    auto live = weak.lock();
    if (!live) return;
    auto found = live->find(localId);
    if (found == live->end()) return;
    auto handler = found->second;  // the handler may unlisten itself
    handler(payload);
  };
  Task<int> listening = host->listen(event, std::move(target), std::move(forward));
  auto eventId = co_await listening;
  if (!eventId.ok()) {
    handlers->erase(localId);
    co_return eventId.error();
  }
  int id = eventId.value();
  co_return Unsubscribe([weak, localId, host, id] {
    auto live = weak.lock();
    if (!live) return;  // the bridge, and with it the host registration, is gone
    live->erase(localId);
    Task<Unit> forgotten = host->unlisten(id);
    (void)forgotten;
  });
}

Task<Unsubscribe> HostBridge::once(const std::string& event, HostServices::EventHandler handler,
                                   std::optional<std::string> target) {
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

Task<std::optional<UrlList>> HostBridge::getCurrentDeepLink() {
  Task<nlohmann::json> query = host_.currentDeepLink();
  auto current = co_await query;
  if (!current.ok()) co_return current.error();
  co_return urlListFrom(current.value());
}

Task<Unsubscribe> HostBridge::onDeepLink(std::function<void(const UrlList&)> handler) {
  return listen(kDeepLinkEvent, [handler = std::move(handler)](const nlohmann::json& payload) {
    handler(urlListFrom(payload).value_or(UrlList{}));
  });
}

std::optional<std::string> HostBridge::findDerivCallback(const std::optional<UrlList>& urls) {
  if (!urls) return std::nullopt;
  for (const std::string& url : *urls) {
    if (isDerivCallback(url)) return url;
  }
  return std::nullopt;
}

Task<Unsubscribe> HostBridge::watchDerivCallback(std::function<void(const std::string&)> handler) {
  return watchTask(this, std::move(handler));
}

Task<Unsubscribe> HostBridge::watchTask(HostBridge* bridge, std::function<void(const std::string&)> handler) {
  std::function<void(const UrlList&)> onLinks = [handler](const UrlList& urls) {
    if (auto url = findDerivCallback(urls)) handler(*url);
  };
  Task<Unsubscribe> started = bridge->onDeepLink(std::move(onLinks));
  auto listening = co_await started;
  if (!listening.ok()) co_return Unsubscribe();
  Task<std::optional<UrlList>> query = bridge->getCurrentDeepLink();
  auto current = co_await query;
  if (current.ok()) {
    if (auto url = findDerivCallback(current.value())) handler(*url);
  }
  co_return listening.value();
}

Task<Unit> HostBridge::openExternalUrl(const std::string& url) {
  const std::string command = "open_external_url";
  nlohmann::json args = nlohmann::json::object();
  args["url"] = url;
  Task<nlohmann::json> invoked = host_.invoke(command, args);
  auto opened = co_await invoked;
  if (!opened.ok()) host_.openInWebView(url);
  co_return Unit{};
}

void HostBridge::onWindowCloseRequested(std::function<Task<Unit>()> handler) {
  Status registered = host_.onWindowCloseRequested(std::move(handler));
  (void)registered;
}

}  // namespace quillon
