// The tutorial video's addresses from the link the service gives (`dashboard_video_url`):
// its id, the watch page to open in the desktop browser and the thumbnail image the
// core fetches for the page. The id ends up in an address path, so only 1–64 letters,
// digits, "-" or "_" count as an id; anything else is no id. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon {

/** The video service's addresses (configuration). */
struct VideoAddresses {
  std::string shortDomain;  // "youtu.be"
  std::string watchBase;    // "https://www.youtube.com/watch?v=": the id is appended, URL-encoded
  std::string thumbBase;    // "https://i.ytimg.com/vi/": then the id and "/hqdefault.jpg"
};

struct VideoLink {
  std::optional<std::string> id;
  std::string watchUrl;      // empty: none
  std::string thumbnailUrl;  // empty: none
};

/** True for 1–64 letters, digits, "-" or "_". */
bool isVideoId(std::string_view id);

/**
 * The id of a link: a host containing the short-link domain → the path without its
 * "/"; a path starting "/embed/" → what follows; else the query's `v`. An unparsable
 * link, or an id that is not `isVideoId`, has none.
 */
std::optional<std::string> videoIdOf(std::string_view link, std::string_view shortDomain);

/** The id, the watch link (the link itself without an id) and the thumbnail (only with an id). */
VideoLink videoLinkOf(std::string_view link, const VideoAddresses& addresses);

/** The thumbnail address of a valid id. */
std::string videoThumbnailUrl(const VideoAddresses& addresses, std::string_view id);

}  // namespace quillon
