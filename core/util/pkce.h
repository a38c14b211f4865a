// The pieces of an OAuth 2.0 sign-in with PKCE (RFC 7636, method S256): a code
// verifier (32 random bytes as Base64url, 43 characters), its challenge (the
// Base64url SHA-256 digest of the verifier's characters), and the anti-forgery
// state (16 random bytes as Base64url, 22 characters). Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/async/result.h"

namespace quillon {

/** A fresh code verifier; fails only when the random source does. */
Result<std::string> newCodeVerifier();
/** The S256 challenge of a verifier. */
std::string codeChallenge(std::string_view verifier);
/** A fresh anti-forgery state; fails only when the random source does. */
Result<std::string> newOAuthState();

}  // namespace quillon
