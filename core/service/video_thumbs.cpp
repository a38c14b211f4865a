/*
 * Keeps one thumbnail for the current video id. setCurrent validates the id and starts a fetch;
 * serve answers at once from the kept body, or queues the reply until fetched answers every
 * waiting request. A serial number stamps each fetch, so a late answer for a replaced or abandoned
 * one is ignored. abandon cancels the transfer and answers queued replies with nothing.
 */
#include "core/service/video_thumbs.h"

#include "core/util/log.h"

namespace quillon {

VideoThumbs::VideoThumbs(Scheduler& scheduler, HttpTransport& http, VideoAddresses addresses)
    : scheduler_(scheduler), http_(http), addresses_(std::move(addresses)) {}

VideoThumbs::~VideoThumbs() { abandon(); }

void VideoThumbs::setCurrent(const std::optional<std::string>& id) {
  // An invalid id counts as none, so setCurrent("../x") clears the current id and nothing is
  // fetched or served.
  std::optional<std::string> valid = id && isVideoId(*id) ? id : std::nullopt;
  // Setting the same id again keeps the body and any fetch in progress.
  if (valid == id_) return;
  abandon();
  id_ = std::move(valid);
  body_.reset();
  if (id_) fetch();
}

void VideoThumbs::serve(const std::string& id, MediaReply reply) {
  if (!id_ || id != *id_) {
    reply(std::nullopt);
    return;
  }
  if (body_) {
    reply(body_);
    return;
  }
  waiting_.push_back(std::move(reply));
  if (!fetching_) fetch();
}

void VideoThumbs::fetch() {
  fetching_ = true;
  const uint64_t serial = ++serial_;
  cancel_ = std::make_shared<HttpCancel>();
  // When the timer fires it cancels the transfer through its own shared copy of the cancel token.
  timeout_ = scheduler_.after(kTimeoutMs, [cancel = cancel_] { cancel->cancel(); });
  Task<HttpResponse> sending = http_.send(HttpRequest{"GET", videoThumbnailUrl(addresses_, *id_), {}, {}}, cancel_);
  // The weak reference drops an answer that arrives after the object is gone.
  sending.then([self = weak_.weak(), serial](const Result<HttpResponse>& result) {
    if (self) self->fetched(serial, result);
  });
}

void VideoThumbs::fetched(uint64_t serial, const Result<HttpResponse>& result) {
  // A serial mismatch means abandon or a newer fetch has replaced this one, so the stale answer
  // must not touch the state.
  if (serial != serial_ || !fetching_) return;
  fetching_ = false;
  timeout_.cancel();
  if (cancel_) cancel_->finished();
  if (!result.ok()) {
    logWarn("[Dashboard] thumbnail fetch failed: " + result.error().message);
  } else if (result.value().status != 200) {
    logWarn("[Dashboard] thumbnail answered status " + std::to_string(result.value().status));
  } else if (result.value().body.size() > kMaxBytes) {
    logWarn("[Dashboard] thumbnail larger than the cap");
  } else if (std::optional<std::string> type = imageTypeOf(result.value().body)) {
    body_ = MediaBody{*type, result.value().body};
  } else {
    logWarn("[Dashboard] thumbnail is not an image");
  }
  answerWaiting();
}

void VideoThumbs::answerWaiting() {
  // The list is moved out first, so a reply that calls serve again queues into a fresh list rather
  // than the one being walked.
  std::vector<MediaReply> replies = std::move(waiting_);
  waiting_.clear();
  for (MediaReply& reply : replies) reply(body_);
}

void VideoThumbs::abandon() {
  ++serial_;
  if (fetching_ && cancel_) cancel_->cancel();
  fetching_ = false;
  timeout_.cancel();
  // The body is cleared before answering, so every waiting reply receives nothing (404).
  body_.reset();
  answerWaiting();
}

}  // namespace quillon
