/*
 * Percent-encodes and decodes text byte by byte. One escape routine serves both URI components and
 * form fields; they differ in the punctuation kept and in whether a space becomes "+". One
 * unescape routine serves both decoders, strict for decodeUriComponent and lenient for form text.
 * formDecode splits on "&" and "=" before unescaping each side, so an encoded "&" or "=" inside a
 * value stays inside it.
 */
#include "core/util/url.h"

#include <cstring>

namespace quillon {
namespace {

// Uppercase hex digits, so escapes come out as "%2F", not "%2f".
constexpr char kHex[] = "0123456789ABCDEF";

// -1 marks a character that is not a hex digit in either case.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isAlnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string escape(std::string_view text, const char* keep, bool spaceAsPlus) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // strchr matches the terminating NUL when asked for '\0', so the NUL byte is excluded here and
    // escaped as %00.
    if (isAlnum(c) || (c != '\0' && std::strchr(keep, c) != nullptr)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      // High nibble first, then low: a space without plus-encoding becomes "%20", and byte 0xFF
      // becomes "%FF".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Decodes %XX; `strict` fails on a bad escape, otherwise it is kept as text.
Result<std::string> unescape(std::string_view text, bool plusAsSpace, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plusAsSpace) {
      out += ' ';
    } else if (c == '%') {
      // Both hex digits must lie inside the text, so a "%" in either of the last two positions
      // counts as bad.
      int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        if (strict) return Error::make("URIError", "URI malformed");
        // Lenient mode keeps the "%" and carries on with the next character, so "%zz" stays "%zz".
        out += c;
        continue;
      }
      // The decoded byte is written as it is; a multi-byte character comes out as its separate
      // bytes.
      out += static_cast<char>(high * 16 + low);
      // Skips the two hex digits just consumed.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string encodeUriComponent(std::string_view text) { return escape(text, "-_.!~*'()", false); }

// Strict and without plus handling: "+" stays "+", and "%4" fails with URIError.
Result<std::string> decodeUriComponent(std::string_view text) { return unescape(text, false, true); }

std::string formEncode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    // Names and values are escaped alike, so an "=" or "&" inside them becomes %3D or %26 and
    // cannot split a pair.
    out += escape(name, "*-._", true) + "=" + escape(value, "*-._", true);
  }
  return out;
}

FormFields formDecode(std::string_view text) {
  FormFields out;
  size_t start = 0;
  // Runs once more after the last "&"; the empty pieces left by "&&" or a trailing "&" are skipped
  // below.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(start, end - start);
    if (!pair.empty()) {
      size_t equals = pair.find('=');
      std::string_view name = pair.substr(0, equals);
      // A piece without "=" is a name with an empty value.
      std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
      // Lenient unescape has no error path, so value() always holds a string here.
      out.emplace_back(unescape(name, true, false).value(), unescape(value, true, false).value());
    }
    start = end + 1;
  }
  return out;
}

}  // namespace quillon
