/*
 * Tests MediaRoute's refusals and answer checks with a recording reply. They also test
 * ReviewImages behind the "review" kind: fetching without the token, caching, refusing bad
 * answers, and a timeout on the VirtualScheduler.
 */
#include "core/app/media_route.h"

#include <gtest/gtest.h>

#include "core/service/fake_service_transport.h"
#include "core/service/review_images.h"
#include "core/util/fake_http_transport.h"

namespace quillon {
namespace {

// Two bodies that start with the bytes imageTypeOf reads as PNG and as JPEG, followed by filler
// text.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + "jpeg";

// Counts answers, so each case can check its request was answered exactly once.
struct Served {
  int answers = 0;
  std::optional<MediaBody> body;
  MediaReply reply() {
    return [this](std::optional<MediaBody> answer) {
      ++answers;
      body = std::move(answer);
    };
  }
};

TEST(MediaRoute, RefusesUnknownKindsAndNamesOutsideTheSafeSetWithoutAskingAHandler) {
  MediaRoute route;
  std::vector<std::string> asked;
  route.addKind("review", [&asked](const std::string& name, MediaReply reply) {
    asked.push_back(name);
    reply(MediaBody{"image/png", kPng});
  });
  // Covers dot segments, a nested name, an encoded name, an empty name, no slash, a space, an
  // unknown kind, an empty kind from a leading slash, and an empty path.
  for (const char* path : {"review/../x", "review/a/b", "review/%2e%2e", "review/..", "review/", "review",
                           "review/a b.png", "video-thumb/abc", "/review/a.png", ""}) {
    Served served;
    route.serve(path, served.reply());
    EXPECT_EQ(served.answers, 1) << path;
    EXPECT_FALSE(served.body) << path;
  }
  EXPECT_TRUE(asked.empty());

  Served good;
  // Letters, digits, "-", "_" and inner dots all pass, and the handler receives the name without
  // its kind.
  route.serve("review/Ab-9_x.v2.png", good.reply());
  EXPECT_EQ(asked, (std::vector<std::string>{"Ab-9_x.v2.png"}));
  ASSERT_TRUE(good.body);
  EXPECT_EQ(good.body->bytes, kPng);
}

TEST(MediaRoute, ServesOnlyPicturesOfAtMostSixMegabytesWithTheTypeTheirBytesShow) {
  struct Case {
    const char* what;
    std::optional<MediaBody> answer;
    std::optional<std::string> served;  // the content type, or refused
  };
  // The limit is inclusive: a body of exactly kMaxBytes (6 × 1024 × 1024 = 6,291,456 bytes) is
  // served, while kPng plus kMaxBytes filler is refused.
  const std::vector<Case> cases = {
      {"a JPEG claimed as PNG", MediaBody{"image/png", kJpeg}, "image/jpeg"},
      {"markup", MediaBody{"image/png", "<svg onload=alert(1)>"}, std::nullopt},
      {"too large", MediaBody{"image/png", kPng + std::string(MediaRoute::kMaxBytes, 'x')}, std::nullopt},
      {"exactly six megabytes", MediaBody{"image/png", kPng + std::string(MediaRoute::kMaxBytes - kPng.size(), 'x')},
       "image/png"},
      {"refused by the handler", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    MediaRoute route;
    route.addKind("k", [&c](const std::string&, MediaReply reply) {
      reply(c.answer);
      reply(MediaBody{"image/png", kPng});  // a second answer is not passed on
    });
    Served served;
    route.serve("k/name", served.reply());
    EXPECT_EQ(served.answers, 1) << c.what;
    ASSERT_EQ(served.body.has_value(), c.served.has_value()) << c.what;
    if (c.served) {
      EXPECT_EQ(served.body->contentType, *c.served) << c.what;
    }
  }
}

// A service client that holds a token, and ReviewImages served under the kind "review".
struct Images {
  VirtualScheduler clock{0};
  FakeServiceTransport http;
  ServiceClient client{clock, http, FakeServiceTransport::kBase, nullptr};
  ReviewImages images{clock, http, client};
  MediaRoute route;
  Images() {
    client.useToken("secret-token");
    route.addKind("review",
                  [this](const std::string& name, MediaReply reply) { images.serve(name, std::move(reply)); });
  }
};

TEST(ReviewImages, FetchesTheServiceImageWithoutTheTokenAndKeepsIt) {
  Images f;
  f.http.routes["/uploads/reviews/a.png"] = [](const HttpRequest&) { return HttpResponse{200, kPng}; };
  Served first, again;
  f.route.serve("review/a.png", first.reply());
  f.route.serve("review/a.png", again.reply());
  ASSERT_TRUE(first.body);
  EXPECT_EQ(first.body->contentType, "image/png");
  ASSERT_TRUE(again.body);
  // The repeated name is answered from what the first fetch kept, and the token the client holds
  // is not sent.
  ASSERT_EQ(f.http.requests.size(), 1u) << "the second one came from the cache";
  EXPECT_EQ(f.http.requests[0].method, "GET");
  EXPECT_FALSE(f.http.requests[0].hasHeader("Authorization"));
}

TEST(ReviewImages, RefusesWhatIsNotAGoodPictureAnswer) {
  Images f;
  // A 404 is refused even with a picture body, as are markup, an oversized body, and a name with
  // no route.
  f.http.routes["/uploads/reviews/missing.png"] = [](const HttpRequest&) { return HttpResponse{404, kPng}; };
  f.http.routes["/uploads/reviews/page.png"] = [](const HttpRequest&) { return HttpResponse{200, "<html>"}; };
  f.http.routes["/uploads/reviews/huge.png"] = [](const HttpRequest&) {
    return HttpResponse{200, kPng + std::string(ReviewImages::kMaxBytes, 'x')};
  };
  for (const char* path : {"review/missing.png", "review/page.png", "review/huge.png", "review/unreachable.png"}) {
    Served served;
    f.route.serve(path, served.reply());
    EXPECT_EQ(served.answers, 1) << path;
    EXPECT_FALSE(served.body) << path;
  }
}

// The request hangs; the reply comes only once kTimeoutMs has passed in full, as a refusal with
// the transport request cancelled.
TEST(ReviewImages, AnAnswerThatNeverComesIsRefusedAfterThirtySeconds) {
  VirtualScheduler clock{0};
  FakeHttpTransport http;
  http.hang = true;
  ServiceClient client{clock, http, FakeServiceTransport::kBase, nullptr};
  ReviewImages images{clock, http, client};
  Served served;
  images.serve("slow.png", served.reply());
  clock.advance(ReviewImages::kTimeoutMs - 1);
  EXPECT_EQ(served.answers, 0);
  clock.advance(1);
  EXPECT_EQ(served.answers, 1);
  EXPECT_EQ(http.cancelled, 1);
  EXPECT_FALSE(served.body);
}

}  // namespace
}  // namespace quillon
