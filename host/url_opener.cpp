#include "host/url_opener.h"

#include <glib.h>

#include "host/spawn.h"

namespace quillon {
namespace {

// True for a mailto query parameter that names a file to attach.
bool isAttachment(const std::string& parameter) {
  const std::string name = parameter.substr(0, parameter.find('='));
  gchar* decoded = g_uri_unescape_string(name.c_str(), nullptr);
  if (decoded == nullptr) return true;  // undecodable: a mail program might still read it as one
  std::string lower = g_strstrip(decoded);
  g_free(decoded);
  for (char& c : lower) c = g_ascii_tolower(c);
  return lower == "attach" || lower == "attachment";
}

}  // namespace

std::string withoutMailAttachments(const std::string& url) {
  const size_t query = url.find('?');
  if (query == std::string::npos || uriScheme(url) != "mailto") return url;
  // Mail programs differ in what ends a parameter, so every one of these does here,
  // and each separator is kept with the parameter after it.
  const std::string parameters = url.substr(query + 1);
  std::string kept;
  size_t start = 0;
  while (start <= parameters.size()) {
    size_t end = parameters.find_first_of("&?;#", start);
    if (end == std::string::npos) end = parameters.size();
    const std::string parameter = parameters.substr(start, end - start);
    if (!parameter.empty() && !isAttachment(parameter)) {
      if (!kept.empty()) kept += parameters[start - 1];
      kept += parameter;
    }
    start = end + 1;
  }
  return url.substr(0, query) + (kept.empty() ? "" : "?" + kept);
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
  const std::string address = withoutMailAttachments(url);
  for (const auto& launcher : desktopLaunchers()) {
    std::vector<std::string> argv = launcher;
    argv.push_back(address);
    Status started = startDetached(argv);
    if (started.ok()) return okStatus();
    last = started.error();
  }
  return last;
}

}  // namespace quillon
