/*
 * Checks the challenge against a fixed verifier and challenge pair, and that fresh verifiers and
 * states have the expected lengths, use only Base64url characters and differ between calls.
 */
#include "core/util/pkce.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// True only when every character is a letter, a digit, "-" or "_", so padding "=" and the "+" and
// "/" of plain Base64 fail.
bool isBase64Url(const std::string& text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

TEST(Pkce, ChallengeIsTheBase64UrlSha256OfTheVerifier) {
  // The worked example of RFC 7636, appendix B.
  EXPECT_EQ(codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, VerifiersAndStatesAreFreshBase64UrlOfTheirLengths) {
  auto verifier = newCodeVerifier();
  auto other = newCodeVerifier();
  auto state = newOAuthState();
  // All three must succeed before their values are read.
  ASSERT_TRUE(verifier && other && state);
  EXPECT_EQ(verifier.value().size(), 43u);
  EXPECT_EQ(state.value().size(), 22u);
  EXPECT_TRUE(isBase64Url(verifier.value()) && isBase64Url(state.value()));
  // Two calls give different verifiers, so each one is drawn fresh.
  EXPECT_NE(verifier.value(), other.value());
  // A 32-byte SHA-256 digest also encodes to 43 characters.
  EXPECT_EQ(codeChallenge(verifier.value()).size(), 43u);
}

}  // namespace
}  // namespace quillon
