// The Reviews page's and the update banner's bridge methods:
//   reviews.open → null: the page shows; fetches both lists now and every 20,000 ms
//   reviews.close → null: the page went; stops and forgets
//   reviews.submit {rating, body, photo?: {name, type, data}} → null, or the message to show
//       ("InvalidArgs" for what the checks refuse, else the service's error)
//   updates.download → null: opens the notice's download address (else its release page)
//   updates.dismiss → null: hides the notice until the program ends
// States: "reviews" (ReviewsFeed::snapshot) and "update" (UpdateCheck::snapshot).
// Registered by ClientCore; main thread only.
#pragma once

#include "core/app/bridge_methods.h"
#include "core/service/reviews_feed.h"
#include "core/service/update_check.h"

namespace quillon {

/** The submission as the page sends it; members of the wrong type read as absent. */
ReviewDraft reviewDraftOf(const nlohmann::json& params);

void addReviewsMethods(BridgeMethods& methods, ReviewsFeed& feed, UpdateCheck& update);

}  // namespace quillon
