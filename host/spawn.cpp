/*
 * Starts external programs through GLib from an argument vector searched on PATH, with output and
 * errors sent to /dev/null. One helper builds the null-terminated array and another turns a GError
 * into a SpawnFailed error.
 */
#include "host/spawn.h"

#include <glib.h>

namespace quillon {
namespace {

// The pointers borrow from argv's strings, so argv must outlive the returned array; GLib expects
// the trailing nullptr.
std::vector<gchar*> toArgv(const std::vector<std::string>& argv) {
  std::vector<gchar*> out;
  for (const std::string& arg : argv) out.push_back(const_cast<gchar*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

// Copies the message before freeing the GError; a null error gives "failed to start".
Error spawnError(const std::string& program, GError* error) {
  std::string message = program + ": " + (error != nullptr ? error->message : "failed to start");
  g_clear_error(&error);
  return Error::make("SpawnFailed", message);
}

}  // namespace

Status runToCompletion(const std::vector<std::string>& argv) {
  std::vector<gchar*> raw = toArgv(argv);
  GError* error = nullptr;
  gint waitStatus = 0;
  if (!g_spawn_sync(
          nullptr, raw.data(), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, nullptr, nullptr, &waitStatus, &error)) {
    return spawnError(argv.front(), error);
  }
  // Fails for a non-zero exit status and also for a child ended by a signal.
  if (!g_spawn_check_wait_status(waitStatus, &error)) return spawnError(argv.front(), error);
  return okStatus();
}

Status startDetached(const std::vector<std::string>& argv) {
  std::vector<gchar*> raw = toArgv(argv);
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib reaps the child itself, so no zombie is left.
  if (!g_spawn_async(
          nullptr, raw.data(), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, nullptr, &error)) {
    return spawnError(argv.front(), error);
  }
  return okStatus();
}

}  // namespace quillon
