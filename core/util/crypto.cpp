/*
 * Wraps OpenSSL to hash with SHA-256 and to draw random bytes, builds version 4 UUIDs from 16
 * random bytes, and writes bytes as lower-case hex, which the UUID text also uses.
 */
#include "core/util/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>

namespace quillon {

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The buffer fits any digest; EVP sets `size`, which is 32 for SHA-256.
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), size);
}

Result<std::string> secureRandomBytes(size_t count) {
  std::string out(count, '\0');
  // Asking for zero bytes returns empty text without calling RAND_bytes; on failure the error text
  // comes from OpenSSL's error queue.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return Error::make("RandomUnavailable", text);
  }
  return out;
}

std::string randomUuid() {
  auto bytes = secureRandomBytes(16);
  // Without a random source nothing secret can be made either; stop loudly.
  if (!bytes) std::abort();
  std::string raw = std::move(bytes).value();
  // Puts version 4 in the high nibble of byte 6 and the variant bits 10 at the top of byte 8, as
  // RFC 4122 lays out.
  raw[6] = static_cast<char>((raw[6] & 0x0F) | 0x40);
  raw[8] = static_cast<char>((raw[8] & 0x3F) | 0x80);
  std::string hex = hexEncode(raw);
  // Splits the 32 hex digits 8-4-4-4-12 with four hyphens, giving 36 characters.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string hexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace quillon
