// Base64 (RFC 4648 §4, with padding) and Base64url (§5, without padding), written
// once for the whole program. Decoding is strict: any character outside the
// alphabet, or a wrong length or padding, is an error.
#pragma once

#include <string>
#include <string_view>

#include "core/async/result.h"

namespace quillon {

std::string base64Encode(std::string_view bytes);
Result<std::string> base64Decode(std::string_view text);

std::string base64UrlEncode(std::string_view bytes);
/** Accepts the text with or without "=" padding. */
Result<std::string> base64UrlDecode(std::string_view text);

}  // namespace quillon
