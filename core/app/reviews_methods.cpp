/*
 * Registers the bridge methods for the Reviews page and the update banner, passing each call on to
 * ReviewsFeed or UpdateCheck. It also turns the page's submission JSON into a ReviewDraft. open,
 * close and dismiss answer null at once, while submit and download return the task their owner
 * gives.
 */
#include "core/app/reviews_methods.h"

namespace quillon {
namespace {

Task<nlohmann::json> done() { return readyTask(nlohmann::json(nullptr)); }

}  // namespace

ReviewDraft reviewDraftOf(const nlohmann::json& params) {
  ReviewDraft draft;
  // A rating that is not a whole number is no rating: the feed asks for one.
  if (auto rating = numberAt(params, "rating")) {
    if (auto whole = wholeNumber(*rating)) draft.rating = *whole;
  }
  draft.body = textAt(params, "body").value_or("");
  const nlohmann::json* photo = memberAt(params, "photo");
  // A null photo counts as no photo. A photo that is present but lacks any of its three text
  // members is flagged as malformed instead of being left absent.
  if (photo != nullptr && !photo->is_null()) {
    auto name = textAt(*photo, "name");
    auto type = textAt(*photo, "type");
    auto data = textAt(*photo, "data");
    if (name && type && data) {
      draft.photo = ReviewPhoto{*name, *type, *data};
    } else {
      draft.photoMalformed = true;
    }
  }
  return draft;
}

void addReviewsMethods(BridgeMethods& methods, ReviewsFeed& feed, UpdateCheck& update) {
  // The lambdas capture feed and update by reference, so both must outlive methods.
  methods.add("reviews.open", [&feed](const nlohmann::json&) {
    feed.open();
    return done();
  });
  methods.add("reviews.close", [&feed](const nlohmann::json&) {
    feed.close();
    return done();
  });
  methods.add("reviews.submit", [&feed](const nlohmann::json& params) { return feed.submit(reviewDraftOf(params)); });
  methods.add("updates.download", [&update](const nlohmann::json&) { return update.download(); });
  methods.add("updates.dismiss", [&update](const nlohmann::json&) {
    update.dismiss();
    return done();
  });
}

}  // namespace quillon
