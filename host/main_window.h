// MainWindow is the program's one window, labelled "main": a GTK window holding
// the web view that shows the page from the asset table (or, in a development
// build, from the Vite dev server). It owns the web view, the message channel and
// the host facilities, and quits the main loop when it is destroyed. Whenever a
// new page document replaces the old one (a reload, or a reload after the web
// process ended) it forgets the old page's hold on close requests and its event
// listeners, and emits "window://page-reloaded" so that the core does the same with
// the page's streams. Its web view starts on the page's background in the stored
// theme, and the zoom keys (see view_settings.h) zoom the page. It lives on the main
// thread for the whole run.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task.h"
#include "core/util/media_body.h"
#include "core/util/weak_ref.h"
#include "host/deep_link.h"
#include "host/event_hub.h"
#include "host/host_facilities.h"
#include "host/message_channel.h"

namespace quillon {

class MainWindow {
 public:
  /** `storedTheme` is the theme the page last stored ("dark" or "light"), if any. */
  MainWindow(DeepLinkState& deepLinks, EventHub& events, const std::optional<std::string>& storedTheme);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow();

  void show();
  /** Brings the window to the front and gives it the keyboard focus. */
  void present();
  HostFacilities& facilities() { return *facilities_; }
  /**
   * Asks the web view to open an address in a new browsing context (see the navigation
   * policy). Only addresses the desktop opener accepts get this fallback.
   */
  void openInWebView(const std::string& url);
  /**
   * Holds close requests for the core: the handler's task runs first, then the page's
   * close handler if it has one, then the window is destroyed.
   */
  void setCoreCloseHandler(std::function<Task<Unit>()> handler) { coreCloseHandler_ = std::move(handler); }
  MessageChannel& channel() { return *channel_; }
  /**
   * Who answers `app://localhost/media/<kind>/<name>`: called with `<kind>/<name>` and a
   * reply that finishes the request whenever it comes (nullopt, or a reply dropped
   * unanswered, is a 404). Without one every media request is a 404.
   */
  using MediaServer = std::function<void(const std::string& path, MediaReply reply)>;
  void setMediaServer(MediaServer server) { mediaServer_ = std::move(server); }
  bool alive() const { return window_ != nullptr; }

 private:
  static void serveAppScheme(WebKitURISchemeRequest* request, gpointer self);
  void serveMedia(WebKitURISchemeRequest* request, const std::string& path);
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer self);
  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);
  static gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
  static void onViewClose(WebKitWebView*, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* onAutomationCreateView(WebKitAutomationSession*, gpointer self);

  bool isOwnPage(const std::string& uri) const;
  void finishClose();
  void resetPage();
  void addAutomationMethods();

  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* contentManager_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  EventHub& events_;
  std::unique_ptr<MessageChannel> channel_;
  std::unique_ptr<HostFacilities> facilities_;
  std::function<Task<Unit>()> coreCloseHandler_;
  MediaServer mediaServer_;
  bool closeHeld_ = false;
  bool closePending_ = false;
  int64_t lastCrashReload_ = 0;         // monotonic µs; 0 before the first
  WeakFactory<MainWindow> weak_{this};  // last: invalidated first
};

/** The address of the page's entry: the asset table's, or the dev server's. */
std::string startPageUri();

}  // namespace quillon
