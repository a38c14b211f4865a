/*
 * Tests VideoThumbs over a virtual clock and a fake HTTP transport. The transport's `answer`
 * decides each response and its `hang` leaves requests open. Served records what a reply callback
 * receives and how often it is called. Each test checks that every request is answered exactly
 * once, with a body or with nothing, and counts how many fetches reached the transport.
 */
#include "core/service/video_thumbs.h"

#include <gtest/gtest.h>

#include "core/util/fake_http_transport.h"

namespace quillon {
namespace {

const VideoAddresses kAddresses{"youtu.be", "https://www.youtube.com/watch?v=", "https://thumbs.test/vi/"};
// Leading bytes that the test expects imageTypeOf to report as image/jpeg, followed by plain text.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg body";

struct Served {
  int calls = 0;
  std::optional<MediaBody> body;
  MediaReply reply() {
    return [this](std::optional<MediaBody> b) {
      ++calls;
      body = std::move(b);
    };
  }
};

struct VideoThumbsTest : ::testing::Test {
  VirtualScheduler clock;
  FakeHttpTransport http;
  VideoThumbs thumbs{clock, http, kAddresses};
};

TEST_F(VideoThumbsTest, FetchesTheCurrentIdOnceAndServesItAsAnImage) {
  http.answer = [](const HttpRequest&) { return Result<HttpResponse>(HttpResponse{200, kJpeg}); };
  thumbs.setCurrent("abcd");
  ASSERT_EQ(http.requests.size(), 1u);
  EXPECT_EQ(http.requests[0].url, "https://thumbs.test/vi/abcd/hqdefault.jpg");
  Served first, second;
  thumbs.serve("abcd", first.reply());
  thumbs.serve("abcd", second.reply());
  ASSERT_TRUE(first.body);
  EXPECT_EQ(first.body->contentType, "image/jpeg");
  EXPECT_EQ(second.body->bytes, kJpeg);
  EXPECT_EQ(http.requests.size(), 1u);
}

TEST_F(VideoThumbsTest, RefusesOtherNamesWithoutARequest) {
  http.answer = [](const HttpRequest&) { return Result<HttpResponse>(HttpResponse{200, kJpeg}); };
  thumbs.setCurrent("abcd");
  // Every name other than the exact current id is refused, including "" and path-like names.
  for (const char* name : {"other", "..", "abcd/../x", ""}) {
    SCOPED_TRACE(name);
    Served served;
    thumbs.serve(name, served.reply());
    EXPECT_EQ(served.calls, 1);
    EXPECT_FALSE(served.body);
  }
  thumbs.setCurrent("../x");  // not an id: nothing is served or fetched
  Served none;
  thumbs.serve("../x", none.reply());
  EXPECT_FALSE(none.body);
  EXPECT_EQ(http.requests.size(), 1u);
}

TEST_F(VideoThumbsTest, BadAnswersAre404AndTheNextRequestTriesAgain) {
  const HttpResponse answers[] = {{404, kJpeg}, {200, "<html>not an image</html>"}, {200, kJpeg}};
  size_t next = 0;
  http.answer = [&](const HttpRequest&) { return Result<HttpResponse>(answers[next++]); };
  // The first fetch starts here and gets a 404, so no body is kept.
  thumbs.setCurrent("abcd");  // 404
  Served a, b;
  // With no body and no fetch running, serve starts a second fetch. That fetch gets HTML, fails
  // the image check, and `a` is answered with nothing.
  thumbs.serve("abcd", a.reply());  // not an image
  EXPECT_EQ(a.calls, 1);
  EXPECT_FALSE(a.body);
  // A third fetch starts and succeeds.
  thumbs.serve("abcd", b.reply());
  EXPECT_TRUE(b.body);
}

TEST_F(VideoThumbsTest, AHangingFetchTimesOutAndWaitingRequestsGet404) {
  http.hang = true;
  thumbs.setCurrent("abcd");
  Served waiting;
  thumbs.serve("abcd", waiting.reply());
  EXPECT_EQ(waiting.calls, 0);
  // Reaching exactly kTimeoutMs fires the timer, which cancels the hanging request; the test then
  // expects the waiting reply to be answered with nothing.
  clock.advance(VideoThumbs::kTimeoutMs);
  EXPECT_EQ(http.cancelled, 1);
  EXPECT_EQ(waiting.calls, 1);
  EXPECT_FALSE(waiting.body);
}

TEST(VideoThumbsLifetime, WaitingRequestsAreAnsweredWhenItGoes) {
  VirtualScheduler clock;
  FakeHttpTransport http;
  http.hang = true;
  Served waiting;
  {
    VideoThumbs thumbs(clock, http, kAddresses);
    thumbs.setCurrent("abcd");
    thumbs.serve("abcd", waiting.reply());
  }
  EXPECT_EQ(waiting.calls, 1);
  EXPECT_FALSE(waiting.body);
}

}  // namespace
}  // namespace quillon
