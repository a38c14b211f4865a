// deriv-sandbox: the Deriv API stand-in on loopback (see deriv_sandbox.h).
#include <glib-unix.h>

#include "sandbox/common/standin.h"
#include "sandbox/deriv/deriv_sandbox.h"

int main(int argc, char** argv) {
  auto options = quillon::standin::parseOptions(argc, argv, "deriv-sandbox");
  quillon::standin::Recorder recorder(options.recordFile);
  SoupServer* server = soup_server_new(nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  {
    quillon::DerivSandbox sandbox(server, recorder);
    sandbox.setBaseUrl(quillon::standin::listen(server, options));
    auto quit = [](gpointer data) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(data));
      return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    g_main_loop_run(loop);
    soup_server_disconnect(server);
  }
  g_main_loop_unref(loop);
  g_object_unref(server);
  return 0;
}
