// Starts the Deriv stand-in for a benchmark: on a free loopback port, its address read
// from its first line. The benchmark stops it with `stop()` when it is done.
#pragma once

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <optional>
#include <string>

namespace quillon::bench {

struct SandboxProcess {
  GPid pid = 0;
  std::string host;  // "127.0.0.1:PORT"

  void stop() const {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

inline std::optional<SandboxProcess> launchSandbox(const char* binary) {
  gchar* args[] = {const_cast<gchar*>(binary), const_cast<gchar*>("--listen"), const_cast<gchar*>("127.0.0.1:0"),
                   nullptr};
  SandboxProcess process;
  gint out = -1;
  if (!g_spawn_async_with_pipes(nullptr, args, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &process.pid,
                                nullptr, &out, nullptr, nullptr)) {
    std::fprintf(stderr, "cannot start %s\n", binary);
    return std::nullopt;
  }
  FILE* stream = fdopen(out, "r");
  char line[256] = {};
  const std::string prefix = "listening on http://";
  if (fgets(line, sizeof line, stream) == nullptr || std::string(line).rfind(prefix, 0) != 0) {
    std::fprintf(stderr, "%s did not say where it listens\n", binary);
    process.stop();
    return std::nullopt;
  }
  std::string host = std::string(line).substr(prefix.size());
  host.erase(host.find_first_of("\r\n"));
  process.host = host;
  return process;
}

}  // namespace quillon::bench
