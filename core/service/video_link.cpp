/*
 * Reads a video id out of a link with a small address parser, then builds the watch and thumbnail
 * addresses from it. parseUrl trims the text, checks the scheme, splits authority, path and query,
 * and lowercases the host. videoIdOf picks the id by host, path prefix or query key, and validId
 * lets only ids that pass isVideoId through. videoLinkOf falls back to the link as given when
 * there is no id.
 */
#include "core/service/video_link.h"

#include <algorithm>
#include <cctype>

#include "core/util/url.h"

namespace quillon {
namespace {

struct ParsedUrl {
  std::string host;  // lower case
  std::string path;  // "/" when empty
  std::string query;
};

bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// The parts the id is read from; nullopt for a text that is not an absolute address with a host.
std::optional<ParsedUrl> parseUrl(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.remove_suffix(1);
  const size_t colon = text.find("://");
  // The scheme must be non-empty and start with a letter; "not a link" has no "://" and stops
  // here.
  if (colon == std::string_view::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
    return std::nullopt;
  }
  if (!std::all_of(text.begin(), text.begin() + static_cast<ptrdiff_t>(colon), isSchemeChar)) return std::nullopt;
  std::string_view rest = text.substr(colon + 3);
  // The fragment is cut off first, so its text can reach neither the path nor the query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (size_t port = authority.rfind(':'); port != std::string_view::npos) authority = authority.substr(0, port);
  if (authority.empty()) return std::nullopt;
  for (char c : authority) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) return std::nullopt;
  }
  ParsedUrl url;
  url.host.reserve(authority.size());
  for (char c : authority) url.host.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  const size_t question = rest.find('?');
  url.path = std::string(rest.substr(0, question));
  if (url.path.empty()) url.path = "/";
  if (question != std::string_view::npos) url.query = std::string(rest.substr(question + 1));
  return url;
}

std::optional<std::string> validId(std::string id) {
  if (!isVideoId(id)) return std::nullopt;
  return id;
}

}  // namespace

bool isVideoId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_'; });
}

std::optional<std::string> videoIdOf(std::string_view link, std::string_view shortDomain) {
  std::optional<ParsedUrl> url = parseUrl(link);
  if (!url) return std::nullopt;
  if (!shortDomain.empty() && url->host.find(shortDomain) != std::string::npos) {
    return validId(url->path.substr(1));
  }
  constexpr std::string_view kEmbed = "/embed/";
  if (url->path.rfind(kEmbed, 0) == 0) return validId(url->path.substr(kEmbed.size()));
  // The first `v` key decides: an invalid first value returns no id even if a later `v` would
  // pass. Values are form-decoded before the check, so "a%2Fb" becomes "a/b" and is refused.
  for (const auto& [key, value] : formDecode(url->query)) {
    if (key == "v") return validId(value);
  }
  return std::nullopt;
}

std::string videoThumbnailUrl(const VideoAddresses& addresses, std::string_view id) {
  return addresses.thumbBase + std::string(id) + "/hqdefault.jpg";
}

VideoLink videoLinkOf(std::string_view link, const VideoAddresses& addresses) {
  VideoLink out;
  out.id = videoIdOf(link, addresses.shortDomain);
  if (out.id) {
    out.watchUrl = addresses.watchBase + encodeUriComponent(*out.id);
    out.thumbnailUrl = videoThumbnailUrl(addresses, *out.id);
  } else {
    // Without an id the watch address is the link exactly as given, even when it is empty or
    // unparsable, and the thumbnail stays empty.
    out.watchUrl = std::string(link);
  }
  return out;
}

}  // namespace quillon
