// Quillon's native process: the single-instance guard, the configuration, the
// main window with the page, the deep-link intake and the scheme registration.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/app_identity.h"
#include "host/deep_link.h"
#include "host/main_window.h"
#include "host/scheme_registration.h"
#include "host/single_instance.h"
#include "host/startup.h"

namespace {

std::string currentDirectory() {
  char* cwd = g_get_current_dir();
  std::string out = cwd;
  g_free(cwd);
  return out;
}

std::string executablePath(const char* argv0) {
  gchar* resolved = g_file_read_link("/proc/self/exe", nullptr);
  std::string out = resolved != nullptr ? resolved : argv0;
  g_free(resolved);
  return out;
}

void registerSchemeOrWarn(const std::string& exe) {
  gchar* applications = g_build_filename(g_get_user_data_dir(), "applications", nullptr);
  quillon::Status registered = quillon::registerDeepLinkScheme(applications, exe, quillon::identity::kDeepLinkScheme);
  g_free(applications);
  if (!registered) {
    std::fprintf(stderr, "[Quillon] deep-link scheme registration failed (non-fatal): %s\n",
                 registered.error().message.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillon;
  const std::vector<std::string> args(argv, argv + argc);

  // The guard runs before anything else: a later launch forwards and ends here.
  DeepLinkState deepLinks;
  MainWindow* window = nullptr;
  SingleInstanceGuard guard;
  auto outcome = guard.claim(identity::kIdentifier, args, currentDirectory(),
                             [&window, &deepLinks](std::vector<std::string> forwarded, std::string) {
                               if (window == nullptr) {
                                 (void)deepLinks.intake(forwarded);
                                 return;
                               }
                               window->facilities().intakeDeepLink(forwarded);
                               window->present();
                             });
  if (outcome == SingleInstanceGuard::Outcome::kForwarded) return 0;

  auto config = buildOnHelperThread(&buildStartupConfig);
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().message.c_str());
    return 101;
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running Quillon: cannot open the display\n");
    return 101;
  }
  auto mainWindow = std::make_unique<MainWindow>(deepLinks);
  window = mainWindow.get();
  mainWindow->show();

  // Setup step: the launch's own deep link, then the scheme registration. The
  // registration runs two desktop tools; a helper thread runs them so the page
  // loads meanwhile.
  mainWindow->facilities().intakeDeepLink(args);
  std::thread registration(registerSchemeOrWarn, executablePath(argv[0]));

  gtk_main();
  registration.join();
  window = nullptr;
  mainWindow.reset();
  return 0;
}
