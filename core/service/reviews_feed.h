// ReviewsFeed is what the Reviews page shows of the service's reviews: the approved
// list and the user's own review, fetched together when the page opens and then every
// 20,000 ms until it closes, and the submission of a new review.
//
// The snapshot (`reviews` state) is {loading, list, loadFailed, mineKnown, mine}:
// `loading` holds until the first list fetch of this opening ends; `loadFailed` is set
// by a failed list fetch and cleared by the next good one (the old list stays); a
// failed own-review fetch changes nothing. Each review view keeps the service's
// members and gains `createdAtMs` (its UTC `created_at` read field by field, or null)
// and `imageSrc` (the app scheme's media address of its image, or null).
//
// A submission is checked before anything is sent: a rating of 1 to 5, a text that is
// not blank and at most 2000 characters, and a photo (Base64) of at most 5 MB that is
// a PNG, JPEG or WebP picture by its first bytes. The text goes trimmed; a success
// fetches both lists again.
//
// Owned by ClientCore; main loop only; listeners run synchronously. Fetches overlap
// freely: an answer older than the last one applied, or one that arrives after the
// page closed, is dropped. Work under way when the feed is destroyed completes
// without touching it.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/scheduler.h"
#include "core/async/unsubscribe.h"
#include "core/service/service_client.h"
#include "core/util/listener_list.h"
#include "core/util/weak_ref.h"

namespace quillon {

/** A photo as the page sends it: the file's name and type, and its bytes in Base64. */
struct ReviewPhoto {
  std::string name;
  std::string type;
  std::string data;
};

/** A review as the page submits it; absent members are what the checks refuse. */
struct ReviewDraft {
  std::optional<int64_t> rating;
  std::string body;
  std::optional<ReviewPhoto> photo;
  bool photoMalformed = false;  // a `photo` member that is not {name, type, data} texts
};

/** The app scheme's address of a review image; none for a name the media route would refuse. */
std::optional<std::string> reviewImageSrc(std::string_view imageName);

/** What the page sees of one review: the service's members plus `createdAtMs` and `imageSrc`. */
nlohmann::json reviewView(const nlohmann::json& review);

class ReviewsFeed {
 public:
  static constexpr int64_t kRefreshMs = 20'000;
  static constexpr size_t kMaxTextChars = 2000;
  static constexpr size_t kMaxPhotoBytes = 5 * 1024 * 1024;
  static constexpr const char* kNoRatingText = "Choose a star rating";
  static constexpr const char* kBlankText = "Write a few words about your experience";
  static constexpr const char* kTooLongText = "Your review can be at most 2000 characters";
  static constexpr const char* kPhotoText = "The photo must be a PNG, JPEG or WebP picture of at most 5 MB";
  static constexpr const char* kSubmitFailedText = "Could not submit your review";

  ReviewsFeed(Scheduler& scheduler, ServiceClient& service);
  ReviewsFeed(const ReviewsFeed&) = delete;
  ReviewsFeed& operator=(const ReviewsFeed&) = delete;

  /** The page shows the reviews: starts afresh, fetches both lists now and every 20,000 ms. */
  void open();
  /** The page went: stops fetching and forgets what it fetched. */
  void close();
  bool isOpen() const { return open_; }

  /** Checks and sends a review; null on success, else the message to show. */
  Task<nlohmann::json> submit(ReviewDraft draft);

  /** The `reviews` state. */
  nlohmann::json snapshot() const;
  [[nodiscard]] Unsubscribe onChange(std::function<void()> listener) {
    return changeListeners_.add(std::move(listener));
  }

 private:
  static Task<Unit> listTask(WeakRef<ReviewsFeed> self, Task<nlohmann::json> asking, uint64_t epoch, uint64_t number);
  static Task<Unit> mineTask(WeakRef<ReviewsFeed> self, Task<nlohmann::json> asking, uint64_t epoch, uint64_t number);
  static Task<nlohmann::json> submitTask(WeakRef<ReviewsFeed> self, Task<nlohmann::json> sending);

  void fetchBoth();
  void reset();
  void changed() { changeListeners_.notify(); }

  Scheduler& scheduler_;
  ServiceClient& service_;
  bool open_ = false;
  uint64_t epoch_ = 0;  // moves on at every open and close; answers of another epoch are dropped
  uint64_t lists_ = 0, listApplied_ = 0;
  uint64_t mines_ = 0, mineApplied_ = 0;
  bool loading_ = true;
  bool loadFailed_ = false;
  bool mineKnown_ = false;
  nlohmann::json list_ = nlohmann::json::array();
  nlohmann::json mine_ = nullptr;
  Timer refresh_;
  ListenerList<> changeListeners_;
  WeakFactory<ReviewsFeed> weak_{this};  // last: invalidated first
};

}  // namespace quillon
