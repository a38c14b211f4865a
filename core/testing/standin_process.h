// A stand-in server (deriv-sandbox or quillon-service) started for one test and
// stopped at its end, with a small synchronous client for its control API and a
// way to run the main loop until a condition holds. Test code only.
#pragma once

#include <gio/gio.h>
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

  GPid pid() const { return pid_; }

  /** A synchronous request to the server; answers the status and the parsed body. */
  std::pair<int, nlohmann::json> call(const std::string& method, const std::string& path, const std::string& body = "",
                                      const std::string& contentType = "application/json",
                                      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    SoupMessage* message = soup_message_new(method.c_str(), (httpBase() + path).c_str());
    for (const auto& [name, value] : headers) {
      soup_message_headers_replace(soup_message_get_request_headers(message), name.c_str(), value.c_str());
    }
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
  /**
   * Sends bytes no ordinary client would (a chosen Host, a chunked body of `chunks`
   * pieces of `chunk`) over a fresh connection: `head` is the request line and
   * headers without the closing empty line. Answers the status and the parsed body.
   */
  std::pair<int, nlohmann::json> raw(const std::string& head, const std::string& chunk = "", size_t chunks = 0,
                                     bool chunked = false) {
    GSocketClient* client = g_socket_client_new();
    GError* error = nullptr;
    GSocketConnection* connection = g_socket_client_connect_to_host(client, hostPort_.c_str(), 0, nullptr, &error);
    g_object_unref(client);
    if (connection == nullptr) {
      ADD_FAILURE() << "cannot connect: " << error->message;
      g_clear_error(&error);
      return {0, nullptr};
    }
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    auto write = [&](const std::string& bytes) {
      return error == nullptr && g_output_stream_write_all(out, bytes.data(), bytes.size(), nullptr, nullptr, &error);
    };
    write(head + (chunked ? "\r\nTransfer-Encoding: chunked" : "") + "\r\nConnection: close\r\n\r\n");
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    for (size_t i = 0; i < chunks && error == nullptr; ++i) {
      if (chunked) write(size);
      write(chunk);
      if (chunked) write("\r\n");
    }
    if (chunked) write("0\r\n\r\n");
    g_clear_error(&error);  // the server may answer and close before reading everything
    std::string answer;
    char buffer[4096];
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    gssize got = 0;
    while ((got = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr)) > 0) answer.append(buffer, got);
    g_object_unref(connection);
    int status = 0;
    if (answer.rfind("HTTP/1.", 0) == 0 && answer.size() > 12) status = std::atoi(answer.c_str() + 9);
    const size_t start = answer.find("\r\n\r\n");
    nlohmann::json parsed =
        start == std::string::npos ? nlohmann::json() : nlohmann::json::parse(answer.substr(start + 4), nullptr, false);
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
