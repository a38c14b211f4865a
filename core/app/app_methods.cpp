/*
 * Registers the page's app.* methods and holds the one scheme check that outside links pass.
 * openExternalLink lets only web, mail and phone addresses reach the host opener. app.openExternal
 * and app.openTelegram both route through it and turn its Unit outcome into a JSON null. app.log
 * turns page text into a single tagged log line before writing it.
 */
#include "core/app/app_methods.h"

#include <algorithm>

#include "core/util/external_url.h"

namespace quillon {
namespace {

// Holds only the opener's own task, so the answer may outlive the bridge.
Task<nlohmann::json> answerWhenOpened(Task<Unit> opening) {
  auto opened = co_await opening;
  if (!opened.ok()) co_return opened.error();
  // The opener's success carries nothing for the page, so the answer is null.
  co_return nlohmann::json(nullptr);
}

Task<nlohmann::json> openOutside(HostBridge& host, const std::string& url) {
  return answerWhenOpened(openExternalLink(host, url));
}

std::string pageLogLine(const std::string& message) {
  size_t end = std::min(message.size(), kPageLogLimit);
  // Cut at a character boundary, never inside a UTF-8 sequence.
  while (end < message.size() && end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
  // Worked example: 1999 'x' followed by the two-byte é makes end start at 2000, on é's second
  // byte. It backs up to 1999, so the whole é is dropped along with the tail.
  std::string line = message.substr(0, end);
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes, newline, carriage return and tab included, become spaces, so one page message
    // stays one log line.
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  // The ellipsis marks that text was cut.
  if (end < message.size()) line += "…";
  return "[Page] " + line;
}

}  // namespace

Task<Unit> openExternalLink(HostBridge& host, const std::string& url) {
  // A refused address comes back as an already finished task, and the host is never called.
  if (!isExternallyOpenable(url)) {
    return readyTask<Unit>(
        Error::make("InvalidArgs", "argument `url` must be a web, mail or phone address (http, https, mailto, tel)"));
  }
  return host.openExternalUrl(url);
}

void addAppMethods(BridgeMethods& methods, HostBridge& host, std::string telegramChannelUrl) {
  methods.add("app.openExternal", [&host](const nlohmann::json& params) {
    auto url = textArg(params, "url");
    if (!url) return readyTask<nlohmann::json>(url.error());
    return openOutside(host, url.value());
  });
  methods.add("app.openTelegram",
              [&host, telegramChannelUrl](const nlohmann::json&) { return openOutside(host, telegramChannelUrl); });
  methods.add("app.log", [](const nlohmann::json& params) {
    auto message = textArg(params, "message");
    if (!message) return readyTask<nlohmann::json>(message.error());
    auto level = optionalTextArg(params, "level", "warn");
    if (!level) return readyTask<nlohmann::json>(level.error());
    if (level.value() == "warn") {
      logWarn(pageLogLine(message.value()));
    } else if (level.value() == "debug") {
      logDebug(pageLogLine(message.value()));
    } else {
      // Any level other than "warn" and "debug" is refused and nothing is logged.
      return readyTask<nlohmann::json>(Error::make("InvalidArgs", "argument `level` must be \"warn\" or \"debug\""));
    }
    return readyTask(nlohmann::json(nullptr));
  });
}

}  // namespace quillon
