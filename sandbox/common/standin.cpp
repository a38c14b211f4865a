#include "sandbox/common/standin.h"

#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/util/json_read.h"
#include "sandbox/common/request_guard.h"

namespace quillon::standin {
namespace {

[[noreturn]] void usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--listen HOST:PORT] [--data DIR] [--seed] [--seed-password PW] [--record FILE]\n",
               program);
  std::exit(2);
}

}  // namespace

Options parseOptions(int argc, char** argv, const char* program) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      // A flag that needs a value but comes last ends in usage and exit status 2.
      if (i + 1 >= argc) usage(program);
      return argv[++i];
    };
    if (arg == "--listen") {
      std::string address = value();
      // The last colon splits the text, so "::1:8080" gives the host "::1" and the port 8080. A
      // port that is not a number reads as 0 through atoi.
      size_t colon = address.rfind(':');
      if (colon == std::string::npos) usage(program);
      options.host = address.substr(0, colon);
      options.port = std::atoi(address.c_str() + colon + 1);
    } else if (arg == "--data") {
      options.dataDir = value();
    } else if (arg == "--seed") {
      options.seed = true;
    } else if (arg == "--seed-password") {
      options.seedPassword = value();
    } else if (arg == "--record") {
      options.recordFile = value();
    } else {
      usage(program);
    }
  }
  return options;
}

std::string listen(SoupServer* server, const Options& options) {
  GError* error = nullptr;
  // The host must be an IP literal: a name such as "localhost" gives a null address, and the
  // program exits 1.
  GSocketAddress* address = g_inet_socket_address_new_from_string(options.host.c_str(), options.port);
  if (address == nullptr) {
    std::fprintf(stderr, "cannot listen on %s:%d: not an IP address\n", options.host.c_str(), options.port);
    std::exit(1);
  }
  bool ok = soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (!ok) {
    std::fprintf(stderr, "cannot listen on %s:%d: %s\n", options.host.c_str(), options.port, error->message);
    std::exit(1);
  }
  // The first listening URI supplies the real port, which matters when port 0 let the system pick
  // one.
  GSList* uris = soup_server_get_uris(server);
  auto* uri = static_cast<GUri*>(uris->data);
  // The base address uses the host exactly as given, with the port that was actually bound.
  std::string base = "http://" + options.host + ":" + std::to_string(g_uri_get_port(uri));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  std::printf("listening on %s\n", base.c_str());
  // The flush makes the line visible at once when standard output is a pipe.
  std::fflush(stdout);
  return base;
}

void serveUntilSignalled(SoupServer* server) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_CONTINUE;  // both sources are removed below, once the loop is over
  };
  guint term = g_unix_signal_add(SIGTERM, quit, loop);
  guint interrupt = g_unix_signal_add(SIGINT, quit, loop);
  g_main_loop_run(loop);
  g_source_remove(term);
  g_source_remove(interrupt);
  // The server stops accepting only after the loop has returned.
  soup_server_disconnect(server);
  g_main_loop_unref(loop);
}

bool fromLoopback(SoupServerMessage* message) {
  GSocketAddress* remote = soup_server_message_get_remote_address(message);
  // A remote address that is missing or not an inet socket address counts as not loopback.
  if (remote == nullptr || !G_IS_INET_SOCKET_ADDRESS(remote)) return false;
  GInetAddress* address = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote));
  return g_inet_address_get_is_loopback(address);
}

void respondJson(SoupServerMessage* message, int status, const nlohmann::json& body) {
  // Peer text (a stored review, a recorded message) may hold invalid UTF-8: it is
  // replaced, never thrown over.
  std::string text = dumpJson(body);
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, text.data(), text.size());
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each of the five characters becomes a reference: a<"b' becomes a&lt;&quot;b&#39;.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

nlohmann::json requestJsonOrDiscarded(SoupServerMessage* message) {
  const std::string text = requestBytes(message);
  // An empty body reads as {}, so a call without a body still parses.
  if (text.empty()) return nlohmann::json::object();
  // Invalid UTF-8 is turned away before the parser sees it, with the same discarded result as a
  // failed parse.
  if (!validUtf8(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  // With exceptions off, a parse failure returns a discarded value instead of throwing.
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

nlohmann::json requestJson(SoupServerMessage* message) {
  nlohmann::json parsed = requestJsonOrDiscarded(message);
  return parsed.is_discarded() ? nlohmann::json::object() : parsed;
}

Recorder::Recorder(const std::optional<std::string>& path) {
  // Append mode adds to an existing file; without a path out_ stays empty and record does nothing.
  if (path) out_.emplace(*path, std::ios::app);
}

void Recorder::record(const std::string& direction, const std::string& stream, const nlohmann::json& message) {
  if (!out_) return;
  *out_ << dumpJson(nlohmann::json{{"dir", direction}, {"stream", stream}, {"message", message}}) << '\n';
  // Each line is flushed at once, so a reader sees it while the server is still running.
  out_->flush();
}

}  // namespace quillon::standin
