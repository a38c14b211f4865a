/*
 * Tests UpdateCheck against a virtual clock and a fake service transport. Each test builds a Check
 * fixture, drives enterMainFrame, leaveMainFrame, download and dismiss, and reads the `update`
 * state through snapshot. The fixture records every path the service was asked for and every
 * address opened. Its answer can be swapped between clock advances, so successive daily checks see
 * different replies.
 */
#include "core/service/update_check.h"

#include <gtest/gtest.h>

#include "core/service/fake_service_transport.h"

namespace quillon {
namespace {

constexpr int64_t kDay = UpdateCheck::kIntervalMs;

// Wires one UpdateCheck to fake dependencies. `answer` is read at request time, so changing it
// before advancing the clock changes what the next check receives.
struct Check {
  VirtualScheduler clock{0};
  FakeServiceTransport http;
  ServiceClient client{clock, http, FakeServiceTransport::kBase, nullptr};
  SessionStore session;
  std::vector<std::string> opened;
  std::unique_ptr<UpdateCheck> check;
  nlohmann::json answer = {{"version", "0.4.0"},
                           {"download_url", "https://quillon.test/dl/0.4.0"},
                           {"release_url", "https://quillon.test/releases/0.4.0"}};
  std::vector<std::string> asked;

  explicit Check(std::string platform = "linux") {
    // The route key carries the expected query, so a request with another version or platform
    // finds no route and fails. An empty platform registers "unknown", which is the text
    // UpdateCheck must send in its place.
    http.routes["/updates/check?current_version=0.3.0&platform=" + (platform.empty() ? "unknown" : platform)] =
        [this](const HttpRequest& request) {
          asked.push_back(FakeServiceTransport::pathOf(request));
          return HttpResponse{200, dumpJson(answer)};
        };
    check = std::make_unique<UpdateCheck>(
        UpdateCheck::Deps{clock, client, session, "0.3.0", platform, [this](const std::string& url) {
                            opened.push_back(url);
                            return readyTask(Unit{});
                          }});
  }
};

TEST(UpdateCheck, AsksWhenTheMainFrameAppearsAndDailyWithTheVersionAndPlatform) {
  Check c;
  EXPECT_TRUE(c.check->snapshot().is_null());
  c.check->enterMainFrame();
  EXPECT_EQ(c.asked.size(), 1u);
  EXPECT_EQ(c.check->snapshot()["version"], "0.4.0");
  // At one millisecond short of the 86,400,000 ms interval there is still no second check; the
  // next millisecond reaches it and triggers one.
  c.clock.advance(kDay - 1);
  EXPECT_EQ(c.asked.size(), 1u);
  c.clock.advance(1);
  EXPECT_EQ(c.asked.size(), 2u);

  // Leaving drops the notice and the checks.
  c.check->leaveMainFrame();
  EXPECT_TRUE(c.check->snapshot().is_null());
  c.clock.advance(3 * kDay);
  EXPECT_EQ(c.asked.size(), 2u);
}

TEST(UpdateCheck, AnUnreadablePlatformIsSentAsUnknown) {
  Check c("");
  c.check->enterMainFrame();
  EXPECT_EQ(c.asked, (std::vector<std::string>{"/updates/check?current_version=0.3.0&platform=unknown"}));
}

TEST(UpdateCheck, AnAnswerWithoutVersionOrAFailureLeavesTheNoticeAsItWas) {
  Check c;
  c.answer = {{"download_url", "https://quillon.test/dl"}};
  c.check->enterMainFrame();
  EXPECT_TRUE(c.check->snapshot().is_null());

  c.answer = {{"version", "0.4.0"}, {"release_url", "https://quillon.test/releases/0.4.0"}};
  c.clock.advance(kDay);
  ASSERT_EQ(c.check->snapshot()["version"], "0.4.0");
  c.answer = nlohmann::json::object();
  c.clock.advance(kDay);
  // With every route removed the third daily check fails, and the notice taken from the second
  // day's answer must stay.
  c.http.routes.clear();  // unreachable
  c.clock.advance(kDay);
  EXPECT_EQ(c.check->snapshot()["version"], "0.4.0");

  // Without a download address the release page opens.
  auto opening = c.check->download();
  ASSERT_TRUE(opening.done() && opening.result().ok());
  EXPECT_EQ(c.opened, (std::vector<std::string>{"https://quillon.test/releases/0.4.0"}));
}

TEST(UpdateCheck, ADismissedNoticeStaysHiddenAcrossChecksForTheRestOfTheRun) {
  Check c;
  // Before any notice exists, download fails and opens nothing.
  EXPECT_FALSE(c.check->download().result().ok()) << "nothing to download yet";
  c.check->enterMainFrame();
  auto opening = c.check->download();
  ASSERT_TRUE(opening.done() && opening.result().ok());
  EXPECT_EQ(c.opened, (std::vector<std::string>{"https://quillon.test/dl/0.4.0"}));

  c.check->dismiss();
  EXPECT_EQ(c.session.get(UpdateCheck::kDismissedKey), "1");
  EXPECT_TRUE(c.check->snapshot().is_null());
  c.answer["version"] = "0.5.0";
  c.clock.advance(2 * kDay);
  // Three requests: one on entering and one for each of the two days advanced. Dismissing hides
  // the result but does not stop the checks.
  EXPECT_EQ(c.asked.size(), 3u);
  EXPECT_TRUE(c.check->snapshot().is_null());

  // A new run (a fresh session store) shows it again.
  Check next;
  next.check->enterMainFrame();
  EXPECT_EQ(next.check->snapshot()["version"], "0.4.0");
}

}  // namespace
}  // namespace quillon
