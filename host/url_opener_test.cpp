#include "host/url_opener.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(UrlOpener, OnlyWebMailAndPhoneAddressesLeaveTheProgram) {
  struct Case {
    const char* url;
    bool openable;
  };
  const Case cases[] = {
      {"https://deriv.com/", true},   {"HTTP://example.com", true},   {"mailto:help@quillon.app", true},
      {"tel:+441234", true},          {"file:///etc/passwd", false},  {"quillon://deriv-callback", false},
      {"javascript:alert(1)", false}, {"/relative/path", false},      {"", false},
      {"smb://host/share", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isExternallyOpenable(c.url), c.openable) << c.url;

  Status refused = openWithDesktop("file:///etc/passwd");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "UnsupportedAddress");
}

}  // namespace
}  // namespace quillon
