// FakeWebSocketFactory: sockets in memory for the broker client's unit tests.
// Each open() creates a FakeSocket the test drives: accept() opens it, reply()
// and push() deliver frames, drop() closes it from the far side, fail() reports
// an error. Every frame the client sent is kept, parsed.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "core/broker/websocket.h"

namespace quillon {

// The far side of one fake connection, kept alive by the factory so tests can look
// at sockets the client has already replaced.
class FakeSocket {
 public:
  using State = WebSocketConnection::State;

  FakeSocket(std::string url, WebSocketHandlers handlers) : url(std::move(url)), handlers_(std::move(handlers)) {}

  std::string url;
  std::vector<nlohmann::json> sent;
  std::vector<std::string> rawSent;  // the frames as sent, member order kept
  State current = State::kConnecting;
  bool closeCalled = false;

  void clientSend(const std::string& text) {
    if (current != State::kOpen) return;
    sent.push_back(nlohmann::json::parse(text));
    rawSent.push_back(text);
  }
  void clientClose() {
    closeCalled = true;
    if (current == State::kClosed) return;
    current = State::kClosed;
    if (handlers_.onClose) handlers_.onClose();
  }
  void detach() { handlers_ = {}; }
  bool detached() const { return !handlers_.onOpen && !handlers_.onClose; }

  void accept() {
    current = State::kOpen;
    if (handlers_.onOpen) handlers_.onOpen();
  }
  void push(const nlohmann::json& message) {
    if (handlers_.onMessage) handlers_.onMessage(message.dump());
  }
  void pushText(const std::string& text) {
    if (handlers_.onMessage) handlers_.onMessage(text);
  }
  /** Answers the last sent message carrying `member` with `body` and its req_id. */
  void reply(const std::string& member, nlohmann::json body) {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      if (it->contains(member)) {
        body["req_id"] = (*it)["req_id"];
        push(body);
        return;
      }
    }
  }
  void drop() {
    if (current == State::kClosed) return;
    current = State::kClosed;
    if (handlers_.onClose) handlers_.onClose();
  }
  void fail() {
    if (handlers_.onError) handlers_.onError("network error");
  }
  /** The sent messages that carry `member`. */
  std::vector<nlohmann::json> sentWith(const std::string& member) const {
    std::vector<nlohmann::json> out;
    for (const auto& message : sent) {
      if (message.contains(member)) out.push_back(message);
    }
    return out;
  }

 private:
  WebSocketHandlers handlers_;
};

class FakeConnection final : public WebSocketConnection {
 public:
  explicit FakeConnection(std::shared_ptr<FakeSocket> socket) : socket_(std::move(socket)) {}
  ~FakeConnection() override { socket_->detach(); }
  State state() const override { return socket_->current; }
  void send(const std::string& text) override { socket_->clientSend(text); }
  void close() override { socket_->clientClose(); }
  void detach() override { socket_->detach(); }

 private:
  std::shared_ptr<FakeSocket> socket_;
};

class FakeWebSocketFactory final : public WebSocketFactory {
 public:
  std::vector<std::shared_ptr<FakeSocket>> sockets;  // every socket opened, oldest first

  std::unique_ptr<WebSocketConnection> open(const std::string& url, WebSocketHandlers handlers) override {
    auto socket = std::make_shared<FakeSocket>(url, std::move(handlers));
    sockets.push_back(socket);
    return std::make_unique<FakeConnection>(socket);
  }
  FakeSocket& last() { return *sockets.back(); }
};

}  // namespace quillon
