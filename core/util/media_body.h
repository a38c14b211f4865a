// What the app scheme's media route serves: an image the core fetched for the page.
// Images reach the page only this way, so every body is checked by its first bytes
// (`imageTypeOf`) before it is served; anything else is answered 404.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

struct MediaBody {
  std::string contentType;  // "image/png", "image/jpeg" or "image/webp"
  std::string bytes;
};

/** Completes one media request; nullopt answers 404. */
using MediaReply = std::function<void(std::optional<MediaBody>)>;
/** Serves one kind of media (`media/<kind>/<name>`); `name` is already checked. */
using MediaHandler = std::function<void(const std::string& name, MediaReply reply)>;

/** The image type by the first bytes: PNG, JPEG or WebP; anything else: nullopt. */
std::optional<std::string> imageTypeOf(std::string_view bytes);

/**
 * A name the media route passes on: not empty, only letters, digits, ".", "-" and "_",
 * and not made of points alone (so "..", "%2e%2e" and "a/b" never reach a handler).
 */
bool isMediaName(std::string_view name);

}  // namespace quillon
