#include "host/host_facilities.h"

#include <glib.h>

#include "core/app/app_identity.h"
#include "host/page_scripts.h"
#include "host/url_opener.h"

namespace quillon {
namespace {

constexpr const char* kDeepLinkEvent = "deep-link://new-url";

}  // namespace

HostFacilities::HostFacilities(MessageChannel& channel, EventHub& events, DeepLinkState& deepLinks,
                               WindowControl window)
    : channel_(channel), events_(events), deepLinks_(deepLinks), window_(std::move(window)) {
  using Reply = MessageChannel::Reply;
  using nlohmann::json;

  channel_.addMethod("app.info", [](const json&, Reply reply) {
    reply(json{{"name", identity::kProductName},
               {"version", identity::kVersion},
               {"identifier", identity::kIdentifier},
               {"description", identity::kDescription}});
  });
  channel_.addMethod("os.facts", [](const json&, Reply reply) {
    json facts = platformFacts();
    const char* const* languages = g_get_language_names();
    facts["locale"] = (languages != nullptr && languages[0] != nullptr) ? languages[0] : "C";
    reply(facts);
  });
  channel_.addMethod("host.hostName",
                     [](const json&, Reply reply) { reply(Error::make("NotAllowed", "os.hostname not allowed")); });
  channel_.addMethod("event.listen", [this](const json& params, Reply reply) {
    auto event = textParam(params, "event", "event.listen");
    if (!event) return reply(event.error());
    int id = nextPageId_++;
    addPageListener(id, event.value());
    reply(json(id));
  });
  channel_.addMethod("event.unlisten", [this](const json& params, Reply reply) {
    if (params.contains("id") && params["id"].is_number_integer()) removePageListener(params["id"].get<int>());
    reply(json(nullptr));
  });
  channel_.addMethod("event.emit", [this](const json& params, Reply reply) {
    auto event = textParam(params, "event", "event.emit");
    if (!event) return reply(event.error());
    events_.emit(event.value(), params.value("payload", json(nullptr)));
    reply(json(nullptr));
  });
  channel_.addMethod("event.emitTo", [this](const json& params, Reply reply) {
    auto target = textParam(params, "target", "event.emitTo");
    if (!target) return reply(target.error());
    auto event = textParam(params, "event", "event.emitTo");
    if (!event) return reply(event.error());
    events_.emitTo(target.value(), event.value(), params.value("payload", json(nullptr)));
    reply(json(nullptr));
  });
  channel_.addMethod("deepLink.getCurrent", [this](const json&, Reply reply) {
    auto current = deepLinks_.current();
    reply(current ? json(*current) : json(nullptr));
  });
  channel_.addMethod("opener.openUrl", [](const json& params, Reply reply) {
    auto url = textParam(params, "url", "opener.openUrl");
    if (!url) return reply(url.error());
    Status opened = openWithDesktop(url.value());
    if (!opened) return reply(opened.error());
    reply(json(nullptr));
  });
  channel_.addMethod("window.holdClose", [this](const json& params, Reply reply) {
    window_.holdClose(params.value("held", true));
    reply(json(nullptr));
  });
  channel_.addMethod("window.destroy", [this](const json&, Reply reply) {
    reply(json(nullptr));
    window_.destroy();
  });
}

HostFacilities::~HostFacilities() {
  for (const auto& [event, hubId] : hubIds_) events_.unlisten(hubId);
}

void HostFacilities::addPageListener(int pageId, const std::string& event) {
  pageListeners_[pageId] = event;
  if (hubIds_.count(event)) return;
  hubIds_[event] = events_.listen(event, identity::kMainWindowLabel,
                                  [this, event](const nlohmann::json& payload) { channel_.sendEvent(event, payload); });
}

void HostFacilities::removePageListener(int pageId) {
  auto found = pageListeners_.find(pageId);
  if (found == pageListeners_.end()) return;
  std::string event = found->second;
  pageListeners_.erase(found);
  for (const auto& [id, name] : pageListeners_) {
    if (name == event) return;  // another page listener still wants it
  }
  events_.unlisten(hubIds_[event]);
  hubIds_.erase(event);
}

void HostFacilities::intakeDeepLink(const std::vector<std::string>& argv) {
  if (auto urls = deepLinks_.intake(argv)) events_.emit(kDeepLinkEvent, *urls);
}

}  // namespace quillon
