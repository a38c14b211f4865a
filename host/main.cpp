// Quillon's native process: the single-instance guard, the configuration, the
// main window with the page, the client core, the deep-link intake and the scheme
// registration. main() owns every long-lived object; they are destroyed in the
// reverse order of their creation, the core before the window it talks through.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/app_identity.h"
#include "core/app/client_core.h"
#include "core/broker/soup_websocket.h"
#include "core/service/soup_http_transport.h"
#include "core/store/local_store.h"
#include "host/deep_link.h"
#include "host/event_hub.h"
#include "host/host_commands.h"
#include "host/host_services_impl.h"
#include "host/keyring.h"
#include "host/layered_secure_store.h"
#include "host/main_window.h"
#include "host/scheme_registration.h"
#include "host/script_heap_policy.h"
#include "host/secure_file_vault.h"
#include "host/single_instance.h"
#include "host/startup.h"

namespace {

using namespace quillon;

// How long the exit waits for a desktop tool of the scheme registration that has not
// ended by the time the window is gone.
constexpr std::chrono::milliseconds kRegistrationGrace{2000};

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

constexpr const char* kUsage =
    "Usage: quillon [LINK]\n"
    "\n"
    "Opens Quillon's window. LINK, a quillon: address (quillon://deriv-callback?...), is handed\n"
    "to the running window when there is one, else to the new one.\n"
    "\n"
    "  --version  print the version and exit\n"
    "  --help     print this text and exit\n"
    "\n"
    "Environment:\n"
    "  QUILLON_CONFIG  a JSON file whose members replace the built-in addresses:\n"
    "                  service_base_url, deriv_ws_url, deriv_public_ws_url, deriv_oauth_auth_url,\n"
    "                  deriv_oauth_token_url, deriv_rest_base, deriv_client_id, deriv_redirect_uri,\n"
    "                  telegram_channel_url, video_short_domain, video_watch_base, video_thumb_base\n";

// `--version` and `--help` as the only argument answer at once: no window, no guard.
std::optional<int> answerInformationRequest(const std::vector<std::string>& args) {
  if (args.size() != 2) return std::nullopt;
  if (args[1] == "--version") {
    std::printf("%s %s\n", identity::kProductName, identity::kVersion);
    return 0;
  }
  if (args[1] == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return std::nullopt;
}

// The window's icon comes from the icon theme: the installed one, or the renders the
// build leaves beside the program (build/share/icons for build/bin/quillon).
void useApplicationIcon(const std::string& exe) {
  gchar* bin = g_path_get_dirname(exe.c_str());
  gchar* icons = g_build_filename(bin, "..", "share", "icons", nullptr);
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icons);
  g_free(icons);
  g_free(bin);
  gtk_window_set_default_icon_name(identity::kIdentifier);
}

void registerSchemeOrWarn(const std::string& exe) {
  if (systemEntryLaunches(exe)) return;  // an installed program: the package's entry serves the links
  gchar* applications = g_build_filename(g_get_user_data_dir(), "applications", nullptr);
  Status registered = registerDeepLinkScheme(applications, exe, identity::kDeepLinkScheme);
  g_free(applications);
  if (!registered) {
    std::fprintf(stderr, "[Quillon] deep-link scheme registration failed (non-fatal): %s\n",
                 registered.error().message.c_str());
  }
}

// The local store on disk, or, when it cannot be opened, one in memory so the
// program still runs; the reason is logged.
std::unique_ptr<KeyValueStore> openLocalStore() {
  auto store = LocalStore::open(defaultLocalStorePath());
  if (store) return std::move(store).value();
  std::fprintf(stderr, "[Quillon] local store unavailable, nothing will be kept after exit: %s\n",
               store.error().message.c_str());
  return std::move(LocalStore::open(":memory:")).value();
}

// Makes every core method callable from the page.
void exposeCoreMethods(MessageChannel& channel, ClientCore& core) {
  for (const std::string& name : core.methods().names()) {
    channel.addMethod(name, [&core, name](const nlohmann::json& params, MessageChannel::Reply reply) {
      Task<nlohmann::json> call = core.methods().call(name, params);
      call.then([reply](const Result<nlohmann::json>& result) { reply(result); });
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (auto answered = answerInformationRequest(args)) return *answered;
  // The environment is changed only here, before any thread starts; the web processes inherit it.
  applyScriptHeapPolicy();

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

  // The window's class and the Wayland app id name the desktop entry, so launchers match the window to it.
  g_set_prgname(identity::kIdentifier);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running Quillon: cannot open the display\n");
    return 101;
  }
  gdk_set_program_class(identity::kIdentifier);  // after GTK's start-up, which sets its own

  useApplicationIcon(executablePath(argv[0]));
  EventHub events;
  SecretServiceKeyring keyring;
  SecureFileVault vault(defaultDataFolder());
  LayeredSecureStore secureStore(keyring, vault);
  HostCommands commands(secureStore);
  HostServicesImpl hostServices(commands, events, deepLinks);
  GLibScheduler scheduler;
  SoupWebSocketFactory webSockets;
  SoupHttpTransport http;

  // Opened before the window, whose web view starts on the page's background in the stored theme.
  std::unique_ptr<KeyValueStore> localStore = openLocalStore();
  auto mainWindow = std::make_unique<MainWindow>(deepLinks, events, localStore->get(BrokerSession::kThemeKey));
  window = mainWindow.get();
  hostServices.setWindow(window);
  MessageChannel& channel = mainWindow->channel();
  auto core = std::make_unique<ClientCore>(
      scheduler, hostServices, ClientCore::Transports{webSockets, http}, config.value().app, std::move(localStore),
      ClientCore::Outlets{
          [&channel](const std::string& name, const nlohmann::json& value) { channel.sendState(name, value); },
          [&channel](const std::string& event, const nlohmann::json& payload) { channel.sendEvent(event, payload); }});
  exposeCoreMethods(channel, *core);
  mainWindow->setMediaServer(
      [&core](const std::string& path, MediaReply reply) { core->media().serve(path, std::move(reply)); });
  mainWindow->show();

  // Setup step: the launch's own deep link, then the scheme registration. The
  // registration runs two desktop tools; a helper thread runs them so the page
  // loads meanwhile, and one that hangs does not hold the exit.
  mainWindow->facilities().intakeDeepLink(args);
  core->start();
  HelperThread registration([exe = executablePath(argv[0])] { registerSchemeOrWarn(exe); });

  gtk_main();
  if (!registration.finishWithin(kRegistrationGrace)) {
    std::fprintf(stderr, "[Quillon] deep-link scheme registration still running at exit; not waiting for it\n");
  }
  mainWindow->setMediaServer(nullptr);  // requests still under way answer 404 as the core goes
  core.reset();
  hostServices.setWindow(nullptr);
  window = nullptr;
  mainWindow.reset();
  return 0;
}
