// ReviewImages serves the media route's `review` kind: the picture a review carries,
// fetched from the service's review image address without the sign-in token (the
// images are public, and the token never leaves for an address the page names). Only
// a 200 answer of at most 6 MB that is a PNG, JPEG or WebP picture is served; anything
// else, a failure or no answer within 30 s is refused. The last few pictures served
// are kept, so a page that shows them again does not fetch them again.
//
// Owned by ClientCore, registered on its media route. Main loop only. A fetch under
// way when the object is destroyed still answers its request, without touching it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "core/async/scheduler.h"
#include "core/service/service_client.h"
#include "core/util/http_transport.h"
#include "core/util/media_body.h"
#include "core/util/weak_ref.h"

namespace quillon {

class ReviewImages {
 public:
  static constexpr size_t kMaxBytes = 6 * 1024 * 1024;
  static constexpr int64_t kTimeoutMs = 30'000;
  static constexpr size_t kCacheEntries = 8;
  static constexpr size_t kCacheBytes = 12 * 1024 * 1024;

  ReviewImages(Scheduler& scheduler, HttpTransport& transport, const ServiceClient& service);
  ReviewImages(const ReviewImages&) = delete;
  ReviewImages& operator=(const ReviewImages&) = delete;

  /** A `MediaHandler`: answers the picture named `name`, or nullopt. */
  void serve(const std::string& name, MediaReply reply);

 private:
  static Task<Unit> fetchTask(WeakRef<ReviewImages> self, Scheduler* scheduler, HttpTransport* transport,
                              std::string name, std::string url, MediaReply reply);
  void remember(const std::string& name, const MediaBody& body);

  Scheduler& scheduler_;
  HttpTransport& transport_;
  const ServiceClient& service_;
  std::deque<std::pair<std::string, MediaBody>> cache_;  // newest last
  size_t cachedBytes_ = 0;
  WeakFactory<ReviewImages> weak_{this};  // last: invalidated first
};

}  // namespace quillon
