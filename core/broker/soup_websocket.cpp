#include "core/broker/soup_websocket.h"

#include <memory>

namespace quillon {
namespace {

// Shared between the connection object and libsoup's callbacks, so a callback that
// arrives after the connection object is gone finds `detached` set and does nothing.
struct Link {
  WebSocketHandlers handlers;
  SoupWebsocketConnection* socket = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  WebSocketConnection::State state = WebSocketConnection::State::kConnecting;
  bool detached = false;
  bool closeReported = false;

  ~Link() {
    if (socket != nullptr) {
      g_signal_handlers_disconnect_matched(socket, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
      g_object_unref(socket);
    }
    g_object_unref(cancellable);
  }
  void reportClose() {
    state = WebSocketConnection::State::kClosed;
    if (detached || closeReported) return;
    closeReported = true;
    if (handlers.onClose) handlers.onClose();
  }
};

void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
  auto* link = static_cast<Link*>(data);
  if (link->detached || type != SOUP_WEBSOCKET_DATA_TEXT) return;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  if (link->handlers.onMessage) link->handlers.onMessage(std::string(bytes, size));
}

void onClosed(SoupWebsocketConnection*, gpointer data) { static_cast<Link*>(data)->reportClose(); }

void onError(SoupWebsocketConnection*, GError* error, gpointer data) {
  auto* link = static_cast<Link*>(data);
  if (link->detached) return;
  if (link->handlers.onError) link->handlers.onError(error != nullptr ? error->message : "WebSocket error");
}

struct ConnectCall {
  std::shared_ptr<Link> link;
};

void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ConnectCall> call(static_cast<ConnectCall*>(data));
  std::shared_ptr<Link> link = call->link;
  GError* error = nullptr;
  SoupWebsocketConnection* socket = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
  if (socket == nullptr) {
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string message = error != nullptr ? error->message : "connect failed";
    g_clear_error(&error);
    if (cancelled || link->detached) return;
    if (link->handlers.onError) link->handlers.onError(message);
    link->reportClose();
    return;
  }
  if (link->detached) {
    soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    g_object_unref(socket);
    return;
  }
  link->socket = socket;
  // The broker's first answers (a 200-candle history) exceed libsoup's default frame limit.
  soup_websocket_connection_set_max_incoming_payload_size(socket, 64 * 1024 * 1024);
  g_signal_connect(socket, "message", G_CALLBACK(onMessage), link.get());
  g_signal_connect(socket, "closed", G_CALLBACK(onClosed), link.get());
  g_signal_connect(socket, "error", G_CALLBACK(onError), link.get());
  link->state = WebSocketConnection::State::kOpen;
  if (link->handlers.onOpen) link->handlers.onOpen();
}

class SoupConnection final : public WebSocketConnection {
 public:
  explicit SoupConnection(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  ~SoupConnection() override {
    detach();
    g_cancellable_cancel(link_->cancellable);
    if (link_->socket != nullptr && soup_websocket_connection_get_state(link_->socket) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(link_->socket, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }
  }
  State state() const override {
    if (link_->socket == nullptr) return link_->state;
    switch (soup_websocket_connection_get_state(link_->socket)) {
      case SOUP_WEBSOCKET_STATE_OPEN:
        return State::kOpen;
      case SOUP_WEBSOCKET_STATE_CLOSING:
        return State::kClosing;
      default:
        return State::kClosed;
    }
  }
  void send(const std::string& text) override {
    if (state() == State::kOpen) soup_websocket_connection_send_text(link_->socket, text.c_str());
  }
  void close() override {
    if (link_->socket == nullptr) {
      // Still connecting: give up the attempt and report the close ourselves.
      g_cancellable_cancel(link_->cancellable);
      link_->reportClose();
      return;
    }
    if (soup_websocket_connection_get_state(link_->socket) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(link_->socket, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    } else if (soup_websocket_connection_get_state(link_->socket) == SOUP_WEBSOCKET_STATE_CLOSED) {
      link_->reportClose();
    }
  }
  void detach() override {
    link_->detached = true;
    link_->handlers = {};
  }

 private:
  std::shared_ptr<Link> link_;
};

}  // namespace

SoupWebSocketFactory::SoupWebSocketFactory() : session_(soup_session_new()) {}

SoupWebSocketFactory::~SoupWebSocketFactory() { g_object_unref(session_); }

std::unique_ptr<WebSocketConnection> SoupWebSocketFactory::open(const std::string& url, WebSocketHandlers handlers) {
  auto link = std::make_shared<Link>();
  link->handlers = std::move(handlers);
  SoupMessage* message = soup_message_new(SOUP_METHOD_GET, url.c_str());
  if (message == nullptr) {
    // An address that does not parse: report the failure from the loop, as a real attempt would.
    link->state = WebSocketConnection::State::kClosed;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::unique_ptr<ConnectCall> call(static_cast<ConnectCall*>(data));
          if (!call->link->detached && call->link->handlers.onError) call->link->handlers.onError("invalid URL");
          call->link->reportClose();
          return G_SOURCE_REMOVE;
        },
        new ConnectCall{link}, nullptr);
    return std::make_unique<SoupConnection>(link);
  }
  soup_session_websocket_connect_async(session_, message, nullptr, nullptr, G_PRIORITY_DEFAULT, link->cancellable,
                                       &onConnected, new ConnectCall{link});
  g_object_unref(message);
  return std::make_unique<SoupConnection>(link);
}

}  // namespace quillon
