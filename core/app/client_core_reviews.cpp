// ClientCore's wiring of the Reviews page, the update notice and the media route.
#include "core/app/client_core.h"
#include "core/app/reviews_methods.h"

namespace quillon {

void ClientCore::wireReviews() {
  addReviewsMethods(methods_, reviews_, updateCheck_);
  media_.addKind("review",
                 [this](const std::string& name, MediaReply reply) { reviewImages_.serve(name, std::move(reply)); });
  reviewsChanges_ = ScopedUnsubscribe(reviews_.onChange([this] { states_.publish("reviews", reviews_.snapshot()); }));
  updateChanges_ =
      ScopedUnsubscribe(updateCheck_.onChange([this] { states_.publish("update", updateCheck_.snapshot()); }));
  states_.publish("reviews", reviews_.snapshot());
  states_.publish("update", updateCheck_.snapshot());
  // Both live with the main frame: the next user never sees the last one's review or notice.
  reviewsFollowFrame_ = ScopedUnsubscribe(frameGate_.onMainFrame([this](bool shown) {
    if (shown) {
      updateCheck_.enterMainFrame();
    } else {
      updateCheck_.leaveMainFrame();
      reviews_.close();
    }
  }));
  if (frameGate_.mainFrameShown()) updateCheck_.enterMainFrame();
}

}  // namespace quillon
