#include "host/url_opener.h"

#include <glib.h>

#include "host/spawn.h"

namespace quillon {

bool isExternallyOpenable(const std::string& url) {
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  if (scheme == nullptr) return false;
  std::string lower(scheme);
  g_free(scheme);
  for (char& c : lower) c = g_ascii_tolower(c);
  return lower == "http" || lower == "https" || lower == "mailto" || lower == "tel";
}

const std::vector<std::vector<std::string>>& desktopLaunchers() {
  static const std::vector<std::vector<std::string>> kLaunchers = {
      {"xdg-open"}, {"gio", "open"}, {"gnome-open"}, {"kde-open5"}, {"kde-open"}, {"wslview"},
  };
  return kLaunchers;
}

Status openWithDesktop(const std::string& url) {
  if (!isExternallyOpenable(url)) {
    return Error::make("UnsupportedAddress", "Only web, mail and phone addresses can be opened: " + url);
  }
  Error last = Error::make("NoOpener", "No program to open links was found");
  for (const auto& launcher : desktopLaunchers()) {
    std::vector<std::string> argv = launcher;
    argv.push_back(url);
    Status started = startDetached(argv);
    if (started.ok()) return okStatus();
    last = started.error();
  }
  return last;
}

}  // namespace quillon
