/*
 * Keeps what the Reviews page shows and checks what it submits. open starts a periodic timer that
 * calls fetchBoth. Each call launches one list coroutine and one own-review coroutine, each
 * carrying the current epoch and a new sequence number. A coroutine writes into the feed only
 * while the feed still exists, the epoch is unchanged and its number is not older than the last
 * one applied; it then notifies listeners. submit checks a draft locally and answers a refusal as
 * a ready task without any request; otherwise it uploads the draft and, on success, fetches both
 * again. reset brings back the initial empty state and notifies only when that changes something.
 */
#include "core/service/reviews_feed.h"

#include "core/service/support_chat.h"
#include "core/util/base64.h"
#include "core/util/json_read.h"
#include "core/util/media_body.h"

namespace quillon {
namespace {

constexpr const char* kReviewMediaPrefix = "app://localhost/media/review/";

// Gives the text at key, or JSON null when textAt finds none or finds an empty text, so "" and a
// missing member look the same to the page.
nlohmann::json textOrNull(const nlohmann::json& object, const char* key) {
  auto text = textAt(object, key);
  return text && !text->empty() ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Gives the member whatever its JSON type, or null when the key is absent.
nlohmann::json memberOrNull(const nlohmann::json& object, const char* key) {
  const nlohmann::json* member = memberAt(object, key);
  return member != nullptr ? *member : nlohmann::json(nullptr);
}

// Only these six ASCII bytes count as blank, so a non-ASCII space encoded in several UTF-8 bytes
// survives trimming.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Strips blanks from both ends; an all-blank text comes back empty, which submit refuses with
// kBlankText. Example: "  ok\n" gives "ok".
std::string trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Characters, not bytes: every byte that does not continue a UTF-8 sequence starts one.
size_t characterCount(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) {
    // A continuation byte has the form 10xxxxxx. Example: "é" is 0xC3 0xA9; 0xC3 & 0xC0 is 0xC0
    // and counts, 0xA9 & 0xC0 is 0x80 and does not, so it is one character.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Every local refusal uses the code "InvalidArgs"; its message is the text the page shows.
Error refused(const char* message) { return Error::make("InvalidArgs", message); }

// The photo's bytes when it passes; the Base64 text of a photo over the limit is never decoded.
Result<FormField> checkedPhoto(const ReviewPhoto& photo) {
  // The Base64 length of kMaxPhotoBytes: (5,242,880 + 2) / 3 is 1,747,627, and times 4 gives
  // 6,990,508 characters.
  const size_t encodedLimit = (ReviewsFeed::kMaxPhotoBytes + 2) / 3 * 4;
  if (photo.data.size() > encodedLimit) return refused(ReviewsFeed::kPhotoText);
  auto bytes = base64Decode(photo.data);
  // A text within the length can still decode one byte over: 6,990,508 unpadded characters give
  // 1,747,627 × 3 = 5,242,881 bytes, so the decoded size is checked again.
  if (!bytes || bytes.value().empty() || bytes.value().size() > ReviewsFeed::kMaxPhotoBytes) {
    return refused(ReviewsFeed::kPhotoText);
  }
  // The type comes only from the decoded bytes; photo.type is never read, so a claimed JPEG whose
  // bytes are PNG is sent as image/png.
  auto type = imageTypeOf(bytes.value());
  if (!type) return refused(ReviewsFeed::kPhotoText);
  const std::string name = photo.name.empty() ? "photo" : photo.name;
  // The fields are name, value, filename and content type; reviewSubmit names the part "image"
  // again in any case.
  return FormField{"image", std::move(bytes).value(), name, *type};
}

}  // namespace

// isMediaName decides which names get an address. A name it refuses, such as one climbing out with
// "..", gives none, and the view's imageSrc is then null.
std::optional<std::string> reviewImageSrc(std::string_view imageName) {
  if (!isMediaName(imageName)) return std::nullopt;
  return std::string(kReviewMediaPrefix) + std::string(imageName);
}

// Every key is present in each view. Missing texts become null, name and body become "", and a
// rating that intAt cannot read becomes 0 (a string "5" gives 0).
nlohmann::json reviewView(const nlohmann::json& review) {
  nlohmann::json createdAt = textOrNull(review, "created_at");
  // Only a non-empty text reaches supportTimeMs; one it cannot read, such as an impossible day of
  // the month, leaves createdAtMs null.
  auto createdAtMs = createdAt.is_string() ? supportTimeMs(createdAt.get_ref<const std::string&>()) : std::nullopt;
  nlohmann::json imagePath = textOrNull(review, "image_path");
  auto imageSrc = imagePath.is_string() ? reviewImageSrc(imagePath.get_ref<const std::string&>()) : std::nullopt;
  return {{"id", memberOrNull(review, "id")},
          {"name", textAt(review, "name").value_or("")},
          {"country_name", textOrNull(review, "country_name")},
          {"created_at", createdAt},
          {"createdAtMs", createdAtMs ? nlohmann::json(*createdAtMs) : nlohmann::json(nullptr)},
          {"rating", intAt(review, "rating").value_or(0)},
          {"body", textAt(review, "body").value_or("")},
          {"image_path", imagePath},
          {"imageSrc", imageSrc ? nlohmann::json(*imageSrc) : nlohmann::json(nullptr)},
          {"status", textOrNull(review, "status")},
          {"admin_reply", textOrNull(review, "admin_reply")},
          {"admin_reply_by", textOrNull(review, "admin_reply_by")}};
}

// Both are held by reference, so the scheduler and the service client must outlive the feed.
ReviewsFeed::ReviewsFeed(Scheduler& scheduler, ServiceClient& service) : scheduler_(scheduler), service_(service) {}

void ReviewsFeed::open() {
  // The epoch moves before anything else, so answers started by an earlier opening are dropped
  // even when close was not called.
  ++epoch_;
  open_ = true;
  reset();
  // The timer's first call comes kRefreshMs later; the direct call below covers time 0, which
  // gives fetches at 0, 20,000, 40,000 ms.
  refresh_ = scheduler_.every(kRefreshMs, [this] { fetchBoth(); });
  fetchBoth();
}

void ReviewsFeed::close() {
  // A second close does nothing, so it neither notifies nor moves the epoch again.
  if (!open_) return;
  open_ = false;
  ++epoch_;
  refresh_.cancel();
  reset();
}

void ReviewsFeed::reset() {
  // True only when the state already equals the initial one. An open right after construction then
  // stays silent, while closing a page that had data notifies once.
  const bool wasFresh = loading_ && !loadFailed_ && !mineKnown_ && list_.empty() && mine_.is_null();
  loading_ = true;
  loadFailed_ = false;
  mineKnown_ = false;
  list_ = nlohmann::json::array();
  mine_ = nullptr;
  if (!wasFresh) changed();
}

void ReviewsFeed::fetchBoth() {
  // A timer call or a submission that arrives after close fetches nothing.
  if (!open_) return;
  // The pre-increment makes the first number 1, which passes the check against listApplied_
  // starting at 0. The returned tasks are not kept here; the tests show their answers being
  // applied anyway.
  Task<Unit> listing = listTask(weak_.weak(), service_.reviews(), epoch_, ++lists_);
  (void)listing;
  Task<Unit> mine = mineTask(weak_.weak(), service_.reviewMine(), epoch_, ++mines_);
  (void)mine;
}

Task<Unit> ReviewsFeed::listTask(WeakRef<ReviewsFeed> self, Task<nlohmann::json> asking, uint64_t epoch,
                                 uint64_t number) {
  auto answer = co_await asking;
  // Example: fetches 1 and 2 wait, 2 answers first and sets listApplied_ to 2, and then 1 answers
  // and is dropped because 1 < 2.
  if (!self || self->epoch_ != epoch || number < self->listApplied_) co_return Unit{};
  self->listApplied_ = number;
  // A failed request and a body without a "reviews" array count alike as a failed load.
  const nlohmann::json* list = answer.ok() ? arrayAt(answer.value(), "reviews") : nullptr;
  // Loading ends with the first applied answer, whether it is good or failed.
  self->loading_ = false;
  if (list == nullptr) {
    // The last good list is kept; only the flag tells the page that the latest fetch failed.
    self->loadFailed_ = true;
  } else {
    self->loadFailed_ = false;
    nlohmann::json views = nlohmann::json::array();
    for (const nlohmann::json& review : *list) {
      // Entries that are not objects are skipped, not turned into empty views.
      if (review.is_object()) views.push_back(reviewView(review));
    }
    self->list_ = std::move(views);
  }
  // Every applied list answer notifies, even one equal to the list already held.
  self->changed();
  co_return Unit{};
}

Task<Unit> ReviewsFeed::mineTask(WeakRef<ReviewsFeed> self, Task<nlohmann::json> asking, uint64_t epoch,
                                 uint64_t number) {
  auto answer = co_await asking;
  // A failed own-review fetch is ignored: the last one known stays.
  if (!self || self->epoch_ != epoch || number < self->mineApplied_ || !answer.ok()) co_return Unit{};
  self->mineApplied_ = number;
  // A missing or non-object "review" means the user has none: mine becomes null and mineKnown_
  // becomes true.
  const nlohmann::json* review = objectAt(answer.value(), "review");
  nlohmann::json mine = review != nullptr ? reviewView(*review) : nlohmann::json(nullptr);
  // An unchanged answer from a periodic poll does not wake listeners.
  if (self->mineKnown_ && mine == self->mine_) co_return Unit{};
  self->mineKnown_ = true;
  self->mine_ = std::move(mine);
  self->changed();
  co_return Unit{};
}

Task<nlohmann::json> ReviewsFeed::submit(ReviewDraft draft) {
  // The checks run in this order and the first failure wins: rating, blank text, length, malformed
  // photo, photo content. Example: a rating of 6 gives kNoRatingText.
  if (!draft.rating || *draft.rating < 1 || *draft.rating > 5) return readyTask<nlohmann::json>(refused(kNoRatingText));
  const std::string body = trimmed(draft.body);
  if (body.empty()) return readyTask<nlohmann::json>(refused(kBlankText));
  // Characters are counted after trimming, so surrounding blanks do not count toward the 2000.
  if (characterCount(body) > kMaxTextChars) return readyTask<nlohmann::json>(refused(kTooLongText));
  if (draft.photoMalformed) return readyTask<nlohmann::json>(refused(kPhotoText));
  std::optional<FormField> image;
  if (draft.photo) {
    auto photo = checkedPhoto(*draft.photo);
    if (!photo) return readyTask<nlohmann::json>(photo.error());
    image = std::move(photo).value();
  }
  // The feed is passed weakly, so a success after the feed is gone refetches nothing.
  return submitTask(weak_.weak(), service_.reviewSubmit(static_cast<double>(*draft.rating), body, image));
}

Task<nlohmann::json> ReviewsFeed::submitTask(WeakRef<ReviewsFeed> self, Task<nlohmann::json> sending) {
  auto sent = co_await sending;
  if (!sent.ok()) {
    Error error = sent.error();
    // The service's own message is kept when it has one; only an empty one is replaced.
    if (error.message.empty()) error.message = kSubmitFailedText;
    co_return error;
  }
  // fetchBoth itself does nothing while the page is closed.
  if (self) self->fetchBoth();
  co_return nlohmann::json(nullptr);
}

// Returns a copy of the five state members; list and mine hold review views as built by
// reviewView.
nlohmann::json ReviewsFeed::snapshot() const {
  return {
      {"loading", loading_}, {"list", list_}, {"loadFailed", loadFailed_}, {"mineKnown", mineKnown_}, {"mine", mine_}};
}

}  // namespace quillon
