// Registers the `quillon:` scheme with the desktop so that opening a quillon link
// starts this program with the link as its only argument: a desktop entry in the
// user's applications folder, `update-desktop-database` on that folder, and
// `xdg-mime default`. External programs run from argument vectors, never a shell.
#pragma once

#include <string>
#include <vector>

#include "core/async/result.h"

namespace quillon {

/** The desktop entry's file name: the executable's file name + "-handler.desktop". */
std::string desktopEntryFileName(const std::string& executablePath);

/**
 * One argument of an `Exec=` line as the Desktop Entry rules want it: in double
 * quotes, with `"`, backquote, `$` and `\` escaped by a backslash, `%` doubled, and
 * then the key file's string escapes applied (every backslash written as two; tab,
 * newline and carriage return as `\t`, `\n`, `\r`).
 */
std::string desktopExecArgument(const std::string& argument);

/** The desktop entry's text, its lines in their fixed order. */
std::string desktopEntryText(const std::string& productName, const std::string& execPath,
                             const std::vector<std::string>& schemes);

/**
 * Writes the entry into `applicationsDir` (created with parents), then runs the two
 * desktop tools. Fails with the first step's description.
 */
Status registerDeepLinkScheme(const std::string& applicationsDir, const std::string& executablePath,
                              const std::string& scheme);

/**
 * Whether an installed desktop entry (`applications/com.quillon.app.desktop` in one of
 * `dataDirs`, by default the system's data folders) starts this very executable: its
 * Exec program, looked up on PATH when it is a bare name, resolves to
 * `executablePath`. Such a program leaves the `quillon:` links to that entry.
 */
bool systemEntryLaunches(const std::string& executablePath, const std::vector<std::string>& dataDirs);
bool systemEntryLaunches(const std::string& executablePath);

/** The path that the desktop should start: the AppImage when running from one. */
std::string launchablePath(const std::string& executablePath);

}  // namespace quillon
