#include "host/main_window.h"

#include <cstdlib>

#include "core/app/app_identity.h"
#include "host/asset_table.h"
#include "host/page_scripts.h"
#include "host/url_opener.h"

namespace quillon {
namespace {

// The page's own scheme; `quillon` is the deep-link scheme and stays the desktop's.
constexpr const char* kAppScheme = "app";
constexpr const char* kAppOrigin = "app://localhost";
constexpr const char* kDevServerOrigin = "http://localhost:1420";
constexpr const char* kCloseRequestedEvent = "window://close-requested";

bool devServerBuild() {
#ifdef QUILLON_DEV_SERVER
  return true;
#else
  return false;
#endif
}

bool automationRequested() {
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  return server != nullptr && *server != '\0';
}

void addUserScript(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

std::string startPageUri() {
  return devServerBuild() ? std::string(kDevServerOrigin) + "/" : std::string(kAppOrigin) + "/index.html";
}

MainWindow::MainWindow(DeepLinkState& deepLinks, EventHub& events) : events_(events) {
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
  facilities_ = std::make_unique<HostFacilities>(*channel_, events_, deepLinks,
                                                 HostFacilities::WindowControl{
                                                     [this](bool held) { closeHeld_ = held; },
                                                     [this]() {
                                                       if (window_ != nullptr) gtk_widget_destroy(window_);
                                                     },
                                                 });

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       contentManager_, "is-controlled-by-automation", automation, nullptr));
  g_object_ref_sink(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, devServerBuild());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::decidePolicy), this);
  g_signal_connect(view_, "close", G_CALLBACK(&MainWindow::onViewClose), this);
  channel_->attach(view_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, identity::kMainWindowLabel);
  gtk_window_set_title(GTK_WINDOW(window_), identity::kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 800);
  GdkGeometry hints{};
  hints.min_width = 980;
  hints.min_height = 640;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::onDeleteEvent), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::onDestroy), this);

  webkit_web_view_load_uri(view_, startPageUri().c_str());
}

MainWindow::~MainWindow() {
  *alive_ = false;
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  channel_->attach(nullptr);
  facilities_.reset();
  channel_.reset();
  g_signal_handlers_disconnect_by_data(view_, this);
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

void MainWindow::serveAppScheme(WebKitURISchemeRequest* request, gpointer) {
  auto asset = serveAsset(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset table has no index.html");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = asset->bytes.size();
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), asset->mimeType.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool MainWindow::isOwnPage(const std::string& uri) const {
  const std::string origin = devServerBuild() ? kDevServerOrigin : kAppOrigin;
  return uri == origin || uri.rfind(origin + "/", 0) == 0 || uri == "about:blank";
}

gboolean MainWindow::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A new browsing context is never opened inside the program: links for one go
    // to the desktop's browser.
    if (isExternallyOpenable(uri)) (void)openWithDesktop(uri);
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
  Task<Unit> closing = window->coreCloseHandler_();
  auto alive = window->alive_;
  closing.then([window, alive](const Result<Unit>&) {
    if (*alive) window->finishClose();
  });
  return TRUE;
}

void MainWindow::finishClose() {
  if (closeHeld_) {
    // The page runs its close handler and then destroys the window itself.
    events_.emit(kCloseRequestedEvent, nullptr);
  } else if (window_ != nullptr) {
    gtk_widget_destroy(window_);
  }
}

void MainWindow::openInWebView(const std::string& url) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "url", "s", url.c_str());
  webkit_web_view_call_async_javascript_function(view_, "window.open(url, '_blank');", -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

void MainWindow::onDestroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->window_ = nullptr;
  gtk_main_quit();
}

void MainWindow::onViewClose(WebKitWebView*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (window->window_ != nullptr) gtk_widget_destroy(window->window_);
}

void MainWindow::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity::kProductName);
  webkit_application_info_set_version(info, 0, 3, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&MainWindow::onAutomationCreateView), self);
}

WebKitWebView* MainWindow::onAutomationCreateView(WebKitAutomationSession*, gpointer self) {
  return static_cast<MainWindow*>(self)->view_;
}

}  // namespace quillon
