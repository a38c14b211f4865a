/*
 * Checks reviewDraftOf against a table of page payloads, each listing the rating, body and photo
 * outcome it should produce.
 */
#include "core/app/reviews_methods.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(ReviewsMethods, TheDraftReadsWhatThePageSentAndNothingOfTheWrongType) {
  struct Case {
    nlohmann::json params;
    std::optional<int64_t> rating;
    std::string body;
    bool photo;
    bool malformed;
  };
  // A text rating, a number body and the fractional rating 3.5 all read as absent. A photo missing
  // its type, or sent as a plain string, reads as malformed.
  const std::vector<Case> cases = {
      {{{"rating", 4}, {"body", "Hi"}}, 4, "Hi", false, false},
      {{{"rating", "4"}, {"body", 5}}, std::nullopt, "", false, false},
      {{{"rating", 3.5}, {"photo", nullptr}}, std::nullopt, "", false, false},
      {{{"rating", 2}, {"photo", {{"name", "a.png"}, {"type", "image/png"}, {"data", "iVBO"}}}}, 2, "", true, false},
      {{{"rating", 2}, {"photo", {{"name", "a.png"}, {"data", "iVBO"}}}}, 2, "", false, true},
      {{{"rating", 2}, {"photo", "iVBO"}}, 2, "", false, true},
  };
  for (const Case& c : cases) {
    const ReviewDraft draft = reviewDraftOf(c.params);
    EXPECT_EQ(draft.rating, c.rating) << c.params;
    EXPECT_EQ(draft.body, c.body) << c.params;
    EXPECT_EQ(draft.photo.has_value(), c.photo) << c.params;
    EXPECT_EQ(draft.photoMalformed, c.malformed) << c.params;
  }
}

}  // namespace
}  // namespace quillon
