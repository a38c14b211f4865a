// MediaRoute answers the app scheme's media requests (`app://localhost/media/<kind>/<name>`):
// it looks the kind up among the handlers added to it and hands the handler the name.
// It refuses (nullopt, answered 404 by the host), without asking any handler, an unknown
// kind and a name that is not made only of letters, digits, ".", "-" and "_" (or is
// points alone), so "..", "%2e%2e" and "a/b" never reach a handler. What a handler
// answers is checked again: only a PNG, JPEG or WebP picture by its first bytes, of at
// most 6 MB, is served, with the type its bytes show. Each request is answered once.
//
// Owned by ClientCore; the host hands it the requests. Main loop only. A request a
// handler never answers is dropped with its reply, which the host answers 404.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/util/media_body.h"

namespace quillon {

class MediaRoute {
 public:
  static constexpr size_t kMaxBytes = 6 * 1024 * 1024;

  void addKind(std::string kind, MediaHandler handler);
  /** `path` is what follows `app://localhost/media/`: `<kind>/<name>`. */
  void serve(std::string_view path, MediaReply reply);

 private:
  std::map<std::string, MediaHandler, std::less<>> kinds_;
};

/** A handler's answer as the route serves it: an image of at most `MediaRoute::kMaxBytes` with its own type. */
std::optional<MediaBody> servableMedia(std::optional<MediaBody> body);

}  // namespace quillon
