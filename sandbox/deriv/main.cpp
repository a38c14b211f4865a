// deriv-sandbox: the Deriv API stand-in on loopback (see deriv_sandbox.h).
// `--seed-password PW` sets the password of the test logins (trader@, demo@ and
// empty@deriv.local); without it a random one is printed once, after the
// "listening on" line. `--data DIR` keeps the logins' tokens, the registered
// clients, the password, balances and contracts in DIR across runs.
#include <csignal>
#include <cstdio>

#include "core/async/scheduler.h"
#include "sandbox/common/standin.h"
#include "sandbox/deriv/deriv_sandbox.h"

int main(int argc, char** argv) {
  // A reader that stops after the first line must not end the server with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  auto options = quillon::standin::parseOptions(argc, argv, "deriv-sandbox");
  quillon::standin::Recorder recorder(options.recordFile);
  quillon::GLibScheduler scheduler;
  SoupServer* server = soup_server_new(nullptr, nullptr);
  {
    quillon::DerivSandbox sandbox(server, recorder, scheduler);
    const std::string generated = sandbox.oauth().password();
    if (!options.dataDir.empty()) {
      g_mkdir_with_parents(options.dataDir.c_str(), 0700);
      if (auto kept = sandbox.keepDataIn(options.dataDir); !kept) {
        std::fprintf(stderr, "deriv-sandbox: %s\n", kept.error().message.c_str());
        return 1;
      }
    }
    sandbox.setBaseUrl(quillon::standin::listen(server, options));
    if (options.seedPassword && !options.seedPassword->empty()) {
      sandbox.oauth().setPassword(*options.seedPassword);
    } else if (sandbox.oauth().password() == generated) {
      std::printf("login password (shown once): %s\n", sandbox.oauth().password().c_str());
      std::fflush(stdout);
    }
    quillon::standin::serveUntilSignalled(server);
  }
  g_object_unref(server);
  return 0;
}
