// A stand-in server (deriv-sandbox or quillon-service) started for one test and
// stopped at its end, with a small synchronous client for its control API and a
// way to run the main loop until a condition holds. Test code only.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/async/task.h"

namespace quillon::testing {

class StandInProcess {
 public:
  StandInProcess(const std::string& binary, std::vector<std::string> arguments,
                 std::vector<std::string> environment = {}) {
    std::vector<std::string> argv = {binary, "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<gchar*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    gchar** env = g_get_environ();
    for (const std::string& entry : environment) {
      size_t equals = entry.find('=');
      env = g_environ_setenv(env, entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), TRUE);
    }
    gint out = -1;
    GError* error = nullptr;
    // The server ends with the test process, even when a test aborts before its destructor runs.
    auto dieWithParent = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); };
    bool started = g_spawn_async_with_pipes(nullptr, raw.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, dieWithParent, nullptr,
                                            &pid_, nullptr, &out, nullptr, &error);
    g_strfreev(env);
    if (!started) {
      ADD_FAILURE() << "cannot start " << binary << ": " << error->message;
      g_clear_error(&error);
      return;
    }
    FILE* stream = fdopen(out, "r");
    char line[256] = {};
    if (fgets(line, sizeof line, stream) != nullptr) {
      std::string text = line;
      const std::string prefix = "listening on http://";
      if (text.rfind(prefix, 0) == 0)
        hostPort_ = text.substr(prefix.size(), text.find_first_of("\r\n") - prefix.size());
    }
    fclose(stream);
    session_ = soup_session_new();
  }
  ~StandInProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
    if (session_ != nullptr) g_object_unref(session_);
  }
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  const std::string& hostPort() const { return hostPort_; }
  std::string httpBase() const { return "http://" + hostPort_; }

  /** A synchronous request to the server; answers the status and the parsed body. */
  std::pair<int, nlohmann::json> call(const std::string& method, const std::string& path, const std::string& body = "",
                                      const std::string& contentType = "application/json") {
    SoupMessage* message = soup_message_new(method.c_str(), (httpBase() + path).c_str());
    if (!body.empty() || method == "POST") {
      GBytes* payload = g_bytes_new(body.data(), body.size());
      soup_message_set_request_body_from_bytes(message, contentType.c_str(), payload);
      g_bytes_unref(payload);
    }
    GError* error = nullptr;
    GBytes* answer = soup_session_send_and_read(session_, message, nullptr, &error);
    int status = static_cast<int>(soup_message_get_status(message));
    g_object_unref(message);
    if (answer == nullptr) {
      ADD_FAILURE() << method << " " << path << ": " << error->message;
      g_clear_error(&error);
      return {0, nullptr};
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
    nlohmann::json parsed = nlohmann::json::parse(std::string(data, size), nullptr, false);
    g_bytes_unref(answer);
    return {status, parsed.is_discarded() ? nlohmann::json() : parsed};
  }
  nlohmann::json control(const std::string& action, const nlohmann::json& body = nlohmann::json::object()) {
    return call("POST", "/_control/" + action, body.dump()).second;
  }

 private:
  GPid pid_ = 0;
  std::string hostPort_;
  SoupSession* session_ = nullptr;
};

/** Runs the main loop until the condition holds or the time is up; answers the condition. */
inline bool runUntil(const std::function<bool()>& condition, int timeoutMs) {
  bool timedOut = false;
  guint timer = g_timeout_add(
      timeoutMs,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  while (!condition() && !timedOut) g_main_context_iteration(nullptr, TRUE);
  if (!timedOut) g_source_remove(timer);
  return condition();
}

/** Runs the main loop until the task is done (at most `timeoutMs`) and answers its result. */
template <typename T>
Result<T> await(const Task<T>& task, int timeoutMs = 10'000) {
  EXPECT_TRUE(runUntil([&] { return task.done(); }, timeoutMs));
  return task.result();
}

}  // namespace quillon::testing
