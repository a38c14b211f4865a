/*
 * Checks both alphabets against the RFC 4648 vectors in all four directions, and checks that
 * malformed text is rejected in each.
 */
#include "core/util/base64.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(Base64, RoundTripsTheRfcVectorsInBothAlphabets) {
  struct Case {
    std::string bytes, standard, url;
  };
  // Bytes 0xfb 0xff 0xbf give indices 62, 63, 62, 63, the only characters where the alphabets
  // differ; the explicit lengths keep the zero byte.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\0\x01", 2), "AAE=", "AAE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.standard);
    EXPECT_EQ(base64UrlEncode(c.bytes), c.url);
    EXPECT_EQ(base64Decode(c.standard).value(), c.bytes);
    EXPECT_EQ(base64UrlDecode(c.url).value(), c.bytes);
  }
  EXPECT_EQ(base64UrlDecode("Zg==").value(), "f");
}

TEST(Base64, RejectsTextThatIsNotBase64) {
  // "Zh==" fails on its spare bits, "Zg" and "Zm9" on length, and "-_-_" because those characters
  // belong to the other alphabet.
  for (const char* bad : {"Zg", "Zm9", "Z===", "Zm9v!", "-_-_", "Zh==", "Zm9v\n"}) {
    auto decoded = base64Decode(bad);
    EXPECT_FALSE(decoded.ok()) << bad;
  }
  EXPECT_FALSE(base64UrlDecode("+/+/").ok());
  EXPECT_FALSE(base64UrlDecode("A").ok());
}

}  // namespace
}  // namespace quillon
