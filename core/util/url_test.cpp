/*
 * Tests the URL helpers. Component escaping keeps the unreserved marks and percent-encodes UTF-8
 * bytes. Component decoding treats "+" literally and fails on short or non-hex escapes. Form
 * encoding writes spaces as "+", and form decoding keeps bad escapes and gives valueless keys an
 * empty value.
 */
#include "core/util/url.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(Url, ComponentEncodingMatchesBrowsers) {
  EXPECT_EQ(encodeUriComponent("a b&c=d/é?"), "a%20b%26c%3Dd%2F%C3%A9%3F");
  EXPECT_EQ(encodeUriComponent("-_.!~*'()"), "-_.!~*'()");
  EXPECT_EQ(decodeUriComponent("a%20b%26c%3Dd%2F%C3%A9").value(), "a b&c=d/é");
  EXPECT_EQ(decodeUriComponent("a+b").value(), "a+b");
  // A "%" with only one hex digit after it is an error, not literal text.
  EXPECT_FALSE(decodeUriComponent("%E").ok());
  EXPECT_FALSE(decodeUriComponent("%zz").ok());
}

TEST(Url, FormEncodingRoundTrips) {
  FormFields fields = {
      {"grant_type", "authorization_code"}, {"redirect_uri", "quillon://deriv-callback"}, {"note", "a b+c"}};
  std::string text = formEncode(fields);
  EXPECT_EQ(text, "grant_type=authorization_code&redirect_uri=quillon%3A%2F%2Fderiv-callback&note=a+b%2Bc");
  EXPECT_EQ(formDecode(text), fields);
  // The empty pair between "&&" is dropped, and "flag" without "=" becomes a key with an empty
  // value.
  EXPECT_EQ(formDecode("code=1&state=2&&flag&bad=%zz"),
            (FormFields{{"code", "1"}, {"state", "2"}, {"flag", ""}, {"bad", "%zz"}}));
}

}  // namespace
}  // namespace quillon
