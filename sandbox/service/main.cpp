// quillon-service: the Quillon service stand-in on loopback (see quillon_service.h).
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/util/crypto.h"
#include "sandbox/common/standin.h"
#include "sandbox/service/quillon_service.h"

int main(int argc, char** argv) {
  auto options = quillon::standin::parseOptions(argc, argv, "quillon-service");
  if (options.dataDir.empty()) {
    std::fprintf(stderr, "quillon-service: --data DIR is required\n");
    return 2;
  }
  g_mkdir_with_parents(options.dataDir.c_str(), 0700);
  // The password cost: high by default, lowered by tests through the environment.
  const char* iterationsText = std::getenv("QUILLON_SERVICE_KDF_ITERATIONS");
  const int iterations = iterationsText != nullptr ? std::max(1, std::atoi(iterationsText)) : 200'000;
  auto store = quillon::ServiceStore::open(options.dataDir + "/service.db", iterations);
  if (!store) {
    std::fprintf(stderr, "quillon-service: %s\n", store.error().message.c_str());
    return 1;
  }
  SoupServer* server = soup_server_new(nullptr, nullptr);
  {
    // Password hashing leaves one core to the main loop, so sign-ins never stall the other requests.
    const int hashThreads = std::max(1, static_cast<int>(g_get_num_processors()) - 1);
    quillon::QuillonService service(server, *store.value(), options.dataDir, hashThreads);
    quillon::standin::listen(server, options);
    if (options.seed) {
      std::string password = options.seedPassword.value_or("");
      if (password.empty()) {
        password = quillon::hexEncode(quillon::secureRandomBytes(9).value());
        std::printf("seed password (shown once): %s\n", password.c_str());
      }
      for (const char* role : {"demo", "user", "admin"}) {
        const std::string email = std::string(role == std::string("user") ? "trader" : role) + "@quillon.local";
        if (!store.value()->userByEmail(email)) {
          (void)store.value()->createUser(email, role == std::string("user") ? "Trader" : role, "Quillon", password,
                                          role);
        }
      }
      std::fflush(stdout);
    }
    quillon::standin::serveUntilSignalled(server);
  }
  g_object_unref(server);
  return 0;
}
