#include "host/host_facilities.h"

#include <glib.h>

#include "host/app_identity.h"
#include "host/page_scripts.h"
#include "host/url_opener.h"

namespace quillon {
namespace {

constexpr const char* kDeepLinkEvent = "deep-link://new-url";

}  // namespace

HostFacilities::HostFacilities(MessageChannel& channel, DeepLinkState& deepLinks, WindowControl window)
    : channel_(channel), deepLinks_(deepLinks), window_(std::move(window)) {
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
  channel_.addMethod("host.hostName", [](const json&, Reply reply) {
    reply(Error::make("NotAllowed", "os.hostname not allowed"));
  });
  channel_.addMethod("event.listen", [this](const json& params, Reply reply) {
    auto event = textParam(params, "event", "event.listen");
    if (!event) return reply(event.error());
    int id = nextListenerId_++;
    listeners_[id] = event.value();
    reply(json(id));
  });
  channel_.addMethod("event.unlisten", [this](const json& params, Reply reply) {
    if (params.contains("id") && params["id"].is_number_integer()) listeners_.erase(params["id"].get<int>());
    reply(json(nullptr));
  });
  channel_.addMethod("event.emit", [this](const json& params, Reply reply) {
    auto event = textParam(params, "event", "event.emit");
    if (!event) return reply(event.error());
    emit(event.value(), params.value("payload", json(nullptr)));
    reply(json(nullptr));
  });
  channel_.addMethod("event.emitTo", [this](const json& params, Reply reply) {
    auto target = textParam(params, "target", "event.emitTo");
    if (!target) return reply(target.error());
    auto event = textParam(params, "event", "event.emitTo");
    if (!event) return reply(event.error());
    if (target.value() == identity::kMainWindowLabel) emit(event.value(), params.value("payload", json(nullptr)));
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

void HostFacilities::intakeDeepLink(const std::vector<std::string>& argv) {
  if (auto urls = deepLinks_.intake(argv)) emit(kDeepLinkEvent, *urls);
}

void HostFacilities::emit(const std::string& event, const nlohmann::json& payload) {
  // Only events that the page listens for cross the channel.
  for (const auto& [id, name] : listeners_) {
    if (name == event) {
      channel_.sendEvent(event, payload);
      return;
    }
  }
}

}  // namespace quillon
