// What both stand-in servers share: the command line (`--listen HOST:PORT`,
// `--data DIR`, `--seed`, `--seed-password PW`, `--record FILE`), starting the
// SoupServer on it and printing "listening on http://HOST:PORT" as the first line
// of standard output, JSON answers, the loopback-only rule of the control APIs,
// and an optional record of every message (JSON lines) for contract tests.
// The defences in front of the routes are in request_guard.h.
#pragma once

#include <libsoup/soup.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::standin {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string dataDir;
  bool seed = false;
  std::optional<std::string> seedPassword;
  std::optional<std::string> recordFile;
};

/** Parses the shared command line; on a bad argument prints usage and exits 2. */
Options parseOptions(int argc, char** argv, const char* program);

/** Listens on the options' address; exits 1 with a message when it cannot. Answers "http://HOST:PORT". */
std::string listen(SoupServer* server, const Options& options);

/** Runs the main loop until SIGTERM or SIGINT, then stops the server from accepting. */
void serveUntilSignalled(SoupServer* server);

/** True when the request came from a loopback address. */
bool fromLoopback(SoupServerMessage* message);

void respondJson(SoupServerMessage* message, int status, const nlohmann::json& body);
/** The text with &, <, >, " and ' replaced by character references, for HTML pages. */
std::string escapeHtml(std::string_view text);
/** The request body parsed as JSON; an empty or unparsable body is an empty object. */
nlohmann::json requestJson(SoupServerMessage* message);
/** The request body parsed as JSON, or a discarded value when it does not parse. */
nlohmann::json requestJsonOrDiscarded(SoupServerMessage* message);

/** Appends one JSON line per message when a record file was named. */
class Recorder {
 public:
  explicit Recorder(const std::optional<std::string>& path);
  void record(const std::string& direction, const std::string& stream, const nlohmann::json& message);

 private:
  std::optional<std::ofstream> out_;
};

}  // namespace quillon::standin
