// The WebSocket transport the broker client talks through: open a URL, send text
// frames, close, and hear open/message/close/error. Production uses libsoup
// (SoupWebSocket); unit tests use FakeWebSocketFactory. A connection calls its
// handlers on the main loop until detach() or its destruction; after either,
// nothing is called. A handler may detach, close or destroy its own connection:
// the handlers and the transport's state stay alive until that call returns.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quillon {

struct WebSocketHandlers {
  std::function<void()> onOpen;
  std::function<void(const std::string& text)> onMessage;
  std::function<void()> onClose;
  std::function<void(const std::string& reason)> onError;
};

class WebSocketConnection {
 public:
  enum class State { kConnecting, kOpen, kClosing, kClosed };
  virtual ~WebSocketConnection() = default;
  virtual State state() const = 0;
  /** Sends one text frame; ignored unless open. */
  virtual void send(const std::string& text) = 0;
  /** Starts closing; onClose follows unless detached. */
  virtual void close() = 0;
  /** Stops every handler from being called again (it only marks; nothing is freed). */
  virtual void detach() = 0;
};

class WebSocketFactory {
 public:
  virtual ~WebSocketFactory() = default;
  virtual std::unique_ptr<WebSocketConnection> open(const std::string& url, WebSocketHandlers handlers) = 0;
};

}  // namespace quillon
