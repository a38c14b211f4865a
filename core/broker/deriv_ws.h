// DerivWS is the one connection to the broker's WebSocket API. It turns the socket
// into requests that complete with their matching response and subscriptions whose
// stream messages fan out to any number of callbacks; it pings every 30 s,
// reconnects with a back-off of 1, 2, 4, 8, 15, 15… seconds, and after each
// reconnection re-establishes every live subscription. It knows three ways of
// connecting: the legacy endpoint with `authorize`, the public options stream
// (market data only), and a per-account OTP stream whose URL an OTP refresher
// renews.
//
// A subscription that cannot be re-established because the connection went away
// again stays owed: it is re-sent at every later open until its handle is called.
// Only a broker refusal ends it, and then its `onEnded` callback is told once.
// There is never more than one broker subscription per request key.
//
// One instance lives as long as ClientCore and runs on the main loop; callbacks
// and status listeners are called synchronously from message and status handling,
// and may call back into the client (also to replace or close the socket).
// Requests are ordered JSON objects (their members go out in the caller's order).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/async/scheduler.h"
#include "core/async/task.h"
#include "core/async/unsubscribe.h"
#include "core/broker/websocket.h"
#include "core/util/listener_list.h"
#include "core/util/weak_ref.h"

namespace quillon {

using Request = nlohmann::ordered_json;
using MessageCallback = std::function<void(const nlohmann::json& message)>;
/** Told when the broker refused to re-establish a subscription; its handle then does nothing. */
using EndedCallback = std::function<void(const Error& error)>;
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
  [[nodiscard]] Unsubscribe onStatus(StatusListener listener);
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
  /**
   * Joins (or starts) the one broker subscription for this request; completes with its
   * leave handle, or fails with the error of the first attempt. `onEnded` is told when a
   * later re-establishment is refused by the broker (never after the handle was called).
   */
  Task<Unsubscribe> subscribe(const Request& request, MessageCallback callback, EndedCallback onEnded = {});
  /** Ends every subscription and forgets the credentials, then closes the socket. */
  void logout();

  /** The request key: compact JSON with the top-level members in ascending name order. */
  static std::string requestKey(const Request& request);

  int64_t nextRequestId() const { return reqId_; }

 private:
  enum class Mode { kLegacy, kPublic, kOtp };
  struct Subscriber {
    int id;
    MessageCallback onMessage;
    EndedCallback onEnded;
    bool left = false;  // its handle was called
  };
  using SubscriberPtr = std::shared_ptr<Subscriber>;
  using SharedMessage = std::shared_ptr<const nlohmann::json>;
  // Everything the client keeps for one request key. While `id` is set the key has a live
  // broker subscription on the current socket and `callbacks` receive its messages;
  // otherwise `callbacks` are owed a re-establishment. `joining` are first-time callers
  // waiting for the answer to the subscribe request under way (`pendingSubscribes_`).
  struct SubscriptionEntry {
    Request request;
    std::optional<std::string> id;
    std::vector<SubscriberPtr> callbacks;  // in the order they joined
    std::vector<SubscriberPtr> joining;
    SharedMessage historyMsg;
    SharedMessage lastMsg;
  };

  void openSocket(const std::string& url, Mode mode);
  void onOpen(uint64_t generation, Mode mode);
  void onMessage(uint64_t generation, const std::string& text);
  void onClose(uint64_t generation, Mode mode);
  void setStatus(const std::string& status);
  void failPending(const Error& error);
  void releaseWaiters(const Result<Unit>& outcome);
  Task<nlohmann::json> sendNow(const Request& request);
  void scheduleReconnect(Mode mode);
  void resubscribeAll();
  void deliver(const std::string& key, const std::string& id, SharedMessage message, uint64_t generation);
  void replay(const std::string& key, const std::vector<SubscriberPtr>& subscribers);
  void leave(const std::string& key, int callbackId);
  void sendForget(const std::string& subscriptionId);
  Task<std::optional<std::string>> startSubscribe(const std::string& key, const Request& request);
  void settle(const std::string& key, const Result<nlohmann::json>& answer);
  Unsubscribe handleFor(const std::string& key, int callbackId);
  static Task<Unsubscribe> subscribeTask(WeakRef<DerivWS> self, Task<std::optional<std::string>> operation,
                                         std::string key, int callbackId);
  static Task<std::optional<std::string>> sendSubscribeOnce(WeakRef<DerivWS> self, std::string key, Request request);
  static Task<Unit> reconnectOtp(WeakRef<DerivWS> self, OtpRefresher refresher, uint64_t epoch);
  static Task<Unit> reauthorise(WeakRef<DerivWS> self, std::string token, uint64_t generation);

  Scheduler& scheduler_;
  WebSocketFactory& sockets_;
  Endpoints endpoints_;

  std::unique_ptr<WebSocketConnection> ws_;
  uint64_t generation_ = 0;    // which socket the handlers belong to
  uint64_t epoch_ = 0;         // advanced by every connect operation and logout; older OTP renewals are dropped
  bool opened_ = false;        // the current socket has opened
  bool holdRequests_ = false;  // on the legacy endpoint, requests wait for the re-authorisation
  int64_t reqId_ = 1;
  std::map<int64_t, TaskSource<nlohmann::json>> pending_;
  std::vector<TaskSource<Unit>> openWaiters_;      // requests waiting for the socket to be ready
  std::map<std::string, SubscriptionEntry> subs_;  // by request key: live, under way or owed
  std::map<std::string, std::string> keysById_;    // live broker subscription id → request key
  std::map<std::string, Task<std::optional<std::string>>> pendingSubscribes_;  // by request key
  int nextCallbackId_ = 1;
  std::string status_ = "disconnected";
  ListenerList<const std::string&> statusListeners_;
  Timer pingTimer_;
  Timer reconnectTimer_;
  int64_t reconnectDelay_ = 1000;
  std::optional<std::string> authToken_;
  std::optional<OtpRefresher> otpReconnect_;
  WeakFactory<DerivWS> weak_{this};
};

}  // namespace quillon
