// The production WebSocket transport over libsoup 3: one SoupSession shared by
// every connection (system proxy settings and CA store come with it). Handlers
// run on the main loop, each inside an exception guard. Destroying a connection
// cancels a pending connect and closes an open socket without calling any handler;
// its last reference to the libsoup socket is released on an idle turn of the loop.
#pragma once

#include <libsoup/soup.h>

#include "core/broker/websocket.h"

namespace quillon {

class SoupWebSocketFactory final : public WebSocketFactory {
 public:
  SoupWebSocketFactory();
  SoupWebSocketFactory(const SoupWebSocketFactory&) = delete;
  SoupWebSocketFactory& operator=(const SoupWebSocketFactory&) = delete;
  ~SoupWebSocketFactory() override;

  std::unique_ptr<WebSocketConnection> open(const std::string& url, WebSocketHandlers handlers) override;

 private:
  SoupSession* session_;
};

}  // namespace quillon
