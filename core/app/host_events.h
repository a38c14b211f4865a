// The names of the events the host itself emits, shared by the host and the core.
// Events in the host's namespaces ("deep-link://", "window://") speak for the
// host: the page may listen to them but never emit them, or a page script could
// hand the core a forged broker callback or a forged window event.
#pragma once

#include <string_view>

namespace quillon::hostEvents {

/** A deep link arrived; payload: a list of URL texts. */
inline constexpr const char* kDeepLink = "deep-link://new-url";
/** The user asked to close the main window while the page holds close requests. */
inline constexpr const char* kCloseRequested = "window://close-requested";
/**
 * A new page document replaced the old one (a reload, or a fresh page after the
 * web process ended): whatever the old page had open is gone with it.
 */
inline constexpr const char* kPageReloaded = "window://page-reloaded";

/** True for a name in one of the host's own namespaces. */
inline bool isHostOwned(std::string_view event) {
  return event.starts_with("deep-link://") || event.starts_with("window://");
}

}  // namespace quillon::hostEvents
