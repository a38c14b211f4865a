/*
 * Checks SHA-256 against the standard digests of "" and "abc", and checks that random bytes and
 * UUIDs differ between calls and have the right form.
 */
#include "core/util/crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace quillon {
namespace {

TEST(Crypto, Sha256MatchesKnownDigests) {
  EXPECT_EQ(hexEncode(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexEncode(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, RandomBytesAndUuidsAreFreshAndWellFormed) {
  auto a = secureRandomBytes(32);
  auto b = secureRandomBytes(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value().size(), 32u);
  EXPECT_NE(a.value(), b.value());
  // The third group starts with 4 and the fourth with 8, 9, a or b, the bits that randomUuid sets.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string uuid = randomUuid();
    EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
    seen.insert(uuid);
  }
  // All 100 UUIDs are distinct.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace quillon
