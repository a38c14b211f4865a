/*
 * Drives ReviewsFeed against a virtual clock and a fake transport, so polling, stale answers and
 * submissions can be checked without a network. The Feed fixture installs routes that record the
 * clock time of each list and own-review request and answer with a status and body the test may
 * change between polls. Submissions are read back from the fake's request log, so a test can
 * inspect the exact multipart body. Each test builds its own Feed, and nothing is sent until open
 * or submit is called.
 */
#include "core/service/reviews_feed.h"

#include <gtest/gtest.h>

#include "core/service/fake_service_transport.h"
#include "core/util/base64.h"

namespace quillon {
namespace {

// The first eight bytes are what imageTypeOf recognises as PNG, as the image/png part type
// expected below shows; the rest is plain text, since only the first bytes are checked.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// Shaped like a service review; it has no "status" member, so the views built from it carry a null
// status.
nlohmann::json review(int id, const std::string& name) {
  return {{"id", id},
          {"name", name},
          {"country_name", nullptr},
          {"rating", 4},
          {"body", "Fine"},
          {"created_at", "2026-03-01 09:30:15"},
          {"image_path", nullptr},
          {"admin_reply", nullptr},
          {"admin_reply_by", nullptr}};
}

// Members are built in declaration order: the clock and transport come before the client, the
// client before the feed, and the subscription last; destruction runs the other way, so the
// listener is removed before the feed goes.
struct Feed {
  VirtualScheduler clock{0};
  FakeServiceTransport http;
  // No token store is given, so tokens stay in memory only.
  ServiceClient client{clock, http, FakeServiceTransport::kBase, nullptr};
  ReviewsFeed feed{clock, client};
  std::vector<int64_t> listTimes, mineTimes;
  // The routes read these members when each request arrives, so changing them affects only later
  // polls.
  int listStatus = 200;
  nlohmann::json list = {{"reviews", {review(1, "Ada Lovelace")}}};
  int mineStatus = 200;
  nlohmann::json mine = {{"review", nullptr}};
  int changes = 0;
  ScopedUnsubscribe watch{feed.onChange([this] { ++changes; })};

  Feed() {
    http.routes["/reviews"] = [this](const HttpRequest&) {
      listTimes.push_back(clock.now());
      return HttpResponse{listStatus, dumpJson(list)};
    };
    http.routes["/reviews/mine"] = [this](const HttpRequest&) {
      mineTimes.push_back(clock.now());
      return HttpResponse{mineStatus, dumpJson(mine)};
    };
    // A successful submission answers 200 with a null body.
    http.answerWith("/reviews/submit", 200, nullptr);
  }
  nlohmann::json state() const { return feed.snapshot(); }
};

TEST(ReviewsFeed, FetchesBothListsOnOpenAndEveryTwentySecondsUntilClosed) {
  Feed f;
  EXPECT_TRUE(f.state()["loading"]);
  f.feed.open();
  // The open fetches at 0, and the timer fetches at 20,000 and 40,000 ms, giving three of each.
  f.clock.advance(40'000);
  EXPECT_EQ(f.listTimes, (std::vector<int64_t>{0, 20'000, 40'000}));
  EXPECT_EQ(f.mineTimes, (std::vector<int64_t>{0, 20'000, 40'000}));
  EXPECT_FALSE(f.state()["loading"]);
  EXPECT_TRUE(f.state()["mineKnown"]);

  f.feed.close();
  // After close, 100,000 more milliseconds bring no further request.
  f.clock.advance(100'000);
  EXPECT_EQ(f.listTimes.size(), 3u);
  // Closing forgets: the next opening starts from "Loading…" again.
  EXPECT_EQ(f.state(), (nlohmann::json{{"loading", true},
                                       {"list", nlohmann::json::array()},
                                       {"loadFailed", false},
                                       {"mineKnown", false},
                                       {"mine", nullptr}}));
}

TEST(ReviewsFeed, AFailedListFetchIsFlaggedUntilTheNextGoodOneAndAFailedOwnFetchIsIgnored) {
  Feed f;
  f.mine = {{"review", review(7, "Me Myself")}};
  f.feed.open();
  ASSERT_EQ(f.state()["list"].size(), 1u);
  ASSERT_EQ(f.state()["mine"]["id"], 7);

  f.listStatus = 500;
  f.mineStatus = 500;
  // The next poll, at 20,000 ms, gets 500 for both requests.
  f.clock.advance(20'000);
  EXPECT_TRUE(f.state()["loadFailed"]);
  EXPECT_EQ(f.state()["list"].size(), 1u) << "the last list stays";
  EXPECT_EQ(f.state()["mine"]["id"], 7) << "a failed own-review fetch changes nothing";

  f.listStatus = 200;
  f.list = {{"reviews", nlohmann::json::array()}};
  // A good answer with an empty array clears the flag and replaces the kept list with the empty
  // one.
  f.clock.advance(20'000);
  EXPECT_FALSE(f.state()["loadFailed"]);
  EXPECT_TRUE(f.state()["list"].empty());
}

TEST(ReviewsFeed, AnswersOfAClosedOpeningOrOlderThanTheLastAppliedAreDropped) {
  Feed f;
  // Requests to this path wait unanswered until the test releases them.
  f.http.held = {"/reviews"};
  f.feed.open();
  f.clock.advance(20'000);  // two list fetches wait
  // The newest (number 2) answers first; the oldest (number 1) then answers and is dropped as
  // older than the one applied.
  ASSERT_TRUE(f.http.releaseNewest("/reviews", 200, {{"reviews", {review(2, "New")}}}));
  ASSERT_TRUE(f.http.release("/reviews", 200, {{"reviews", {review(1, "Old")}}}));
  EXPECT_EQ(f.state()["list"][0]["name"], "New");

  // The third fetch, at 40,000 ms, is the only one still held when the page closes, and it is the
  // one released below.
  f.clock.advance(20'000);
  f.feed.close();
  ASSERT_TRUE(f.http.release("/reviews", 200, {{"reviews", {review(3, "Late")}}}));
  EXPECT_TRUE(f.state()["list"].empty());
  EXPECT_TRUE(f.state()["loading"]);
}

TEST(ReviewsFeed, ReviewViewsCarryTheUtcTimeAndTheMediaAddressOfTheirImage) {
  nlohmann::json withImage = review(1, "A");
  withImage["image_path"] = "0a1b.png";
  const nlohmann::json view = reviewView(withImage);
  EXPECT_EQ(view["createdAtMs"], 1772357415000);  // 2026-03-01T09:30:15Z
  EXPECT_EQ(view["imageSrc"], "app://localhost/media/review/0a1b.png");

  nlohmann::json odd = review(2, "B");
  odd["image_path"] = "../secret";
  odd["created_at"] = "2026-02-30 10:00:00";
  // A rating given as text is not read as a number.
  odd["rating"] = "5";
  const nlohmann::json oddView = reviewView(odd);
  EXPECT_TRUE(oddView["imageSrc"].is_null());
  EXPECT_TRUE(oddView["createdAtMs"].is_null());
  EXPECT_EQ(oddView["rating"], 0);
}

TEST(ReviewsFeed, RefusedSubmissionsSendNothing) {
  struct Case {
    const char* what;
    ReviewDraft draft;
    const char* message;
  };
  const std::string longText(2001, 'x');
  // The photo is kMaxPhotoBytes + 14 bytes, so its Base64 text is 6,990,528 characters, over the
  // 6,990,508 limit, and it is refused before decoding.
  const std::string bigPng = kPng + std::string(ReviewsFeed::kMaxPhotoBytes, 'x');
  const std::vector<Case> cases = {
      {"no star", {std::nullopt, "Great", std::nullopt}, ReviewsFeed::kNoRatingText},
      {"six stars", {6, "Great", std::nullopt}, ReviewsFeed::kNoRatingText},
      {"three stars with blanks", {3, " \n\t ", std::nullopt}, ReviewsFeed::kBlankText},
      {"2001 characters", {3, longText, std::nullopt}, ReviewsFeed::kTooLongText},
      {"a text file named .png",
       {3, "Great", ReviewPhoto{"photo.png", "image/png", base64Encode("just text")}},
       ReviewsFeed::kPhotoText},
      {"a picture over 5 MB",
       {3, "Great", ReviewPhoto{"big.png", "image/png", base64Encode(bigPng)}},
       ReviewsFeed::kPhotoText},
      {"not Base64", {3, "Great", ReviewPhoto{"p.png", "image/png", "%%%"}}, ReviewsFeed::kPhotoText},
  };
  for (const Case& c : cases) {
    // A fresh, unopened Feed per case keeps the request log empty unless submit sends something.
    Feed f;
    auto answer = f.feed.submit(c.draft);
    // A refusal is a task that is already complete.
    ASSERT_TRUE(answer.done()) << c.what;
    ASSERT_FALSE(answer.result().ok()) << c.what;
    EXPECT_EQ(answer.result().error().message, c.message) << c.what;
    EXPECT_TRUE(f.http.requests.empty()) << c.what;
  }
}

TEST(ReviewsFeed, AGoodReviewGoesTrimmedWithItsPhotoAsAFilePartAndBothListsAreFetchedAgain) {
  Feed f;
  f.feed.open();
  const size_t listsBefore = f.listTimes.size(), minesBefore = f.mineTimes.size();
  // 2000 characters of two bytes each are within the limit.
  std::string text;
  // Each "\xc3\xa9" is one character of two bytes: 4000 bytes, 2000 characters.
  for (int i = 0; i < 2000; ++i) text += "\xc3\xa9";
  // The page claims a JPEG named me.jpg, but the bytes are PNG; the blanks around the text are
  // trimmed before the length is checked.
  auto answer = f.feed.submit({4, "  " + text + "\n", ReviewPhoto{"me.jpg", "image/jpeg", base64Encode(kPng)}});
  // The fake answers at once, so the submission completes without advancing the clock.
  ASSERT_TRUE(answer.done());
  ASSERT_TRUE(answer.result().ok()) << answer.result().error().message;

  const auto sent = f.http.sentTo("/reviews/submit");
  ASSERT_EQ(sent.size(), 1u);
  const std::string& body = sent[0].body;
  // The rating travels as a double and is written as "4", not "4.0".
  EXPECT_NE(body.find("name=\"rating\"\r\n\r\n4\r\n"), std::string::npos);
  EXPECT_NE(body.find("name=\"body\"\r\n\r\n" + text + "\r\n"), std::string::npos);
  // The type the bytes show, not the one the page claimed.
  EXPECT_NE(body.find("name=\"image\"; filename=\"me.jpg\"\r\nContent-Type: image/png\r\n\r\n" + kPng),
            std::string::npos);
  // A success triggers exactly one more list fetch and one more own-review fetch.
  EXPECT_EQ(f.listTimes.size(), listsBefore + 1);
  EXPECT_EQ(f.mineTimes.size(), minesBefore + 1);
}

TEST(ReviewsFeed, AFailedSubmissionAnswersTheServiceMessage) {
  Feed f;
  // The error object's message becomes the submission's error message because it is not empty.
  f.http.answerWith("/reviews/submit", 429, {{"error", {{"code", "slow_down"}, {"message", "Try later"}}}});
  auto answer = f.feed.submit({5, "Great", std::nullopt});
  ASSERT_TRUE(answer.done());
  ASSERT_FALSE(answer.result().ok());
  EXPECT_EQ(answer.result().error().message, "Try later");
  // A draft without a photo sends no image part.
  EXPECT_EQ(f.http.sentTo("/reviews/submit")[0].body.find("name=\"image\""), std::string::npos);
}

}  // namespace
}  // namespace quillon
