// The baseline of the start-up benchmark: the plainest WebKitGTK window that shows
// the same page build, served from a folder through a custom scheme, with a
// message handler that answers every call with an error, and every file served with
// its real type (fonts included). It prints
// "[Quillon] page connected" at the page's first message, as the program does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

std::string root;
bool connected = false;

// Each file with its real type, as the program's asset table serves it: a font
// served as anything else is refused, which would make this floor unfairly fast.
const char* typeOf(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".js", "text/javascript"}, {".mjs", "text/javascript"},   {".css", "text/css"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"},     {".ttf", "font/ttf"},          {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".wav", "audio/wav"},      {".json", "application/json"},
  };
  for (const auto& [suffix, type] : kTypes) {
    if (g_str_has_suffix(path.c_str(), suffix)) return type;
  }
  return "text/html";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* file = g_build_filename(root.c_str(), path.c_str(), nullptr);
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file, &data, &size, nullptr)) {
    g_free(file);
    g_file_get_contents((root + "/index.html").c_str(), &data, &size, nullptr);
    path = "/index.html";
  } else {
    g_free(file);
  }
  const char* mime = typeOf(path);
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime);
  g_object_unref(stream);
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  if (!connected) {
    connected = true;
    std::fprintf(stderr, "[Quillon] page connected\n");
  }
  JSCValue* answer =
      jsc_value_new_from_json(jsc_value_get_context(value), R"({"ok":false,"error":{"message":"bare window"}})");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare-webview PAGE_FOLDER\n");
    return 2;
  }
  root = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "quillon", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::quillon", G_CALLBACK(onMessage), nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
