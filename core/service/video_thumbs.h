// VideoThumbs: the tutorial video's thumbnail, fetched by the core from the video
// service's thumbnail host and served to the page on the app scheme's media route
// (`media/video-thumb/<id>`), so the page never loads an outside address. Only the id
// the Dashboard currently shows is served; any other name answers 404 without a
// request. The body must be an image by its first bytes (`imageTypeOf`) and at most
// 6 MB; the image is fetched once per id and kept; a failed fetch is tried again at
// the next request for it.
//
// Owned by ClientCore; the media route calls serve(). Main loop only. Requests still
// waiting when the id changes or the object goes are answered 404.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/scheduler.h"
#include "core/service/video_link.h"
#include "core/util/http_transport.h"
#include "core/util/media_body.h"
#include "core/util/weak_ref.h"

namespace quillon {

class VideoThumbs {
 public:
  static constexpr size_t kMaxBytes = 6 * 1024 * 1024;
  static constexpr int64_t kTimeoutMs = 20'000;

  VideoThumbs(Scheduler& scheduler, HttpTransport& http, VideoAddresses addresses);
  VideoThumbs(const VideoThumbs&) = delete;
  VideoThumbs& operator=(const VideoThumbs&) = delete;
  ~VideoThumbs();

  /** The id the page may ask for (none: nothing is served). A new id starts fetching at once. */
  void setCurrent(const std::optional<std::string>& id);
  const std::optional<std::string>& current() const { return id_; }

  /** Answers the image of `id` when it is the current one; else nullopt (404). Matches MediaHandler. */
  void serve(const std::string& id, MediaReply reply);

 private:
  void fetch();
  void fetched(uint64_t serial, const Result<HttpResponse>& result);
  void answerWaiting();
  void abandon();

  Scheduler& scheduler_;
  HttpTransport& http_;
  VideoAddresses addresses_;
  std::optional<std::string> id_;
  std::optional<MediaBody> body_;
  bool fetching_ = false;
  uint64_t serial_ = 0;
  std::shared_ptr<HttpCancel> cancel_;
  Timer timeout_;
  std::vector<MediaReply> waiting_;
  WeakFactory<VideoThumbs> weak_{this};  // last: invalidated first
};

}  // namespace quillon
