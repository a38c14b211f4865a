/*
 * Writes the desktop entry that makes this program the handler for a URL scheme, quoting its Exec
 * path so that a launcher parses it back unchanged, then runs the two desktop tools. It also tells
 * whether an installed system entry already starts this same executable, by parsing that entry's
 * Exec line and comparing real paths.
 */
#include "host/scheme_registration.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <cstring>

#include "core/app/app_identity.h"
#include "host/spawn.h"

namespace quillon {

std::string desktopEntryFileName(const std::string& executablePath) {
  // For example "/opt/quillon/bin/quillon" gives "quillon-handler.desktop"; the name comes from
  // the executable even when Exec will name an AppImage.
  gchar* base = g_path_get_basename(executablePath.c_str());
  std::string name = std::string(base) + "-handler.desktop";
  g_free(base);
  return name;
}

std::string desktopExecArgument(const std::string& argument) {
  // Quoting level: `"`, backquote, `$` and `\` take a backslash inside quotes.
  std::string quoted;
  for (char c : argument) {
    // Worked example: `$HOME` first becomes `\$HOME`, and the key-file pass below then writes it
    // as `\\$HOME`.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  // A lone `%` would start a field code, so it is doubled. The whole value is also a
  // key-file string, whose escapes a reader removes before anything else: the
  // backslashes added above are written twice, and line breaks and tabs as escapes.
  std::string out = "\"";
  for (char c : quoted) {
    switch (c) {
      // This case also doubles the backslashes added by the first pass, so a literal backslash in
      // the path ends up as four in the file.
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
  // Each scheme adds its own entry with a trailing semicolon: {"quillon", "q2"} gives
  // "x-scheme-handler/quillon;x-scheme-handler/q2;".
  for (const std::string& scheme : schemes) mimeTypes += "x-scheme-handler/" + scheme + ";";
  // The launcher replaces " %u" with the link being opened, so the program receives the link as
  // the argument after its path.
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

namespace {

// The real path of a file, or empty when it does not exist.
std::string resolvedPath(const std::string& path) {
  // With a null buffer realpath allocates the result, which is freed here; a path that cannot be
  // resolved gives an empty string.
  char* real = ::realpath(path.c_str(), nullptr);
  std::string out = real != nullptr ? real : "";
  std::free(real);
  return out;
}

// The program an entry's Exec line starts, resolved to a real path; empty when unreadable.
std::string entryProgram(const std::string& entryPath) {
  GKeyFile* file = g_key_file_new();
  std::string program;
  if (g_key_file_load_from_file(file, entryPath.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    gchar** argv = nullptr;
    // g_shell_parse_argv splits the Exec line with shell-like quoting, so a quoted path holding
    // spaces comes back as a single argv[0].
    if (exec != nullptr && g_shell_parse_argv(exec, nullptr, &argv, nullptr) && argv[0] != nullptr) {
      // An absolute program is taken as written; a bare name is looked up on PATH and yields null
      // when it is not found there.
      gchar* found = g_path_is_absolute(argv[0]) ? g_strdup(argv[0]) : g_find_program_in_path(argv[0]);
      // Resolving to a real path lets a symlinked install compare equal to the running
      // executable's resolved path.
      if (found != nullptr) program = resolvedPath(found);
      g_free(found);
    }
    g_strfreev(argv);
    g_free(exec);
  }
  g_key_file_free(file);
  return program;
}

}  // namespace

bool systemEntryLaunches(const std::string& executablePath, const std::vector<std::string>& dataDirs) {
  // An executable that cannot be resolved can never match an entry, so the answer is false without
  // reading any folder.
  const std::string self = resolvedPath(executablePath);
  if (self.empty()) return false;
  const std::string entryName = std::string(identity::kIdentifier) + ".desktop";
  for (const std::string& dir : dataDirs) {
    gchar* entry = g_build_filename(dir.c_str(), "applications", entryName.c_str(), nullptr);
    // Folders are checked in order and the first matching entry decides; a missing or unreadable
    // entry yields an empty program, which cannot equal the non-empty self.
    const bool ours = g_file_test(entry, G_FILE_TEST_IS_REGULAR) && entryProgram(entry) == self;
    g_free(entry);
    if (ours) return true;
  }
  return false;
}

bool systemEntryLaunches(const std::string& executablePath) {
  std::vector<std::string> dirs;
  // GLib returns a null-terminated array, usually built from XDG_DATA_DIRS.
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) dirs.emplace_back(*dir);
  return systemEntryLaunches(executablePath, dirs);
}

std::string launchablePath(const std::string& executablePath) {
  const char* appImage = std::getenv("APPIMAGE");
  // An empty APPIMAGE counts as unset, so the executable's own path is used.
  return (appImage != nullptr && *appImage != '\0') ? appImage : executablePath;
}

Status registerDeepLinkScheme(const std::string& applicationsDir, const std::string& executablePath,
                              const std::string& scheme) {
  if (g_mkdir_with_parents(applicationsDir.c_str(), 0755) != 0) {
    return Error::make("SchemeRegistration", "cannot create " + applicationsDir + ": " + g_strerror(errno));
  }
  const std::string fileName = desktopEntryFileName(executablePath);
  gchar* entryPath = g_build_filename(applicationsDir.c_str(), fileName.c_str(), nullptr);
  // Exec gets the launchable path, so when running from an AppImage the desktop starts the
  // AppImage rather than the executable found inside it.
  const std::string text = desktopEntryText(identity::kProductName, launchablePath(executablePath), {scheme});
  GError* error = nullptr;
  // g_file_set_contents writes the entry whole, replacing any previous entry with the same name.
  bool written = g_file_set_contents(entryPath, text.c_str(), static_cast<gssize>(text.size()), &error);
  g_free(entryPath);
  if (!written) {
    // The message is copied before g_clear_error frees the GError that owns it.
    std::string message = error->message;
    g_clear_error(&error);
    return Error::make("SchemeRegistration", message);
  }
  // The folder's desktop database is refreshed before xdg-mime names the entry as the scheme's
  // default handler.
  QUILLON_TRY(runToCompletion({"update-desktop-database", applicationsDir}));
  QUILLON_TRY(runToCompletion({"xdg-mime", "default", fileName, "x-scheme-handler/" + scheme}));
  return okStatus();
}

}  // namespace quillon
