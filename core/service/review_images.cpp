/*
 * Serves review pictures from a small in-memory cache or by an unauthenticated GET with a
 * deadline. A miss starts a coroutine that holds only a weak reference to the object. So the reply
 * is always given, and the picture is cached only if the object still exists. The cache is bounded
 * by entry count and total bytes, oldest out first.
 */
#include "core/service/review_images.h"

#include <memory>

namespace quillon {

ReviewImages::ReviewImages(Scheduler& scheduler, HttpTransport& transport, const ServiceClient& service)
    : scheduler_(scheduler), transport_(transport), service_(service) {}

void ReviewImages::serve(const std::string& name, MediaReply reply) {
  for (const auto& [cachedName, body] : cache_) {
    // A cache hit answers at once, before any fetch.
    if (cachedName == name) return reply(body);
  }
  // The task is not kept; the coroutine runs on and answers the reply itself.
  Task<Unit> fetching =
      fetchTask(weak_.weak(), &scheduler_, &transport_, name, service_.reviewImageUrl(name), std::move(reply));
  (void)fetching;
}

Task<Unit> ReviewImages::fetchTask(WeakRef<ReviewImages> self, Scheduler* scheduler, HttpTransport* transport,
                                   std::string name, std::string url, MediaReply reply) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);  // no Authorization: the pictures are public
  auto cancel = std::make_shared<HttpCancel>();
  // The timer cancels the request after 30 s. It is cancelled once an answer or failure arrives.
  Timer deadline = scheduler->after(kTimeoutMs, [cancel] { cancel->cancel(); });
  Task<HttpResponse> sending = transport->send(std::move(request), cancel);
  auto answer = co_await sending;
  deadline.cancel();
  std::optional<MediaBody> body;
  // The body is checked by its bytes to find the image type. A body that is not a known type is
  // refused like a failure.
  if (answer.ok() && answer.value().status == 200 && answer.value().body.size() <= kMaxBytes) {
    if (auto type = imageTypeOf(answer.value().body)) body = MediaBody{*type, std::move(answer.value().body)};
  }
  if (body && self) self->remember(name, *body);
  reply(std::move(body));
  co_return Unit{};
}

void ReviewImages::remember(const std::string& name, const MediaBody& body) {
  for (const auto& entry : cache_) {
    // Two fetches of the same name may both finish. The second is then served but not cached
    // again.
    if (entry.first == name) return;
  }
  cache_.emplace_back(name, body);
  cachedBytes_ += body.bytes.size();
  // Evicts from the front, oldest first. Example: seven cached pictures of 1 MB each plus a new 6
  // MB one come to 13 MB, so the oldest is dropped, leaving 12 MB.
  while (cache_.size() > kCacheEntries || cachedBytes_ > kCacheBytes) {
    cachedBytes_ -= cache_.front().second.bytes.size();
    cache_.pop_front();
  }
}

}  // namespace quillon
