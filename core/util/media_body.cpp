/*
 * Recognises served image types by their leading signature bytes, and checks media names against a
 * small allowed alphabet before a handler sees them.
 */
#include "core/util/media_body.h"

namespace quillon {

std::optional<std::string> imageTypeOf(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (bytes.starts_with(std::string_view("\xff\xd8\xff", 3))) return "image/jpeg";
  // WebP needs 12 bytes: "RIFF", four size bytes, then "WEBP"; the size check keeps substr(8, 4)
  // in range, so a bare "RIFF" reads as nothing.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

bool isMediaName(std::string_view name) {
  // A name made only of dots, such as "..", is refused here because the character loop below would
  // accept it.
  if (name.empty() || name.find_first_not_of('.') == std::string_view::npos) return false;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    // A "/", "%" or any other byte ends the check, so encoded or nested paths never pass.
    if (!letter && !digit && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace quillon
