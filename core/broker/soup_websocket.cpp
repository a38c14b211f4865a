#include "core/broker/soup_websocket.h"

#include <memory>
#include <vector>

#include "core/util/boundary.h"

namespace quillon {
namespace {

// One connection's state, shared by the connection object, a connect still under way
// and the deferred release. libsoup's signals reach it through a weak reference (their
// signal data) and hold it strongly while a handler runs: a handler may replace or
// destroy the connection object, and the link, its handlers and the socket reference
// must outlive that call. detach() only marks; the last release happens on an idle turn
// of the main loop, never inside one of the socket's own signal emissions.
struct Link {
  WebSocketHandlers handlers;
  SoupWebsocketConnection* socket = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  WebSocketConnection::State state = WebSocketConnection::State::kConnecting;
  bool detached = false;
  bool closeReported = false;
  std::vector<gulong> signalIds;

  ~Link() {
    if (socket != nullptr) {
      for (gulong id : signalIds) g_signal_handler_disconnect(socket, id);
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

using WeakLink = std::weak_ptr<Link>;

std::shared_ptr<Link> lockLink(gpointer data) { return static_cast<WeakLink*>(data)->lock(); }

void freeWeakLink(gpointer data, GClosure*) { delete static_cast<WeakLink*>(data); }

void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
  guarded("[DerivWS]", [&] {
    std::shared_ptr<Link> link = lockLink(data);
    if (!link || link->detached || type != SOUP_WEBSOCKET_DATA_TEXT) return;
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    if (link->handlers.onMessage) link->handlers.onMessage(std::string(bytes, size));
  });
}

void onClosed(SoupWebsocketConnection*, gpointer data) {
  guarded("[DerivWS]", [&] {
    std::shared_ptr<Link> link = lockLink(data);
    if (link) link->reportClose();
  });
}

void onError(SoupWebsocketConnection*, GError* error, gpointer data) {
  guarded("[DerivWS]", [&] {
    std::shared_ptr<Link> link = lockLink(data);
    if (!link || link->detached) return;
    if (link->handlers.onError) link->handlers.onError(error != nullptr ? error->message : "WebSocket error");
  });
}

struct ConnectCall {
  std::shared_ptr<Link> link;
};

void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ConnectCall> call(static_cast<ConnectCall*>(data));
  std::shared_ptr<Link> link = call->link;
  GError* error = nullptr;
  SoupWebsocketConnection* socket = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
  guarded("[DerivWS]", [&] {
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
    link->signalIds.push_back(g_signal_connect_data(socket, "message", G_CALLBACK(onMessage), new WeakLink(link),
                                                    &freeWeakLink, G_CONNECT_DEFAULT));
    link->signalIds.push_back(g_signal_connect_data(socket, "closed", G_CALLBACK(onClosed), new WeakLink(link),
                                                    &freeWeakLink, G_CONNECT_DEFAULT));
    link->signalIds.push_back(g_signal_connect_data(socket, "error", G_CALLBACK(onError), new WeakLink(link),
                                                    &freeWeakLink, G_CONNECT_DEFAULT));
    link->state = WebSocketConnection::State::kOpen;
    if (link->handlers.onOpen) link->handlers.onOpen();
  });
  g_clear_error(&error);
}

// Keeps a link until the next idle turn of the main loop.
void releaseOnIdle(std::shared_ptr<Link> link) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
      new std::shared_ptr<Link>(std::move(link)),
      [](gpointer data) { delete static_cast<std::shared_ptr<Link>*>(data); });
}

class SoupConnection final : public WebSocketConnection {
 public:
  explicit SoupConnection(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  ~SoupConnection() override {
    link_->detached = true;
    g_cancellable_cancel(link_->cancellable);
    if (link_->socket != nullptr && soup_websocket_connection_get_state(link_->socket) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(link_->socket, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }
    // This may run inside one of the socket's own signal handlers: the last unref waits for the loop.
    releaseOnIdle(std::move(link_));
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
  void detach() override { link_->detached = true; }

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
          std::shared_ptr<Link> link = call->link;
          guarded("[DerivWS]", [&] {
            if (!link->detached && link->handlers.onError) link->handlers.onError("invalid URL");
            link->reportClose();
          });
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
