/*
 * Reads the scheme before an address's first colon and lets only four schemes leave the program to
 * be opened outside it.
 */
#include "core/util/external_url.h"

namespace quillon {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string uriScheme(std::string_view url) {
  const size_t colon = url.find(':');
  // "/a:b" has a non-letter first and ":x" has an empty scheme, so both give "".
  if (colon == std::string_view::npos || colon == 0 || !isAsciiLetter(url[0])) return "";
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    const bool allowed = isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // Any other character before the colon means no scheme: "a/b:c" gives "".
    if (!allowed) return "";
    // Lower-cases, so "HTTPS:" is accepted.
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return scheme;
}

bool isExternallyOpenable(std::string_view url) {
  const std::string scheme = uriScheme(url);
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

}  // namespace quillon
