/*
 * Builds the program's single GTK window around an ephemeral web view, serves the page's files and
 * media over the app scheme, and limits where the view may navigate. The constructor wires
 * everything in order: the context and its scheme handler, the user scripts, message channel and
 * facilities, the view's settings and signals, the toplevel window, and last the load of the start
 * page. Close requests pass through onDeleteEvent and finishClose, which consult closeHeld_ (set
 * through the facilities' window control) and the core's close handler. Each committed load or
 * ended web process runs resetPage, so the channel, facilities and core drop the old document's
 * state.
 */
#include "host/main_window.h"

#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "core/app/app_identity.h"
#include "core/app/host_events.h"
#include "core/util/boundary.h"
#include "core/util/log.h"
#include "host/asset_table.h"
#include "host/page_scripts.h"
#include "host/render_policy.h"
#include "host/url_opener.h"
#include "host/view_settings.h"

namespace quillon {
namespace {

// The page's own scheme; `quillon` is the deep-link scheme and stays the desktop's.
constexpr const char* kAppScheme = "app";
constexpr const char* kAppOrigin = "app://localhost";
constexpr const char* kDevServerOrigin = "http://localhost:1420";
// A web process that ends again this soon after a reload is not restarted: a page
// that brings it down at every load would otherwise spin.
constexpr int64_t kCrashReloadSpacingUs = 10 * G_USEC_PER_SEC;

// Fixed at compile time: a QUILLON_DEV_SERVER build loads from the dev server, turns on developer
// extras and accepts only that origin as its own page.
bool devServerBuild() {
#ifdef QUILLON_DEV_SERVER
  return true;
#else
  return false;
#endif
}

// An empty WEBKIT_INSPECTOR_SERVER counts as unset; only a non-empty value turns on automation in
// the constructor.
bool automationRequested() {
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  return server != nullptr && *server != '\0';
}

// Scripts go into the top frame only and run at document start, so they are in place before the
// page's own scripts on every load; the local reference is dropped once the manager has the
// script.
void addUserScript(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// The page's media requests are handed to the core under this prefix.
constexpr std::string_view kMediaPrefix = "/media/";

// Serves an in-memory copy of the bytes, with the status and type on the response and the type
// again as an HTTP header with nosniff, so the page's own requests see the stated type too.
void finishWith(WebKitURISchemeRequest* request, guint status, const std::string& type, const std::string& bytes) {
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// One media request while the core works on it: finished exactly once, with the
// picture or a 404; dropped unanswered (the core went first), it answers 404 then.
class PendingMedia {
 public:
  // Takes its own reference on the request so it stays valid after the scheme callback returns;
  // finish() releases it.
  explicit PendingMedia(WebKitURISchemeRequest* request) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  PendingMedia(const PendingMedia&) = delete;
  PendingMedia& operator=(const PendingMedia&) = delete;
  // Destruction answers 404 through finish(nullopt), which does nothing if a reply already
  // finished the request.
  ~PendingMedia() { finish(std::nullopt); }

  // std::exchange clears request_ first, so a second call (from the reply or the destructor)
  // returns at once; the reference is released even when guarded stops the response from being
  // built.
  void finish(const std::optional<MediaBody>& body) noexcept {
    WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
    if (request == nullptr) return;
    guarded("[Window]", [&] {
      if (body) {
        finishWith(request, SOUP_STATUS_OK, body->contentType, body->bytes);
      } else {
        finishWith(request, SOUP_STATUS_NOT_FOUND, "text/plain", "");
      }
    });
    g_object_unref(request);
  }

 private:
  WebKitURISchemeRequest* request_;
};

}  // namespace

std::string startPageUri() {
  return devServerBuild() ? std::string(kDevServerOrigin) + "/" : std::string(kAppOrigin) + "/index.html";
}

MainWindow::MainWindow(DeepLinkState& deepLinks, EventHub& events, const std::optional<std::string>& storedTheme)
    : events_(events) {
  // An ephemeral context keeps no website data between runs; the app scheme is registered before
  // any view exists, with this MainWindow as the handler's data.
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context_, kAppScheme, &MainWindow::serveAppScheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  const bool automation = automationRequested();
  if (automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&MainWindow::onAutomationStarted), this);
  }

  contentManager_ = webkit_user_content_manager_new();
  addUserScript(contentManager_, platformFactsScript(platformFacts()));
  addUserScript(contentManager_, linkInterceptionScript());
  channel_ = std::make_unique<MessageChannel>(contentManager_);
  // The window control lets the facilities set closeHeld_ and destroy the window; the destroy
  // lambda checks window_ because onDestroy clears it once the window is gone.
  facilities_ = std::make_unique<HostFacilities>(*channel_, events_, deepLinks,
                                                 HostFacilities::WindowControl{
                                                     [this](bool held) { closeHeld_ = held; },
                                                     [this]() {
                                                       if (window_ != nullptr) gtk_widget_destroy(window_);
                                                     },
                                                 });

  // is-controlled-by-automation can only be given at construction, so it comes from the same flag
  // that allowed automation on the context.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       contentManager_, "is-controlled-by-automation", automation, nullptr));
  // Sinking the floating reference makes the view owned here, so it outlives the window that
  // contains it and is released in the destructor.
  g_object_ref_sink(view_);
  // The view shows the stored theme's background until the page draws its first frame.
  const GdkRGBA background = pageBackground(storedTheme);
  webkit_web_view_set_background_color(view_, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, devServerBuild());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (compositingFor(readGraphicsFacts()) == Compositing::kOff) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    logDebug("[Window] accelerated compositing off: GL would run in software here");
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::decidePolicy), this);
  g_signal_connect(view_, "close", G_CALLBACK(&MainWindow::onViewClose), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWindow::onLoadChanged), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&MainWindow::onWebProcessTerminated), this);
  // Until attach, deliver and sendBatch drop every message, since they need a view.
  channel_->attach(view_);
  if (automation) addAutomationMethods();

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, identity::kMainWindowLabel);
  gtk_window_set_title(GTK_WINDOW(window_), identity::kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 800);
  // Zero-initialised; only the minimum size is read because only GDK_HINT_MIN_SIZE is passed.
  GdkGeometry hints{};
  hints.min_width = 980;
  hints.min_height = 640;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::onDeleteEvent), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::onDestroy), this);
  // Before the window's own handling, which would hand the keys to the page.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&MainWindow::onKeyPress), this);

  // Loading last means the scheme handler, policy check and load signals are all connected before
  // the first request.
  webkit_web_view_load_uri(view_, startPageUri().c_str());
}

MainWindow::~MainWindow() {
  // First, so that tearing the window down cannot reach a half-destroyed MainWindow.
  g_signal_handlers_disconnect_by_data(view_, this);
  // window_ is already null after onDestroy, so only a live window is disconnected and destroyed.
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  // Detaching first turns any batch still waiting in the outbox into a no-op; the facilities go
  // before the channel they were built on.
  channel_->attach(nullptr);
  facilities_.reset();
  channel_.reset();
  g_object_unref(view_);
  g_object_unref(contentManager_);
  g_signal_handlers_disconnect_by_data(context_, this);
  g_object_unref(context_);
}

void MainWindow::show() {
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::present() {
  if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
}

// Paths under /media/ go to serveMedia and are answered later; every other path, with a null path
// read as "/", is looked up in the asset table, and when that yields nothing or guarded stops it
// the request fails as not found.
void MainWindow::serveAppScheme(WebKitURISchemeRequest* request, gpointer self) {
  const char* requested = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = requested != nullptr ? requested : "/";
  if (path.starts_with(kMediaPrefix)) {
    // For example /media/cover/a.png is passed on as "cover/a.png".
    static_cast<MainWindow*>(self)->serveMedia(request, std::string(path.substr(kMediaPrefix.size())));
    return;
  }
  std::optional<ServedAsset> asset;
  guarded("[Window]", [&] { asset = serveAsset(path); });
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset table has no index.html");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = asset->bytes.size();
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, asset->mimeType.c_str());
  webkit_uri_scheme_response_set_status(response, SOUP_STATUS_OK, nullptr);
  // The type also as a header, so that the page's own requests (fetch) see it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(headers, asset->mimeType.c_str(), nullptr);
  // The asset table's own headers are appended after the content type.
  for (const auto& [name, value] : asset->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The reply lambda shares the PendingMedia, so the request stays open until the server calls the
// reply or drops its last copy; with no server, or when no copy outlives the call, the local
// pointer goes at return and the destructor answers 404.
void MainWindow::serveMedia(WebKitURISchemeRequest* request, const std::string& path) {
  auto pending = std::make_shared<PendingMedia>(request);
  if (!mediaServer_) return;  // the pending request answers 404 as it goes
  guarded("[Window]", [&] { mediaServer_(path, [pending](std::optional<MediaBody> body) { pending->finish(body); }); });
}

bool MainWindow::isOwnPage(const std::string& uri) const {
  const std::string origin = devServerBuild() ? kDevServerOrigin : kAppOrigin;
  return uri == origin || uri.rfind(origin + "/", 0) == 0 || uri == "about:blank";
}

// Response decisions return FALSE and keep WebKit's default; every navigation decision is settled
// here and returns TRUE.
gboolean MainWindow::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* requested = webkit_uri_request_get_uri(request);
  const std::string uri = requested != nullptr ? requested : "";

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A new browsing context is never opened inside the program: links for one go
    // to the desktop's browser.
    if (isExternallyOpenable(uri)) (void)openWithDesktop(uri);
    // The request is ignored in the view either way; an address the opener refuses is simply
    // dropped, and the opener's result is not checked.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (window->isOwnPage(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    // The main frame shows nothing but the program's own page.
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// FALSE lets GTK go on to destroy the window; TRUE keeps it open while the close runs. With no
// page hold and no core handler the first request closes at once.
gboolean MainWindow::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  const bool held = window->closeHeld_ || window->coreCloseHandler_;
  // A second close request while the first is still pending closes at once, so a
  // stuck handler can never keep the window open.
  if (!held || window->closePending_) return FALSE;
  window->closePending_ = true;
  if (!window->coreCloseHandler_) {
    window->finishClose();
    return TRUE;
  }
  // The core's task runs first; the weak reference makes its continuation do nothing if the
  // MainWindow is gone, and finishClose runs whatever the result.
  Task<Unit> closing = window->coreCloseHandler_();
  closing.then([self = window->weak_.weak()](const Result<Unit>&) {
    if (self) self->finishClose();
  });
  return TRUE;
}

// With closeHeld_ set, the page is told via kCloseRequested and destroys the window itself;
// otherwise it is destroyed here unless already gone.
void MainWindow::finishClose() {
  if (closeHeld_) {
    // The page runs its close handler and then destroys the window itself.
    events_.emit(hostEvents::kCloseRequested, nullptr);
  } else if (window_ != nullptr) {
    gtk_widget_destroy(window_);
  }
}

void MainWindow::openInWebView(const std::string& url) {
  // What the desktop opener refuses (a local file, another program's scheme) is not
  // offered to the web view either.
  if (!isExternallyOpenable(url)) {
    logWarn("[Window] not opening an address of a refused scheme");
    return;
  }
  // The address goes in as a function argument, not spliced into the script text, and the
  // resulting window.open reaches decidePolicy as a new-window action.
  callPageFunction(view_, "window.open(url, '_blank');", "url", url);
}

// Clearing window_ makes alive() false and keeps later destroy calls away from a dead widget;
// destroying the window ends the main loop.
void MainWindow::onDestroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->window_ = nullptr;
  gtk_main_quit();
}

gboolean MainWindow::onKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // Only keys that zoomKeyFor maps are consumed; any other key returns FALSE and reaches the page.
  std::optional<ZoomKey> key = zoomKeyFor(event->keyval, static_cast<GdkModifierType>(event->state));
  if (!key) return FALSE;
  webkit_web_view_set_zoom_level(window->view_, nextZoomLevel(webkit_web_view_get_zoom_level(window->view_), *key));
  return TRUE;
}

void MainWindow::onViewClose(WebKitWebView*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // The page's own close goes straight to destruction, without onDeleteEvent's hold checks.
  if (window->window_ != nullptr) gtk_widget_destroy(window->window_);
}

// The close hold is cleared and the channel and facilities forget the old page before the core is
// told via kPageReloaded.
void MainWindow::resetPage() {
  closeHeld_ = false;
  channel_->resetPage();
  facilities_->resetPage();
  events_.emit(hostEvents::kPageReloaded, nullptr);
}

void MainWindow::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // From the commit on, the old document and everything it registered are gone.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<MainWindow*>(self)->resetPage();
}

// resetPage runs on every end; the first end always reloads since lastCrashReload_ is 0, but an
// end 3 s after a reload (3 s < 10 s) leaves the page unloaded and lastCrashReload_ unchanged.
void MainWindow::onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  logWarn(std::string("[Window] the web process ended (") +
          (reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
           : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                : "terminated") +
          ")");
  window->resetPage();
  const int64_t now = g_get_monotonic_time();
  if (window->lastCrashReload_ != 0 && now - window->lastCrashReload_ < kCrashReloadSpacingUs) {
    logWarn("[Window] the web process ended again right after a reload; not reloading");
    return;
  }
  window->lastCrashReload_ = now;
  webkit_web_view_reload(view);
}

// Only under automation (a WebDriver session already controls the whole page): lets
// the end-to-end tests end the web process as a crash would.
void MainWindow::addAutomationMethods() {
  // The reply is sent before the process ends so the test gets its answer; termination waits for
  // an idle callback, and the heap WeakRef, freed by the destroy notify whether or not the
  // callback ran, skips a MainWindow that is gone.
  channel_->addMethod("automation.terminateWebProcess", [this](const nlohmann::json&, MessageChannel::Reply reply) {
    reply(nlohmann::json(nullptr));
    auto* self = new WeakRef<MainWindow>(weak_.weak());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* window = static_cast<WeakRef<MainWindow>*>(data);
          if (*window) webkit_web_view_terminate_web_process((*window)->view_);
          return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<WeakRef<MainWindow>*>(data); });
  });
}

// Gives the session the product name and a fixed version, and passes the same MainWindow pointer
// on to create-web-view.
void MainWindow::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity::kProductName);
  webkit_application_info_set_version(info, 0, 3, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&MainWindow::onAutomationCreateView), self);
}

// Hands the session the existing view instead of a new one, so automation drives the page in this
// window.
WebKitWebView* MainWindow::onAutomationCreateView(WebKitAutomationSession*, gpointer self) {
  return static_cast<MainWindow*>(self)->view_;
}

}  // namespace quillon
