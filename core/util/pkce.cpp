/*
 * Builds PKCE values: secure random bytes encoded as Base64url for the verifier and the state, and
 * the Base64url SHA-256 of the verifier for the challenge.
 */
#include "core/util/pkce.h"

#include "core/util/base64.h"
#include "core/util/crypto.h"

namespace quillon {
namespace {

Result<std::string> randomBase64Url(size_t bytes) {
  auto drawn = secureRandomBytes(bytes);
  // A failure of the random source is passed on as the error, and nothing is encoded.
  if (!drawn) return drawn.error();
  return base64UrlEncode(drawn.value());
}

}  // namespace

Result<std::string> newCodeVerifier() { return randomBase64Url(32); }

std::string codeChallenge(std::string_view verifier) { return base64UrlEncode(sha256(verifier)); }

Result<std::string> newOAuthState() { return randomBase64Url(16); }

}  // namespace quillon
