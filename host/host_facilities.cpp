/*
 * Registers the page's host methods on the message channel and bridges page event listeners to the
 * EventHub. Page listener ids map to event names. Each event name gets at most one hub listener,
 * bound to the main window label, which forwards payloads to the page through the channel. That
 * hub listener is removed when the last page listener for its name goes, or on resetPage.
 * Deep-link lists, whether forwarded or queried, pass through linksForPage, so broker callback
 * links reach the page without query or fragment.
 */
#include "host/host_facilities.h"

#include <glib.h>

#include <limits>

#include "core/app/app_identity.h"
#include "core/app/host_bridge.h"
#include "core/app/host_events.h"
#include "core/util/json_read.h"
#include "host/page_scripts.h"
#include "host/url_opener.h"

namespace quillon {
namespace {

// A broker callback link as the page may see it: without its query and fragment,
// which carry the sign-in answer.
std::string forPage(const std::string& url) {
  // Only links that HostBridge recognises as broker callbacks are cut. When neither "?" nor "#" is
  // present, find_first_of gives npos and the whole link is kept.
  if (!HostBridge::findDerivCallback(UrlList{url})) return url;
  return url.substr(0, url.find_first_of("?#"));
}

nlohmann::json linksForPage(const nlohmann::json& urls) {
  // A payload that is not an array is forwarded unchanged.
  if (!urls.is_array()) return urls;
  nlohmann::json out = nlohmann::json::array();
  for (const auto& url : urls) {
    auto text = asText(url);
    // Entries that are not text are passed through untouched.
    out.push_back(text ? nlohmann::json(forPage(*text)) : url);
  }
  return out;
}

Error hostOwned(const std::string& event) {
  return Error::make("NotAllowed", "the page may not emit the host's event `" + event + "`");
}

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
    // The first GLib language name serves as the locale, with "C" when the list is null or empty.
    facts["locale"] = (languages != nullptr && languages[0] != nullptr) ? languages[0] : "C";
    reply(facts);
  });
  channel_.addMethod("host.hostName",
                     [](const json&, Reply reply) { reply(Error::make("NotAllowed", "os.hostname not allowed")); });
  channel_.addMethod("event.listen", [this](const json& params, Reply reply) {
    auto event = textParam(params, "event", "event.listen");
    if (!event) return reply(event.error());
    // Page ids come from this facility's own counter, separate from hub ids.
    int id = nextPageId_++;
    addPageListener(id, event.value());
    reply(json(id));
  });
  channel_.addMethod("event.unlisten", [this](const json& params, Reply reply) {
    auto id = intArg(params, "id");
    if (!id) return reply(id.error());
    // An id this facility never gave out (any that does not fit an int) is ignored.
    if (id.value() >= 0 && id.value() <= std::numeric_limits<int>::max()) {
      removePageListener(static_cast<int>(id.value()));
    }
    reply(json(nullptr));
  });
  channel_.addMethod("event.emit", [this](const json& params, Reply reply) {
    auto event = textParam(params, "event", "event.emit");
    if (!event) return reply(event.error());
    // Events the host owns can only be emitted by the host itself.
    if (hostEvents::isHostOwned(event.value())) return reply(hostOwned(event.value()));
    const json* payload = memberAt(params, "payload");
    // A missing payload is sent as null.
    events_.emit(event.value(), payload != nullptr ? *payload : json(nullptr));
    reply(json(nullptr));
  });
  channel_.addMethod("event.emitTo", [this](const json& params, Reply reply) {
    auto target = textParam(params, "target", "event.emitTo");
    if (!target) return reply(target.error());
    auto event = textParam(params, "event", "event.emitTo");
    if (!event) return reply(event.error());
    if (hostEvents::isHostOwned(event.value())) return reply(hostOwned(event.value()));
    const json* payload = memberAt(params, "payload");
    events_.emitTo(target.value(), event.value(), payload != nullptr ? *payload : json(nullptr));
    reply(json(nullptr));
  });
  channel_.addMethod("deepLink.getCurrent", [this](const json&, Reply reply) {
    auto current = deepLinks_.current();
    reply(current ? linksForPage(json(*current)) : json(nullptr));
  });
  channel_.addMethod("opener.openUrl", [](const json& params, Reply reply) {
    auto url = textParam(params, "url", "opener.openUrl");
    if (!url) return reply(url.error());
    Status opened = openWithDesktop(url.value());
    if (!opened) return reply(opened.error());
    reply(json(nullptr));
  });
  channel_.addMethod("window.holdClose", [this](const json& params, Reply reply) {
    auto held = optionalBoolArg(params, "held", true);
    if (!held) return reply(held.error());
    window_.holdClose(held.value());
    reply(json(nullptr));
  });
  channel_.addMethod("window.destroy", [this](const json&, Reply reply) {
    // The reply goes out while the window still exists, before it is destroyed.
    reply(json(nullptr));
    window_.destroy();
  });
}

HostFacilities::~HostFacilities() { resetPage(); }

void HostFacilities::resetPage() {
  // Every hub listener added here captures this object, so each one is removed before the facility
  // or the page goes away.
  for (const auto& [event, hubId] : hubIds_) events_.unlisten(hubId);
  hubIds_.clear();
  pageListeners_.clear();
}

void HostFacilities::addPageListener(int pageId, const std::string& event) {
  pageListeners_[pageId] = event;
  // A second page listener for the same event reuses the existing hub listener, which then feeds
  // all page ids for that event.
  if (hubIds_.count(event)) return;
  const bool deepLinks = event == hostEvents::kDeepLink;
  // Bound to the main window label, so emitTo another label skips it while plain emits reach it.
  hubIds_[event] =
      events_.listen(event, identity::kMainWindowLabel, [this, event, deepLinks](const nlohmann::json& payload) {
        channel_.sendEvent(event, deepLinks ? linksForPage(payload) : payload);
      });
}

void HostFacilities::removePageListener(int pageId) {
  auto found = pageListeners_.find(pageId);
  if (found == pageListeners_.end()) return;
  std::string event = found->second;
  pageListeners_.erase(found);
  // The hub listener stays as long as any page id still names the event.
  for (const auto& [id, name] : pageListeners_) {
    if (name == event) return;  // another page listener still wants it
  }
  events_.unlisten(hubIds_[event]);
  hubIds_.erase(event);
}

void HostFacilities::intakeDeepLink(const std::vector<std::string>& argv) {
  // The new list goes to every deep-link listener; the forwarding one cuts callback links before
  // the page sees them.
  if (auto urls = deepLinks_.intake(argv)) events_.emit(hostEvents::kDeepLink, *urls);
}

}  // namespace quillon
