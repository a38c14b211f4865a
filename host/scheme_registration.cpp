#include "host/scheme_registration.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>

#include "core/app/app_identity.h"
#include "host/spawn.h"

namespace quillon {

std::string desktopEntryFileName(const std::string& executablePath) {
  gchar* base = g_path_get_basename(executablePath.c_str());
  std::string name = std::string(base) + "-handler.desktop";
  g_free(base);
  return name;
}

std::string desktopExecArgument(const std::string& argument) {
  // Quoting level: `"`, backquote, `$` and `\` take a backslash inside quotes.
  std::string quoted;
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  // A lone `%` would start a field code, so it is doubled. The whole value is also a
  // key-file string, whose escapes a reader removes before anything else: the
  // backslashes added above are written twice, and line breaks and tabs as escapes.
  std::string out = "\"";
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::string desktopEntryText(const std::string& productName, const std::string& execPath,
                             const std::vector<std::string>& schemes) {
  std::string mimeTypes;
  for (const std::string& scheme : schemes) mimeTypes += "x-scheme-handler/" + scheme + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         productName +
         "\n"
         "Exec=" +
         desktopExecArgument(execPath) +
         " %u\n"
         "Terminal=false\n"
         "MimeType=" +
         mimeTypes +
         "\n"
         "NoDisplay=true\n";
}

std::string launchablePath(const std::string& executablePath) {
  const char* appImage = std::getenv("APPIMAGE");
  return (appImage != nullptr && *appImage != '\0') ? appImage : executablePath;
}

Status registerDeepLinkScheme(const std::string& applicationsDir, const std::string& executablePath,
                              const std::string& scheme) {
  if (g_mkdir_with_parents(applicationsDir.c_str(), 0755) != 0) {
    return Error::make("SchemeRegistration", "cannot create " + applicationsDir + ": " + g_strerror(errno));
  }
  const std::string fileName = desktopEntryFileName(executablePath);
  gchar* entryPath = g_build_filename(applicationsDir.c_str(), fileName.c_str(), nullptr);
  const std::string text = desktopEntryText(identity::kProductName, launchablePath(executablePath), {scheme});
  GError* error = nullptr;
  bool written = g_file_set_contents(entryPath, text.c_str(), static_cast<gssize>(text.size()), &error);
  g_free(entryPath);
  if (!written) {
    std::string message = error->message;
    g_clear_error(&error);
    return Error::make("SchemeRegistration", message);
  }
  QUILLON_TRY(runToCompletion({"update-desktop-database", applicationsDir}));
  QUILLON_TRY(runToCompletion({"xdg-mime", "default", fileName, "x-scheme-handler/" + scheme}));
  return okStatus();
}

}  // namespace quillon
