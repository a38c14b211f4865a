/*
 * Checks that imageTypeOf accepts only complete PNG, JPEG and WebP signatures, and rejects other
 * formats, truncated headers, file-name text and empty input.
 */
#include "core/util/media_body.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(ImageTypeOf, KnowsPngJpegAndWebpByTheirFirstBytesOnly) {
  struct Case {
    std::string bytes;
    std::optional<std::string> type;
  };
  // Another kind of RIFF container and a four-byte prefix of the PNG signature both read as
  // nothing.
  const Case cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8) + "rest", "image/png"},
      {std::string("\xff\xd8\xff\xe0", 4), "image/jpeg"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
      {"RIFF", std::nullopt},
      {"GIF89a", std::nullopt},
      {"hello.png", std::nullopt},
      {std::string("\x89PNG", 4), std::nullopt},
      {"", std::nullopt},
  };
  // The bytes are streamed into the failure message so the failing case shows.
  for (const auto& c : cases) EXPECT_EQ(imageTypeOf(c.bytes), c.type) << c.bytes;
}

}  // namespace
}  // namespace quillon
