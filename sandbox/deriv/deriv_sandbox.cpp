/*
 * Serves the sandbox's WebSocket API. The constructor registers handlers for the stream paths, the
 * HTTP prefixes and /_control. Each upgrade, and each openLocal call, becomes a Connection kept by
 * id in connections_. Incoming text runs through receiveText into handle, which validates the
 * request, applies injected faults, and then answers directly, delegates to the trading desk, or
 * starts a tick, candle, balance or contract subscription. Each subscription keeps its unsubscribe
 * function in subscriptions and a readable key in keys under the same id, and closeConnection
 * calls every unsubscribe. Timers and listeners hold a weak reference or an id, so a late event
 * finds nothing once a connection is gone.
 */
#include "sandbox/deriv/deriv_sandbox.h"

#include <algorithm>

#include "core/market/symbol_catalogue.h"
#include "core/util/boundary.h"
#include "core/util/crypto.h"
#include "core/util/json_read.h"
#include "core/util/numbers.h"
#include "core/util/weak_ref.h"
#include "sandbox/common/request_guard.h"
#include "sandbox/deriv/request_schema.h"

namespace quillon {
namespace {

constexpr const char* kLegacyPath = "/websockets/v3";
constexpr const char* kPublicPath = "/trading/v1/options/ws/public";
constexpr const char* kDemoPath = "/trading/v1/options/ws/demo";
constexpr const char* kRealPath = "/trading/v1/options/ws/real";
// soup_server_add_handler matches each prefix together with every path below it.
constexpr const char* kHttpPaths[] = {"/oauth2", "/trading/v1/options/accounts"};

// callOf returns the first listed name the request contains. Example: a request holding both ping
// and ticks counts as ping.
const char* const kCalls[] = {"ping",     "forget", "authorize", "ticks",     "ticks_history",          "contracts_for",
                              "proposal", "buy",    "sell",      "portfolio", "proposal_open_contract", "balance"};

std::string callOf(const nlohmann::json& request) {
  for (const char* call : kCalls) {
    if (request.contains(call)) return call;
  }
  // An empty name makes handle answer UnrecognisedRequest with msg_type error.
  return "";
}

const char* streamName(DerivSandbox::Stream stream) {
  switch (stream) {
    case DerivSandbox::Stream::Legacy:
      return "legacy";
    case DerivSandbox::Stream::Public:
      return "public";
    case DerivSandbox::Stream::Otp:
      return "otp";
  }
  return "";
}

nlohmann::json errorReply(const std::string& code, const std::string& message) {
  return {{"error", {{"code", code}, {"message", message}}}};
}

// Puts the offending member's name into the message, after "Input validation failed: ".
nlohmann::json invalidInput(const std::string& member) {
  return errorReply("InputValidationFailed", "Input validation failed: " + member);
}

// The answer envelope of a request: what it asked, its type and its `req_id`.
nlohmann::json envelopeFor(const nlohmann::json& request, const std::string& msgType) {
  nlohmann::json envelope = {{"echo_req", request}, {"msg_type", msgType}};
  // req_id is copied only when present, and as whatever JSON value it was.
  if (const nlohmann::json* reqId = memberAt(request, "req_id")) envelope["req_id"] = *reqId;
  return envelope;
}

}  // namespace

struct DerivSandbox::Connection {
  ConnectionId id = 0;
  Stream stream = Stream::Public;
  SoupWebsocketConnection* socket = nullptr;         // null for a local connection
  std::function<void(const std::string&)> sink;      // a local connection's frames
  gulong messageHandler = 0, closedHandler = 0;      // on `socket`
  std::optional<std::string> loginid;                // the signed-in account
  std::map<std::string, Unsubscribe> subscriptions;  // subscription id → market listener
  std::map<std::string, std::string> keys;           // subscription id → request key
  // Timers and listeners take weak references from this member. closeConnection invalidates it, so
  // their callbacks then see null and send nothing.
  WeakFactory<Connection> weak{this};
};

DerivSandbox::DerivSandbox(SoupServer* server, standin::Recorder& recorder, Scheduler& scheduler)
    : server_(server),
      recorder_(recorder),
      scheduler_(scheduler),
      market_(marketClock_, random_),
      desk_(scheduler_, market_),
      oauth_([this] { return now(); }) {
  // Legacy and public paths only get the offline check. The demo and real paths get the OTP check,
  // which also hands onWebSocket the account.
  for (const char* path : {kLegacyPath, kPublicPath}) {
    soup_server_add_early_handler(server_, path, &DerivSandbox::onUpgradeEarly, this, nullptr);
    soup_server_add_websocket_handler(server_, path, nullptr, nullptr, &DerivSandbox::onWebSocket, this, nullptr);
  }
  for (const char* path : {kDemoPath, kRealPath}) {
    soup_server_add_early_handler(server_, path, &DerivSandbox::onOtpEarly, this, nullptr);
    soup_server_add_websocket_handler(server_, path, nullptr, nullptr, &DerivSandbox::onWebSocket, this, nullptr);
  }
  for (const char* path : kHttpPaths) soup_server_add_handler(server_, path, &DerivSandbox::onHttp, this, nullptr);
  soup_server_add_handler(server_, "/_control", &DerivSandbox::onControl, this, nullptr);
  // Control, form and REST bodies are small; WebSocket upgrades carry no body at all.
  standin::limitRequestBodies(server_, [](std::string_view, std::string_view) -> size_t { return 64 * 1024; });
}

// Handlers are removed first so no new request reaches the object while it is torn down. Ids are
// copied out before releasing and closing, because releaseHeld and closeConnection erase from the
// maps being walked.
DerivSandbox::~DerivSandbox() {
  (void)saveData();
  for (const char* path : {kLegacyPath, kPublicPath, kDemoPath, kRealPath, "/_control"}) {
    soup_server_remove_handler(server_, path);
  }
  for (const char* path : kHttpPaths) soup_server_remove_handler(server_, path);
  std::vector<uint64_t> held;
  for (const auto& [id, answer] : held_) held.push_back(id);
  for (uint64_t id : held) releaseHeld(id, false);
  std::vector<ConnectionId> ids;
  for (const auto& [id, connection] : connections_) ids.push_back(id);
  for (ConnectionId id : ids) closeConnection(id);
}

nlohmann::json DerivSandbox::connectionList() const {
  // Indexed by the Stream's integer value, so this order has to follow the enum's declaration
  // order.
  static constexpr const char* kStreams[] = {"legacy", "public", "otp"};
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, connection] : connections_) {
    nlohmann::json subscriptions = nlohmann::json::array();
    for (const auto& [subscription, key] : connection->keys) subscriptions.push_back(key);
    list.push_back(
        {{"id", id}, {"stream", kStreams[static_cast<int>(connection->stream)]}, {"subscriptions", subscriptions}});
  }
  return list;
}

DerivSandbox::Connection& DerivSandbox::addConnection(Stream stream, std::optional<std::string> loginid) {
  auto connection = std::make_unique<Connection>();
  // Ids come from a counter that only increases, so a stale id carried by a late signal cannot
  // reach a newer connection.
  connection->id = nextConnection_++;
  connection->stream = stream;
  connection->loginid = std::move(loginid);
  // The reference is taken before the unique_ptr moves into the map. The object itself stays at
  // the same address, so the reference remains valid.
  Connection& added = *connection;
  connections_[added.id] = std::move(connection);
  return added;
}

// A connection without a socket: sendNow hands its frames to sink. The caller gives loginid
// directly, without an OTP check.
DerivSandbox::ConnectionId DerivSandbox::openLocal(Stream stream, std::optional<std::string> loginid,
                                                   std::function<void(const std::string& frame)> sink) {
  Connection& connection = addConnection(stream, std::move(loginid));
  connection.sink = std::move(sink);
  return connection.id;
}

void DerivSandbox::onWebSocket(SoupServer*, SoupServerMessage* message, const char* path,
                               SoupWebsocketConnection* socket, gpointer self) {
  guarded("[derivSandbox]", [&] {
    auto* sandbox = static_cast<DerivSandbox*>(self);
    const std::string route = path;
    // Any path other than the legacy and public ones is an account stream.
    const Stream stream = route == kLegacyPath ? Stream::Legacy : route == kPublicPath ? Stream::Public : Stream::Otp;
    std::optional<std::string> loginid;
    // onOtpEarly sets this data for account streams only, so legacy and public connections start
    // signed out.
    if (const auto* account = static_cast<const char*>(g_object_get_data(G_OBJECT(message), "quillon-loginid"))) {
      loginid = account;
    }
    Connection& connection = sandbox->addConnection(stream, loginid);
    // The extra reference keeps the socket alive until closeConnection drops it.
    connection.socket = SOUP_WEBSOCKET_CONNECTION(g_object_ref(socket));
    // libsoup refuses incoming frames larger than kMaxFrameBytes.
    soup_websocket_connection_set_max_incoming_payload_size(socket, kMaxFrameBytes);
    // The handlers carry the connection's id, never a pointer: the connection may be gone
    // by the time a late signal arrives, and then the id finds nothing.
    struct Link {
      DerivSandbox* sandbox;
      ConnectionId id;
    };
    // GLib calls freeLink when the handler is disconnected, which frees the Link.
    auto freeLink = [](gpointer data, GClosure*) { delete static_cast<Link*>(data); };
    connection.messageHandler = g_signal_connect_data(
        socket, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
          guarded("[derivSandbox]", [&] {
            auto* link = static_cast<Link*>(data);
            // Binary frames are ignored without any answer.
            if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
            gsize size = 0;
            const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            link->sandbox->receiveText(link->id, std::string_view(text, size));
          });
        }),
        new Link{sandbox, connection.id}, freeLink, G_CONNECT_DEFAULT);
    connection.closedHandler =
        g_signal_connect_data(socket, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
                                guarded("[derivSandbox]", [&] {
                                  auto* link = static_cast<Link*>(data);
                                  link->sandbox->closeConnection(link->id);
                                });
                              }),
                              new Link{sandbox, connection.id}, freeLink, G_CONNECT_DEFAULT);
  });
}

// Ownership leaves the map before teardown, so a re-entrant call with the same id finds nothing
// and returns. Weak references are invalidated before the unsubscribes run, so no callback can
// send on the dying connection.
void DerivSandbox::closeConnection(ConnectionId id) {
  auto found = connections_.find(id);
  if (found == connections_.end()) return;
  std::unique_ptr<Connection> owned = std::move(found->second);
  connections_.erase(found);
  owned->weak.invalidate();
  for (auto& [subscription, leave] : owned->subscriptions) leave();
  if (owned->socket != nullptr) {
    // Disconnecting frees each handler's link once no emission uses it any more.
    g_signal_handler_disconnect(owned->socket, owned->messageHandler);
    g_signal_handler_disconnect(owned->socket, owned->closedHandler);
    g_object_unref(owned->socket);
  }
}

// Ids are copied first, and each is looked up again so that one already gone is skipped. Local
// connections close at once; socket ones close only when their "closed" signal fires.
size_t DerivSandbox::dropConnections() {
  std::vector<ConnectionId> ids;
  for (const auto& [id, connection] : connections_) ids.push_back(id);
  for (ConnectionId id : ids) {
    auto found = connections_.find(id);
    if (found == connections_.end()) continue;
    if (found->second->socket != nullptr) {
      // The close handshake ends in the "closed" signal, which lets the connection go.
      soup_websocket_connection_close(found->second->socket, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "dropped by control");
    } else {
      closeConnection(id);
    }
  }
  return ids.size();
}

void DerivSandbox::receiveText(ConnectionId id, std::string_view text) {
  auto found = connections_.find(id);
  if (found == connections_.end()) return;
  Connection& connection = *found->second;
  // Text frames must be UTF-8 (libsoup already closes a socket that sends otherwise).
  std::optional<nlohmann::json> request;
  // Invalid UTF-8 and invalid JSON both leave request empty. The record then holds null, and the
  // client gets the same error as for JSON that is not an object.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) request = parseJson(text);
  recorder_.record("in", streamName(connection.stream), request ? *request : nlohmann::json());
  if (!request || !request->is_object()) {
    nlohmann::json reply =
        errorReply("InputValidationFailed", "Input validation failed: the request is not a JSON object");
    // This error carries no envelope, because there is no readable request to echo.
    reply["msg_type"] = "error";
    sendNow(connection, reply);
    return;
  }
  handle(connection, *request);
}

// When a socket is not open, the message is dropped and not recorded. A local connection sends
// only if it has a sink.
void DerivSandbox::sendNow(Connection& connection, const nlohmann::json& message) {
  if (connection.socket != nullptr &&
      soup_websocket_connection_get_state(connection.socket) != SOUP_WEBSOCKET_STATE_OPEN) {
    return;
  }
  recorder_.record("out", streamName(connection.stream), message);
  const std::string frame = dumpJson(message);
  if (connection.socket != nullptr) {
    soup_websocket_connection_send_text(connection.socket, frame.c_str());
  } else if (connection.sink) {
    connection.sink(frame);
  }
}

// Used for replies to requests, which stalled_ swallows and injected delays postpone. Stream
// updates use sendNow and bypass both.
void DerivSandbox::answer(Connection& connection, const std::string& call, nlohmann::json reply) {
  if (stalled_) return;
  const int64_t delay = faults_.delayFor(call);
  if (delay <= 0) {
    sendNow(connection, reply);
    return;
  }
  // The reply is copied into the timer. If the connection closes before the timer fires, the weak
  // reference is null and nothing is sent. detach lets the timer run without being held here.
  Timer timer = scheduler_.after(delay, [this, weak = connection.weak.weak(), reply] {
    if (Connection* live = weak.get()) sendNow(*live, reply);
  });
  timer.detach();
}

void DerivSandbox::handle(Connection& connection, const nlohmann::json& request) {
  const std::string call = callOf(request);
  // update overwrites same-named members of the body, so echo_req, msg_type and req_id always come
  // from the request.
  const nlohmann::json envelope = envelopeFor(request, call.empty() ? "error" : call);
  auto reply = [&](nlohmann::json body) {
    body.update(envelope);
    answer(connection, call, body);
  };
  // The checks run in this order: unknown call, authorize on an options stream, schema, injected
  // failure. An injected failure is therefore used up only by a request that passes the schema.
  if (call.empty()) return reply(errorReply("UnrecognisedRequest", "Unrecognised request"));
  const bool optionsStream = connection.stream != Stream::Legacy;
  // Options streams sign in through the OTP in their URL, so authorize is refused there as invalid
  // input.
  if (optionsStream && call == "authorize") return reply(invalidInput("authorize"));
  if (auto member = schemaViolation(call, request, optionsStream)) return reply(invalidInput(*member));
  if (auto failure = faults_.take(call)) {
    // An injected failure with an empty code or message falls back to the generic server error
    // text.
    return reply(errorReply(
        failure->code.empty() ? "InternalServerError" : failure->code,
        failure->message.empty() ? "Sorry, an error occurred while processing your request." : failure->message));
  }

  if (call == "ping") {
    // With answerPings_ false, a ping gets no reply at all, not even an error.
    if (!answerPings_) return;
    return reply({{"ping", "pong"}});
  }
  if (call == "authorize") {
    auto loginid = desk_.accountForToken(textAt(request, "authorize").value_or(""));
    if (!loginid) return reply(errorReply("InvalidToken", "The token is invalid."));
    connection.loginid = loginid;
    const TradingDesk::Account& account = *desk_.account(*loginid);
    nlohmann::json accounts = nlohmann::json::array();
    // account_list holds every account with the same owner, the signed-in one included.
    for (const std::string& id : desk_.loginids()) {
      if (desk_.account(id)->owner != account.owner) continue;
      accounts.push_back({{"loginid", id},
                          {"currency", desk_.account(id)->currency},
                          {"is_virtual", desk_.account(id)->isVirtual ? 1 : 0}});
    }
    return reply({{"authorize",
                   {{"loginid", account.loginid},
                    {"currency", account.currency},
                    {"balance", account.balance},
                    {"is_virtual", account.isVirtual ? 1 : 0},
                    {"email", "trader@quillon.local"},
                    {"fullname", "Sandbox Trader"},
                    {"scopes", {"read", "trade"}},
                    {"account_list", accounts}}}});
  }
  if (call == "forget") {
    const std::string id = textAt(request, "forget").value_or("");
    auto found = connection.subscriptions.find(id);
    // An unknown id answers forget 0. A known one runs its unsubscribe, drops both map entries and
    // answers 1.
    if (found == connection.subscriptions.end()) return reply({{"forget", 0}});
    found->second();
    connection.subscriptions.erase(found);
    connection.keys.erase(id);
    return reply({{"forget", 1}});
  }
  if (call == "ticks") return subscribeTicks(connection, request);
  if (call == "ticks_history") return subscribeCandles(connection, request);
  // A balance request without subscribe 1 goes to desk_.handle like the other calls.
  if (call == "balance" && intAt(request, "subscribe") == 1) return subscribeBalance(connection, request);
  nlohmann::json answered = desk_.handle(call, request, connection.loginid);
  // Only a successful subscribing request becomes a stream. The envelope is merged here because
  // watchContract sends its first message without going through reply.
  if (call == "proposal_open_contract" && intAt(request, "subscribe") == 1 && !answered.contains("error")) {
    answered.update(envelope);
    return watchContract(connection, request, answered);
  }
  return reply(answered);
}

std::string DerivSandbox::newSubscriptionId(const std::string& salt) {
  // A counter plus a salt, hashed with SHA-256 and cut to 32 hex characters. The counter keeps ids
  // distinct within this object.
  return hexEncode(sha256(std::to_string(nextSubscription_++) + salt)).substr(0, 32);
}

void DerivSandbox::watchContract(Connection& connection, const nlohmann::json& request, nlohmann::json first) {
  // A request without contract_id watches contract 0.
  const int64_t contractId = intAt(request, "contract_id").value_or(0);
  const std::string id = newSubscriptionId("poc");
  first["subscription"] = {{"id", id}};
  answer(connection, "proposal_open_contract", first);
  nlohmann::json envelope = envelopeFor(request, "proposal_open_contract");
  envelope["subscription"] = {{"id", id}};
  Unsubscribe leave = desk_.watchContract(
      *connection.loginid, contractId, [this, weak = connection.weak.weak(), envelope](const nlohmann::json& record) {
        Connection* live = weak.get();
        if (live == nullptr) return;
        nlohmann::json message = envelope;
        message["proposal_open_contract"] = record;
        // Updates go through sendNow, so stalling and injected delays affect only the first
        // answer.
        sendNow(*live, message);
      });
  connection.subscriptions[id] = leave;
  connection.keys[id] = "poc:" + std::to_string(contractId);
}

void DerivSandbox::subscribeBalance(Connection& connection, const nlohmann::json& request) {
  const nlohmann::json envelope = envelopeFor(request, "balance");
  // Only one balance subscription per connection, whatever its account member.
  for (const auto& [id, existing] : connection.keys) {
    if (existing == "balance") {
      nlohmann::json body = errorReply("AlreadySubscribed", "You are already subscribed to balance.");
      body.update(envelope);
      return answer(connection, "balance", body);
    }
  }
  nlohmann::json first = desk_.handle("balance", request, connection.loginid);
  if (first.contains("error")) {
    first.update(envelope);
    return answer(connection, "balance", first);
  }
  const std::string id = newSubscriptionId("balance");
  // Each message gets the subscription id inside balance, the request's envelope, and a
  // subscription member.
  auto stamped = [envelope, id](nlohmann::json message) {
    message["balance"]["id"] = id;
    message.update(envelope);
    message["subscription"] = {{"id", id}};
    return message;
  };
  answer(connection, "balance", stamped(first));
  // The legacy endpoint's `account: "all"` follows every account of the login, else the signed-in one.
  const std::string loginid = *connection.loginid;
  const bool all = textAt(request, "account") == "all";
  Unsubscribe leave = desk_.onBalanceChange(
      [this, weak = connection.weak.weak(), request, stamped, loginid, all](const std::string& changed) {
        Connection* live = weak.get();
        if (live == nullptr || silentBalances_.contains(changed)) return;
        // Example: signed in as A, a change on B of the same owner is sent only when the request
        // had account "all". A change on A is always sent unless A is silenced.
        if (changed != loginid && (!all || desk_.account(changed)->owner != desk_.account(loginid)->owner)) return;
        // Every update re-runs the original request through desk_.handle, so it carries the
        // balance as it is now.
        sendNow(*live, stamped(desk_.handle("balance", request, loginid)));
      });
  connection.subscriptions[id] = leave;
  connection.keys[id] = "balance";
}

void DerivSandbox::subscribeTicks(Connection& connection, const nlohmann::json& request) {
  const nlohmann::json envelope = envelopeFor(request, "tick");
  auto fail = [&](const std::string& code, const std::string& message) {
    nlohmann::json body = errorReply(code, message);
    body.update(envelope);
    answer(connection, "ticks", body);
  };
  const std::optional<std::string> named = textAt(request, "ticks");
  // A ticks member that is not a string, such as a list of symbols, gets this error.
  if (!named) return fail("InputValidationFailed", "Only one symbol per request is served here");
  const std::string symbol = *named;
  if (!findSymbol(symbol)) return fail("InvalidSymbol", "Symbol " + symbol + " invalid.");
  const bool subscribe = intAt(request, "subscribe") == 1;
  const std::string key = "ticks:" + symbol;
  if (subscribe) {
    for (const auto& [id, existing] : connection.keys) {
      if (existing == key) return fail("AlreadySubscribed", "You are already subscribed to " + symbol + ".");
    }
  }
  // A one-off request gets no id, and its tick shows id "0".
  const std::string id = subscribe ? newSubscriptionId(symbol) : "";
  auto tickMessage = [envelope, symbol, id](double price, int64_t atMs) {
    nlohmann::json message = envelope;
    // epoch is in whole seconds: atMs 12345 gives 12.
    message["tick"] = {{"ask", price},  {"bid", price},   {"epoch", atMs / 1000}, {"id", id.empty() ? "0" : id},
                       {"pip_size", 3}, {"quote", price}, {"symbol", symbol}};
    if (!id.empty()) message["subscription"] = {{"id", id}};
    return message;
  };
  // The market replays the latest tick at once: that is the answer (subject to the
  // control API's faults); every later tick is a stream message.
  auto first = std::make_shared<bool>(true);
  Unsubscribe leave = market_.simSubscribeTicks(
      symbol, [this, weak = connection.weak.weak(), first, tickMessage](double price, int64_t at, int64_t) {
        Connection* live = weak.get();
        if (live == nullptr) return;
        if (*first) {
          *first = false;
          answer(*live, "ticks", tickMessage(price, at));
        } else {
          sendNow(*live, tickMessage(price, at));
        }
      });
  // A one-off request unsubscribes right away, so only the replayed tick reaches the client.
  if (!subscribe) {
    leave();
    return;
  }
  connection.subscriptions[id] = leave;
  connection.keys[id] = key;
}

void DerivSandbox::subscribeCandles(Connection& connection, const nlohmann::json& request) {
  const std::string symbol = textAt(request, "ticks_history").value_or("");
  const int granularity = static_cast<int>(intAt(request, "granularity").value_or(60));  // one of the schema's list
  // count is clamped to 1..5000. Example: 0 becomes 1 and 9000 becomes 5000.
  const int64_t count = std::clamp<int64_t>(intAt(request, "count").value_or(200), 1, 5000);
  const nlohmann::json envelope = envelopeFor(request, "candles");
  auto fail = [&](const std::string& code, const std::string& message) {
    nlohmann::json body = errorReply(code, message);
    body.update(envelope);
    answer(connection, "ticks_history", body);
  };
  if (!findSymbol(symbol)) return fail("InvalidSymbol", "Symbol " + symbol + " invalid.");
  if (textAt(request, "style").value_or("ticks") != "candles") {
    return fail("InputValidationFailed", "Only candles are served here");
  }
  const bool subscribe = intAt(request, "subscribe") == 1;
  // The key includes the granularity, so one symbol can be subscribed at several granularities on
  // the same connection.
  const std::string key = "candles:" + symbol + ":" + std::to_string(granularity);
  if (subscribe) {
    for (const auto& [id, existing] : connection.keys) {
      if (existing == key) return fail("AlreadySubscribed", "You are already subscribed to " + symbol + ".");
    }
  }
  const std::string id = subscribe ? newSubscriptionId(key) : std::string();
  CandleListener listener{[this, weak = connection.weak.weak(), envelope, id, count](const nlohmann::json& message) {
                            Connection* live = weak.get();
                            if (live == nullptr) return;
                            // A message with a candles array is the history answer. A message with
                            // ohlc is a live update.
                            if (const nlohmann::json* history = arrayAt(message, "candles")) {
                              nlohmann::json body = envelope;
                              // Candle prices go out as numbers, as the response schema has them.
                              nlohmann::json candles = nlohmann::json::array();
                              for (const auto& candle : *history) {
                                // A missing epoch or price becomes 0, and a price given as text is
                                // read by readNumber.
                                nlohmann::json item = {{"epoch", intAt(candle, "epoch").value_or(0)}};
                                for (const char* field : {"open", "high", "low", "close"}) {
                                  const nlohmann::json* value = memberAt(candle, field);
                                  item[field] = value != nullptr ? readNumber(*value).value_or(0.0) : 0.0;
                                }
                                candles.push_back(item);
                              }
                              // Keeps only the last count candles. Example: 300 candles with count
                              // 200 loses the first 100.
                              if (static_cast<int64_t>(candles.size()) > count) {
                                candles.erase(candles.begin(), candles.end() - count);
                              }
                              body["candles"] = candles;
                              body["pip_size"] = 3;
                              if (!id.empty()) body["subscription"] = {{"id", id}};
                              answer(*live, "ticks_history", body);
                              return;
                            }
                            const nlohmann::json* ohlc = objectAt(message, "ohlc");
                            // One-off requests ignore live updates, and so do messages without an
                            // ohlc object.
                            if (id.empty() || ohlc == nullptr) return;
                            nlohmann::json update = *ohlc;
                            // The epoch comes from the market clock when the update is sent, not
                            // from the candle itself.
                            update["epoch"] = marketClock_.now() / 1000;
                            update["id"] = id;
                            update["pip_size"] = 3;
                            nlohmann::json body = envelope;
                            body["msg_type"] = "ohlc";
                            body["ohlc"] = update;
                            body["subscription"] = {{"id", id}};
                            sendNow(*live, body);
                          },
                          {}};
  std::optional<Unsubscribe> scripted = scripted_.subscribe(symbol, granularity, listener);
  // Scripted candles win when scripted_ offers a subscription for this symbol and granularity.
  // Otherwise the simulated market serves them.
  Unsubscribe leave = scripted ? *scripted : market_.simSubscribeCandles(symbol, granularity, std::move(listener));
  // A one-off request unsubscribes at once after the history has been delivered.
  if (!subscribe) {
    leave();
    return;
  }
  connection.subscriptions[id] = leave;
  connection.keys[id] = key;
}

}  // namespace quillon
