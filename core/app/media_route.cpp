/*
 * Splits a media path at its first slash into a kind and a name. It refuses a path without a
 * slash, an unknown kind, or a name that isMediaName rejects. Otherwise it hands the name to the
 * kind's handler with a wrapped reply, which passes on only the first answer and only after
 * servableMedia checks its size and image type.
 */
#include "core/app/media_route.h"

#include <memory>
#include <utility>

namespace quillon {

std::optional<MediaBody> servableMedia(std::optional<MediaBody> body) {
  if (!body || body->bytes.size() > MediaRoute::kMaxBytes) return std::nullopt;
  auto type = imageTypeOf(body->bytes);
  if (!type) return std::nullopt;
  // The type read from the bytes replaces whatever type the handler claimed.
  body->contentType = *type;
  return body;
}

void MediaRoute::addKind(std::string kind, MediaHandler handler) { kinds_[std::move(kind)] = std::move(handler); }

void MediaRoute::serve(std::string_view path, MediaReply reply) {
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return reply(std::nullopt);
  auto handler = kinds_.find(path.substr(0, slash));
  const std::string_view name = path.substr(slash + 1);
  if (handler == kinds_.end() || !isMediaName(name)) return reply(std::nullopt);
  // Once only, whatever the handler does with the reply.
  auto pending = std::make_shared<MediaReply>(std::move(reply));
  handler->second(std::string(name), [pending](std::optional<MediaBody> body) {
    MediaReply answer = std::exchange(*pending, nullptr);
    if (answer) answer(servableMedia(std::move(body)));
  });
}

}  // namespace quillon
