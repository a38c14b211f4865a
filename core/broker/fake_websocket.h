// FakeWebSocketFactory: sockets in memory for the broker client's unit tests.
// Each open() creates a FakeSocket the test drives: accept() opens it, reply()
// and push() deliver frames, drop() closes it from the far side, fail() reports
// an error. Every frame the client sent is kept, parsed.
//
// The handlers live the way the libsoup transport keeps them: in a link owned by
// the connection object and freed with it, reached from the far side through a
// weak reference that is held for the duration of each handler call. A client
// that replaces or destroys its connection from inside a handler therefore frees
// the link at the same moment as in production, and a fault shows under ASan.
// Test code only; main thread only.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/broker/websocket.h"

namespace quillon {

struct FakeLink {
  WebSocketHandlers handlers;
  bool detached = false;
  int calls = 0;  // handler calls made, counted after each call returns as the transport's own bookkeeping
};

// The far side of one fake connection, kept alive by the factory so tests can look
// at sockets the client has already replaced.
class FakeSocket {
 public:
  using State = WebSocketConnection::State;

  FakeSocket(std::string url, std::weak_ptr<FakeLink> link) : url(std::move(url)), link_(std::move(link)) {}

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
    call([](FakeLink& link) {
      if (link.handlers.onClose) link.handlers.onClose();
    });
  }
  /** Whether the client has detached or dropped its connection. */
  bool detached() const {
    auto link = link_.lock();
    return !link || link->detached;
  }

  void accept() {
    current = State::kOpen;
    call([](FakeLink& link) {
      if (link.handlers.onOpen) link.handlers.onOpen();
    });
  }
  void push(const nlohmann::json& message) { pushText(message.dump()); }
  void pushText(const std::string& text) {
    call([&text](FakeLink& link) {
      if (link.handlers.onMessage) link.handlers.onMessage(text);
    });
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
    call([](FakeLink& link) {
      if (link.handlers.onClose) link.handlers.onClose();
    });
  }
  void fail() {
    call([](FakeLink& link) {
      if (link.handlers.onError) link.handlers.onError("network error");
    });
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
  template <typename Body>
  void call(Body body) {
    std::shared_ptr<FakeLink> link = link_.lock();  // held while the handler runs
    if (!link || link->detached) return;
    body(*link);
    link->calls += 1;
  }

  std::weak_ptr<FakeLink> link_;
};

class FakeConnection final : public WebSocketConnection {
 public:
  FakeConnection(std::shared_ptr<FakeSocket> socket, std::shared_ptr<FakeLink> link)
      : socket_(std::move(socket)), link_(std::move(link)) {}
  ~FakeConnection() override { link_->detached = true; }
  State state() const override { return socket_->current; }
  void send(const std::string& text) override { socket_->clientSend(text); }
  void close() override { socket_->clientClose(); }
  void detach() override { link_->detached = true; }

 private:
  std::shared_ptr<FakeSocket> socket_;
  std::shared_ptr<FakeLink> link_;
};

class FakeWebSocketFactory final : public WebSocketFactory {
 public:
  std::vector<std::shared_ptr<FakeSocket>> sockets;  // every socket opened, oldest first

  std::unique_ptr<WebSocketConnection> open(const std::string& url, WebSocketHandlers handlers) override {
    // A separate allocation (not make_shared): the link's memory goes with its last strong
    // reference even while the far side's weak one remains, so ASan sees a late access.
    std::shared_ptr<FakeLink> link(new FakeLink());
    link->handlers = std::move(handlers);
    auto socket = std::make_shared<FakeSocket>(url, link);
    sockets.push_back(socket);
    return std::make_unique<FakeConnection>(socket, link);
  }
  FakeSocket& last() { return *sockets.back(); }
};

}  // namespace quillon
