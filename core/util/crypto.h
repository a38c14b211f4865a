// Hashing and randomness from OpenSSL's libcrypto: SHA-256, bytes from the
// operating system's random source, and random (version 4) UUIDs.
#pragma once

#include <string>
#include <string_view>

#include "core/async/result.h"

namespace quillon {

/** The 32-byte SHA-256 digest of `bytes`. */
std::string sha256(std::string_view bytes);

/** `count` bytes from the OS random source; fails only when the source does. */
Result<std::string> secureRandomBytes(size_t count);

/** A random UUID in its lower-case 36-character text form. */
std::string randomUuid();

/** Lower-case hexadecimal text of bytes. */
std::string hexEncode(std::string_view bytes);

}  // namespace quillon
