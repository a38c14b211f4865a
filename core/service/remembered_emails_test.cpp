/*
 * Tests RememberedEmails on an in-memory store: which stored texts read as a list, and how
 * remember and forget reorder, normalise and write it.
 */
#include "core/service/remembered_emails.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

using List = std::vector<std::string>;

TEST(RememberedEmails, AStoredValueReadsAsAListOnlyWhenItIsOne) {
  struct Case {
    const char* stored;
    List expected;
  };
  // Each case writes raw text under the key, so non-JSON and non-list values are read through the
  // same list() path.
  const Case cases[] = {
      {"not json", {}},
      {R"({"a@b.c": 1})", {}},
      {R"("a@b.c")", {}},
      {"null", {}},
      // Entries are read as addresses would be written: texts only, trimmed, lower case, once, at most five.
      {R"([7, " A@B.C ", "a@b.c", "", {"x": 1}, "d@e.f"])", {"a@b.c", "d@e.f"}},
      {R"(["1@x", "2@x", "3@x", "4@x", "5@x", "6@x"])", {"1@x", "2@x", "3@x", "4@x", "5@x"}},
  };
  SessionStore store;
  RememberedEmails remembered(store);
  for (const Case& k : cases) {
    // The same store is reused, so each case overwrites the previous value.
    ASSERT_TRUE(store.set(RememberedEmails::kKey, k.stored).ok());
    EXPECT_EQ(remembered.list(), k.expected) << k.stored;
  }
}

TEST(RememberedEmails, RememberMovesTheAddressFirstAndForgetDropsIt) {
  SessionStore store;
  RememberedEmails remembered(store);
  ASSERT_TRUE(remembered.remember("a@x").ok());
  ASSERT_TRUE(remembered.remember("b@x").ok());
  // Normalised, this equals "a@x", which moves back ahead of "b@x" instead of being added again.
  ASSERT_TRUE(remembered.remember(" A@X\t").ok());
  EXPECT_EQ(remembered.list(), (List{"a@x", "b@x"}));
  // The stored form is compact JSON with no spaces.
  EXPECT_EQ(store.get(RememberedEmails::kKey), R"(["a@x","b@x"])");
  // The address to forget is normalised too, so case and trailing blanks still match.
  ASSERT_TRUE(remembered.forget("B@x ").ok());
  EXPECT_EQ(remembered.list(), (List{"a@x"}));
  // A blank address is never remembered.
  ASSERT_TRUE(remembered.remember("   ").ok());
  EXPECT_EQ(remembered.list(), (List{"a@x"}));
}

}  // namespace
}  // namespace quillon
