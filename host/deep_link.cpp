/*
 * Finds a deep link in a launch's arguments by parsing the single argument with GLib and comparing
 * its scheme without regard to case. The last link found is kept under a mutex.
 */
#include "host/deep_link.h"

#include <glib.h>

#include "core/app/app_identity.h"

namespace quillon {

std::optional<std::string> deepLinkFromArgs(const std::vector<std::string>& argv) {
  // No argument, or more than one, means no link.
  if (argv.size() != 2) return std::nullopt;
  const std::string& candidate = argv[1];
  GError* error = nullptr;
  GUri* uri = g_uri_parse(candidate.c_str(), G_URI_FLAGS_NONE, &error);
  // The parse fails on relative references and malformed parts such as a non-numeric port.
  if (uri == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  bool isDeepLink = g_ascii_strcasecmp(g_uri_get_scheme(uri), identity::kDeepLinkScheme) == 0;
  g_uri_unref(uri);
  if (!isDeepLink) return std::nullopt;
  // The argument is answered exactly as given, not in a normalised form.
  return candidate;
}

std::optional<std::vector<std::string>> DeepLinkState::intake(const std::vector<std::string>& argv) {
  auto url = deepLinkFromArgs(argv);
  if (!url) return std::nullopt;
  std::vector<std::string> urls{*url};
  std::lock_guard lock(mutex_);
  current_ = urls;
  return urls;
}

std::optional<std::vector<std::string>> DeepLinkState::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace quillon
