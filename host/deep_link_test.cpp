/*
 * Tests which argument vectors carry a deep link. Also checks that the state keeps the newest link
 * and is left as it was by launches without one.
 */
#include "host/deep_link.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(DeepLinkIntake, OnlyOneAbsoluteQuillonUrlIsADeepLink) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> link;
  };
  const std::string callback = "quillon://deriv-callback?code=1&state=2";
  const Case cases[] = {
      {{"/usr/bin/quillon", callback}, callback},
      {{"/usr/bin/quillon", "QUILLON://deriv-callback?code=1"}, "QUILLON://deriv-callback?code=1"},
      {{"/usr/bin/quillon"}, std::nullopt},
      {{"/usr/bin/quillon", "https://example.com/deriv-callback?code=1"}, std::nullopt},
      {{"/usr/bin/quillon", callback, "--extra"}, std::nullopt},
      {{"/usr/bin/quillon", "deriv-callback?code=1"}, std::nullopt},
      {{"/usr/bin/quillon", "quillon://deriv-callback:notaport"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deepLinkFromArgs(c.argv), c.link) << (c.argv.size() > 1 ? c.argv[1] : "(no argument)");
  }
}

TEST(DeepLinkState, KeepsTheNewestLinkAndIgnoresLaunchesWithout) {
  DeepLinkState state;
  EXPECT_FALSE(state.current().has_value());

  auto first = state.intake({"q", "quillon://deriv-callback?code=1&state=2"});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, std::vector<std::string>{"quillon://deriv-callback?code=1&state=2"});

  // A launch with no link answers nothing and leaves the stored link unchanged.
  EXPECT_FALSE(state.intake({"q"}).has_value());
  EXPECT_EQ(state.current(), first);

  auto second = state.intake({"q", "quillon://deriv-callback?code=9"});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(state.current(), std::optional<std::vector<std::string>>({"quillon://deriv-callback?code=9"}));
}

}  // namespace
}  // namespace quillon
