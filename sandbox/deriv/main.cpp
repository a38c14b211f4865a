// deriv-sandbox: the Deriv API stand-in on loopback (see deriv_sandbox.h).
#include "core/async/scheduler.h"
#include "sandbox/common/standin.h"
#include "sandbox/deriv/deriv_sandbox.h"

int main(int argc, char** argv) {
  auto options = quillon::standin::parseOptions(argc, argv, "deriv-sandbox");
  quillon::standin::Recorder recorder(options.recordFile);
  quillon::GLibScheduler scheduler;
  SoupServer* server = soup_server_new(nullptr, nullptr);
  {
    quillon::DerivSandbox sandbox(server, recorder, scheduler);
    sandbox.setBaseUrl(quillon::standin::listen(server, options));
    quillon::standin::serveUntilSignalled(server);
  }
  g_object_unref(server);
  return 0;
}
