/*
 * Encodes and decodes Base64 in either alphabet through one encoder and one decoder, which take
 * the alphabet and whether padding is written or required; the four public functions only choose
 * those settings. Decoding fails on any character outside the chosen alphabet, on a bad length and
 * on non-zero spare bits.
 */
#include "core/util/base64.h"

#include <array>

namespace quillon {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Handles full three-byte groups only; their 24 bits give four 6-bit indices.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // For one or two bytes left over: "f" (0x66) gives indices 25 and 32, so "Zg", followed by
    // "==" when padding.
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (rest == 2) n |= uint8_t(bytes[i + 1]) << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2) out += alphabet[(n >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

Result<std::string> decode(std::string_view text, const char* alphabet, bool padded) {
  std::array<int, 256> value;
  value.fill(-1);
  // Characters outside the alphabet keep -1 and are rejected below.
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = i;
  const auto invalid = [] { return Error::make("InvalidBase64", "Invalid symbol or length in Base64 text"); };

  size_t length = text.size();
  if (padded) {
    // Padded text must come in whole groups of four; then at most two "=" are removed, so "Z==="
    // leaves "Z=", whose "=" is outside the alphabet.
    if (length % 4 != 0) return invalid();
    if (length >= 1 && text[length - 1] == '=') --length;
    if (length >= 1 && text[length - 1] == '=') --length;
  } else {
    while (length > 0 && text[length - 1] == '=') --length;
  }
  // A single leftover character holds only 6 bits, less than a byte.
  if (length % 4 == 1) return invalid();

  std::string out;
  out.reserve(length * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < length; ++i) {
    int v = value[static_cast<unsigned char>(text[i])];
    if (v < 0) return invalid();
    // High bits shifted out of the top are never read again, because each output byte takes only
    // the 8 bits just below `bits`.
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero, so each text has one decoding.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return invalid();
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) { return encode(bytes, kStandard, true); }
Result<std::string> base64Decode(std::string_view text) { return decode(text, kStandard, true); }
std::string base64UrlEncode(std::string_view bytes) { return encode(bytes, kUrl, false); }
Result<std::string> base64UrlDecode(std::string_view text) { return decode(text, kUrl, false); }

}  // namespace quillon
