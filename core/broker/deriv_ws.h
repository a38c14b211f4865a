// DerivWS is the one connection to the broker's WebSocket API. It turns the socket
// into requests that complete with their matching response and subscriptions whose
// stream messages fan out to any number of callbacks; it pings every 30 s,
// reconnects with a back-off of 1, 2, 4, 8, 15, 15… seconds, and after each
// reconnection re-establishes every live subscription. It knows three ways of
// connecting: the legacy endpoint with `authorize`, the public options stream
// (market data only), and a per-account OTP stream whose URL an OTP refresher
// renews.
//
// One instance lives as long as ClientCore and runs on the main loop; callbacks
// and status listeners are called synchronously from message and status handling.
// Requests are ordered JSON objects (their members go out in the caller's order).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/scheduler.h"
#include "core/async/task.h"
#include "core/async/unsubscribe.h"
#include "core/broker/websocket.h"

namespace quillon {

using Request = nlohmann::ordered_json;
using MessageCallback = std::function<void(const nlohmann::json& message)>;
using StatusListener = std::function<void(const std::string& status)>;
/** Yields a fresh OTP stream URL, or fails. */
using OtpRefresher = std::function<Task<std::string>()>;

class DerivWS {
 public:
  struct Endpoints {
    std::string legacyUrl;  // ".../websockets/v3?app_id=…"
    std::string publicUrl;  // ".../trading/v1/options/ws/public"
  };

  DerivWS(Scheduler& scheduler, WebSocketFactory& sockets, Endpoints endpoints);
  DerivWS(const DerivWS&) = delete;
  DerivWS& operator=(const DerivWS&) = delete;
  ~DerivWS();

  /** Called at once with the current status, then with every status set. */
  Unsubscribe onStatus(StatusListener listener);
  const std::string& status() const { return status_; }

  /** Opens the legacy endpoint unless a socket is connecting or open; re-authorises on open. */
  void connect();
  /** Completes with the response's `authorize` member; keeps the token on success. */
  Task<nlohmann::json> authorize(const std::string& token);
  /** Opens the public options stream, replacing any socket. */
  void connectPublic();
  /** Opens an OTP stream URL, replacing any socket; a given refresher replaces the stored one. */
  void connectOtp(const std::string& url, std::optional<OtpRefresher> otpReconnect = std::nullopt);

  /** Sends one request and completes with the whole response, or fails with an Error. */
  Task<nlohmann::json> send(const Request& request);
  /** Joins (or starts) the one broker subscription for this request; completes with its leave handle. */
  Task<Unsubscribe> subscribe(const Request& request, MessageCallback callback);
  /** Ends every subscription and forgets the credentials, then closes the socket. */
  void logout();

  /** The request key: compact JSON with the top-level members in ascending name order. */
  static std::string requestKey(const Request& request);

  int64_t nextRequestId() const { return reqId_; }

 private:
  enum class Mode { kLegacy, kPublic, kOtp };
  struct SubscriptionEntry {
    std::string key;
    Request request;
    std::vector<std::pair<int, MessageCallback>> callbacks;  // in joining order
    nlohmann::json historyMsg;
    nlohmann::json lastMsg;
  };

  void openSocket(const std::string& url, Mode mode);
  void onOpen(uint64_t generation, Mode mode);
  void onMessage(uint64_t generation, const std::string& text);
  void onClose(uint64_t generation, Mode mode);
  void setStatus(const std::string& status);
  void failPending(const Error& error);
  void transmit(int64_t id, const Request& request);
  void scheduleReconnect(Mode mode);
  void resubscribeAll();
  void leave(const std::string& key, int callbackId);
  void sendForget(const std::string& subscriptionId);
  Task<std::optional<std::string>> startSubscribe(const std::string& key, const Request& request);
  Task<Unsubscribe> subscribeWithId(const Request& request, MessageCallback callback, int callbackId);
  static Task<Unsubscribe> subscribeTask(DerivWS* self, Request request, MessageCallback callback, int callbackId);
  static Task<std::optional<std::string>> sendSubscribeOnce(DerivWS* self, std::string key, Request request);
  static Task<Unit> reconnectOtp(DerivWS* self, OtpRefresher refresher);
  static Task<Unit> authorizeThenResubscribe(DerivWS* self, std::string token);
  void replay(const SubscriptionEntry& entry, const MessageCallback& callback);
  Unsubscribe handleFor(const std::string& key, int callbackId);

  Scheduler& scheduler_;
  WebSocketFactory& sockets_;
  Endpoints endpoints_;

  std::unique_ptr<WebSocketConnection> ws_;
  uint64_t generation_ = 0;  // which socket the handlers belong to
  int64_t reqId_ = 1;
  std::map<int64_t, TaskSource<nlohmann::json>> pending_;
  std::vector<TaskSource<Unit>> openWaiters_;  // requests waiting for the connecting socket
  std::map<std::string, SubscriptionEntry> subs_;
  std::map<std::string, std::string> subsByKey_;
  std::map<std::string, Task<std::optional<std::string>>> pendingSubscribes_;
  std::set<int> liveCallbacks_;  // callback ids whose handles have not been called
  int nextCallbackId_ = 1;
  std::string status_ = "disconnected";
  std::map<int, StatusListener> statusListeners_;
  int nextListenerId_ = 1;
  Timer pingTimer_;
  Timer reconnectTimer_;
  int64_t reconnectDelay_ = 1000;
  std::optional<std::string> authToken_;
  std::optional<OtpRefresher> otpReconnect_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillon
