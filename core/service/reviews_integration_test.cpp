// Reviews, broadcasts and the update check against the real quillon-service on loopback.
#include <gtest/gtest.h>

#include "core/app/media_route.h"
#include "core/service/review_images.h"
#include "core/service/reviews_feed.h"
#include "core/service/service_client.h"
#include "core/service/soup_http_transport.h"
#include "core/testing/service_standin.h"
#include "core/util/base64.h"

namespace quillon {
namespace {

using testing::await;

// Uses the fixture's clock_, http_, base_ and service_ together with its signIn helper.
class ReviewsIntegration : public testing::ServiceStandInTest {};

// Builds a text of `times` copies of `unit`, used here for multi-byte characters.
std::string repeated(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST_F(ReviewsIntegration, AReviewWithAPhotoIsModeratedListedAndItsImageServedThroughTheMediaRoute) {
  ServiceClient fresh(clock_, http_, base_, nullptr);
  auto registered = await(fresh.registerAccount("new@quillon.local", "Zoë", "Ndlovu", "longenough"));
  ASSERT_TRUE(registered.ok());
  // The token is held in memory only, as the client has no store.
  fresh.useToken(registered.value()["token"].get<std::string>());
  ReviewsFeed feed(clock_, fresh);

  // 2000 characters of two bytes each pass; one more does not reach the service.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x02');
  // The feed is never opened, so the refetch after this success sends nothing.
  auto sent = await(feed.submit({5, repeated("é", 2000), ReviewPhoto{"me.png", "image/png", base64Encode(png)}}));
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  // This text is refused locally and so never reaches the service.
  auto tooLong = await(feed.submit({5, repeated("é", 2001), std::nullopt}));
  EXPECT_EQ(tooLong.error().message, ReviewsFeed::kTooLongText);

  auto seeded = service_->control("review", {{"email", "new@quillon.local"},
                                             {"status", "approved"},
                                             {"admin_reply", "Welcome aboard"},
                                             {"created_at", "2026-04-02 07:08:09"}});
  EXPECT_EQ(seeded["review"]["status"], "approved");
  // The list is read through the client directly, and the feed's mapping is applied by hand below.
  auto listed = await(fresh.reviews());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value()["reviews"].size(), 1u);
  const nlohmann::json view = reviewView(listed.value()["reviews"][0]);
  EXPECT_EQ(view["name"], "Zoë Ndlovu");
  EXPECT_EQ(view["country_name"], "United Kingdom");
  EXPECT_EQ(view["created_at"], "2026-04-02 07:08:09");
  EXPECT_EQ(view["createdAtMs"], 1775113689000);
  EXPECT_EQ(view["admin_reply"], "Welcome aboard");
  EXPECT_TRUE(view["admin_reply_by"].is_null());
  EXPECT_EQ(view["body"], repeated("é", 2000));
  // A text here means isMediaName accepted the image name the service stored.
  ASSERT_TRUE(view["imageSrc"].is_string());

  // The page's address, through the route, gives back the very bytes.
  ReviewImages images(clock_, http_, fresh);
  MediaRoute route;
  route.addKind("review",
                [&images](const std::string& name, MediaReply reply) { images.serve(name, std::move(reply)); });
  const std::string src = view["imageSrc"];
  // Removing this prefix leaves "review/<name>", and the route dispatches on the leading "review"
  // kind.
  const std::string prefix = "app://localhost/media/";
  // The source turns the route's callback into a task that await can wait on.
  TaskSource<std::optional<MediaBody>> served;
  route.serve(src.substr(prefix.size()), [served](std::optional<MediaBody> body) { served.complete(std::move(body)); });
  auto body = await(served.task());
  ASSERT_TRUE(body.ok() && body.value());
  EXPECT_EQ(body.value()->contentType, "image/png");
  EXPECT_EQ(body.value()->bytes, png);

  TaskSource<std::optional<MediaBody>> missing;
  // A well-formed but unknown image name is answered with no body, not with an error.
  route.serve("review/0123456789abcdef0123456789abcdef.png",
              [missing](std::optional<MediaBody> answer) { missing.complete(std::move(answer)); });
  auto none = await(missing.task());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());
}

TEST_F(ReviewsIntegration, UpdatesAreOnlyNewerVersionsAndBroadcastsCarryTheirType) {
  ServiceClient demo(clock_, http_, base_, nullptr);
  signIn(demo, "demo@quillon.local");
  EXPECT_FALSE(await(demo.updatesCheck("0.3.0", "linux")).value().contains("version"));  // the default is this one
  struct Case {
    const char* latest;
    const char* current;
    bool newer;
  };
  // The cases expect versions to be compared part by part as numbers: "0.10.0" is newer than
  // "0.9.1", "0.3.1" is newer than "0.3", and "1.0" equals "1.0.0".
  for (const Case& c : std::vector<Case>{{"0.4.0", "0.3.0", true},
                                         {"0.10.0", "0.9.1", true},
                                         {"0.3.1", "0.3", true},
                                         {"0.3.0", "0.3.0", false},
                                         {"0.2.9", "0.3.0", false},
                                         {"1.0", "1.0.0", false}}) {
    service_->control("latest-version", {{"version", c.latest}});
    auto answer = await(demo.updatesCheck(c.current, "linux"));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value().contains("version"), c.newer) << c.latest << " against " << c.current;
  }

  service_->control("broadcast", {{"title", "Sale"}, {"body", "Half off"}, {"type", "promo"}});
  // A broadcast created without a type is expected to come back as "update".
  service_->control("broadcast", {{"title", "Plain"}, {"body", "No type given"}});
  ServiceClient admin(clock_, http_, base_, nullptr);
  signIn(admin, "admin@quillon.local");
  ASSERT_TRUE(await(admin.admin("POST", "/broadcasts/create",
                                nlohmann::json{{"title", "Down"}, {"body", "!"}, {"type", "alert"}}))
                  .ok());
  // The user's status lists broadcasts in creation order, while the admin list below puts the
  // newest first.
  auto state = await(demo.accountStatus("d", "linux", "x"));
  ASSERT_TRUE(state.ok());
  std::vector<std::string> types;
  for (const auto& broadcast : state.value()["broadcasts"]) types.push_back(broadcast["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"promo", "update", "alert"}));
  EXPECT_EQ(await(admin.admin("GET", "/broadcasts")).value()["broadcasts"][0]["type"], "alert");
}

}  // namespace
}  // namespace quillon
