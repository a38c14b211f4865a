#include "sandbox/deriv/deriv_sandbox.h"

#include <algorithm>

#include "core/market/symbol_catalogue.h"
#include "core/util/crypto.h"
#include "core/util/numbers.h"

namespace quillon {
namespace {

constexpr const char* kLegacyPath = "/websockets/v3";
constexpr const char* kPublicPath = "/trading/v1/options/ws/public";
constexpr const char* kOtpPath = "/trading/v1/options/ws/private";
constexpr int64_t kOtpLifetimeMs = 120'000;

// The members each call's request schema lists on the options streams.
const std::map<std::string, std::set<std::string>>& allowedMembers() {
  static const std::map<std::string, std::set<std::string>> kAllowed = {
      {"ping", {"ping", "passthrough", "req_id"}},
      {"forget", {"forget", "passthrough", "req_id"}},
      {"ticks", {"ticks", "subscribe", "passthrough", "req_id"}},
      {"ticks_history",
       {"ticks_history", "adjust_start_time", "count", "end", "granularity", "start", "style", "subscribe",
        "passthrough", "req_id"}},
      {"contracts_for", {"contracts_for", "passthrough", "req_id"}},
      {"proposal", {"proposal",      "amount",        "barrier",           "barrier2",    "basis",
                    "cancellation",  "contract_type", "currency",          "date_expiry", "duration",
                    "duration_unit", "growth_rate",   "limit_order",       "multiplier",  "payout_per_point",
                    "selected_tick", "subscribe",     "underlying_symbol", "passthrough", "req_id"}},
      {"buy", {"buy", "parameters", "price", "subscribe", "passthrough", "req_id"}},
      {"sell", {"sell", "price", "passthrough", "req_id"}},
      {"proposal_open_contract", {"proposal_open_contract", "contract_id", "subscribe", "passthrough", "req_id"}},
      {"portfolio", {"portfolio", "contract_type", "passthrough", "req_id"}},
      {"balance", {"balance", "subscribe", "passthrough", "req_id"}},
  };
  return kAllowed;
}

const char* const kCalls[] = {"ping",     "forget", "authorize", "ticks",     "ticks_history",          "contracts_for",
                              "proposal", "buy",    "sell",      "portfolio", "proposal_open_contract", "balance"};

std::string callOf(const nlohmann::json& request) {
  for (const char* call : kCalls) {
    if (request.contains(call)) return call;
  }
  return "";
}

nlohmann::json errorReply(const std::string& code, const std::string& message) {
  return {{"error", {{"code", code}, {"message", message}}}};
}

}  // namespace

struct DerivSandbox::Connection {
  SoupWebsocketConnection* socket = nullptr;
  std::string stream;                                // "legacy", "public" or "otp"
  std::optional<std::string> loginid;                // the signed-in account
  std::map<std::string, Unsubscribe> subscriptions;  // subscription id → market listener
  std::map<std::string, std::string> keys;           // subscription id → request key
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

DerivSandbox::DerivSandbox(SoupServer* server, standin::Recorder& recorder)
    : server_(server), recorder_(recorder), market_(scheduler_, random_), desk_(scheduler_, market_) {
  soup_server_add_websocket_handler(server_, kLegacyPath, nullptr, nullptr, &DerivSandbox::onWebSocket, this, nullptr);
  soup_server_add_websocket_handler(server_, kPublicPath, nullptr, nullptr, &DerivSandbox::onWebSocket, this, nullptr);
  soup_server_add_early_handler(server_, kOtpPath, &DerivSandbox::onOtpEarly, this, nullptr);
  soup_server_add_websocket_handler(server_, kOtpPath, nullptr, nullptr, &DerivSandbox::onWebSocket, this, nullptr);
  soup_server_add_handler(server_, "/_control", &DerivSandbox::onControl, this, nullptr);
}

DerivSandbox::~DerivSandbox() {
  auto connections = std::move(connections_);
  for (auto& [raw, connection] : connections) {
    *connection->alive = false;
    for (auto& [id, leave] : connection->subscriptions) leave();
    g_signal_handlers_disconnect_matched(connection->socket, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    g_object_unref(connection->socket);
  }
}

void DerivSandbox::onOtpEarly(SoupServer*, SoupServerMessage* message, const char*, GHashTable* query, gpointer self) {
  auto* sandbox = static_cast<DerivSandbox*>(self);
  const char* token = query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "otp")) : nullptr;
  auto found = token != nullptr ? sandbox->otpTokens_.find(token) : sandbox->otpTokens_.end();
  if (found == sandbox->otpTokens_.end() || found->second.expiresAt < sandbox->scheduler_.now()) {
    soup_server_message_set_status(message, SOUP_STATUS_UNAUTHORIZED, nullptr);
    return;
  }
  // The WebSocket handler of this same message learns the account from it.
  g_object_set_data_full(G_OBJECT(message), "quillon-loginid", g_strdup(found->second.loginid.c_str()), g_free);
  sandbox->otpTokens_.erase(found);  // single use
}

void DerivSandbox::onWebSocket(SoupServer*, SoupServerMessage* message, const char* path,
                               SoupWebsocketConnection* socket, gpointer self) {
  auto* sandbox = static_cast<DerivSandbox*>(self);
  auto connection = std::make_unique<Connection>();
  connection->socket = SOUP_WEBSOCKET_CONNECTION(g_object_ref(socket));
  const std::string route = path;
  connection->stream = route == kLegacyPath ? "legacy" : route == kPublicPath ? "public" : "otp";
  if (const char* loginid = static_cast<const char*>(g_object_get_data(G_OBJECT(message), "quillon-loginid"))) {
    connection->loginid = loginid;
  }
  soup_websocket_connection_set_max_incoming_payload_size(socket, 1024 * 1024);
  Connection* raw = connection.get();
  sandbox->connections_[raw] = std::move(connection);
  struct Link {
    DerivSandbox* sandbox;
    Connection* connection;
  };
  auto* link = new Link{sandbox, raw};
  g_signal_connect_data(
      socket, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
        auto* l = static_cast<Link*>(data);
        if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
        gsize size = 0;
        const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        nlohmann::json request = nlohmann::json::parse(std::string(text, size), nullptr, false);
        l->sandbox->recorder_.record("in", l->connection->stream, request.is_discarded() ? nullptr : request);
        if (request.is_discarded() || !request.is_object()) {
          l->sandbox->sendNow(*l->connection, errorReply("InputValidationFailed", "Input validation failed"));
          return;
        }
        l->sandbox->handle(*l->connection, request);
      }),
      link, nullptr, G_CONNECT_DEFAULT);
  g_signal_connect_data(
      socket, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
        auto* l = static_cast<Link*>(data);
        l->sandbox->closeConnection(l->connection);
      }),
      link, [](gpointer data, GClosure*) { delete static_cast<Link*>(data); }, G_CONNECT_DEFAULT);
}

void DerivSandbox::closeConnection(Connection* connection) {
  auto found = connections_.find(connection);
  if (found == connections_.end()) return;
  std::unique_ptr<Connection> owned = std::move(found->second);
  connections_.erase(found);
  *owned->alive = false;
  for (auto& [id, leave] : owned->subscriptions) leave();
  // The signal closures hold a Link that is freed with the socket's last reference.
  g_object_unref(owned->socket);
}

void DerivSandbox::sendNow(Connection& connection, const nlohmann::json& message) {
  if (soup_websocket_connection_get_state(connection.socket) != SOUP_WEBSOCKET_STATE_OPEN) return;
  recorder_.record("out", connection.stream, message);
  soup_websocket_connection_send_text(connection.socket, message.dump().c_str());
}

void DerivSandbox::answer(Connection& connection, const std::string& call, nlohmann::json reply) {
  if (stalled_) return;
  auto delay = delays_.find(call);
  if (delay == delays_.end() || delay->second <= 0) {
    sendNow(connection, reply);
    return;
  }
  Timer timer = scheduler_.after(delay->second, [this, alive = connection.alive, raw = &connection, reply] {
    if (*alive) sendNow(*raw, reply);
  });
  timer.detach();
}

void DerivSandbox::handle(Connection& connection, const nlohmann::json& request) {
  const std::string call = callOf(request);
  nlohmann::json envelope = {{"echo_req", request}, {"msg_type", call.empty() ? "error" : call}};
  if (request.contains("req_id")) envelope["req_id"] = request["req_id"];
  auto reply = [&](nlohmann::json body) {
    body.update(envelope);
    answer(connection, call, body);
  };
  if (call.empty()) return reply(errorReply("UnrecognisedRequest", "Unrecognised request"));
  if (connection.stream != "legacy") {
    if (call == "authorize") return reply(errorReply("InputValidationFailed", "Input validation failed: authorize"));
    const auto& allowed = allowedMembers().at(call);
    for (const auto& [member, value] : request.items()) {
      if (!allowed.count(member)) {
        return reply(errorReply("InputValidationFailed", "Input validation failed: " + member));
      }
    }
  }
  auto failure = failures_.find(call);
  if (failure != failures_.end() && failure->second.count > 0) {
    --failure->second.count;
    return reply(errorReply(failure->second.code, failure->second.message));
  }

  if (call == "ping") {
    if (!answerPings_) return;
    return reply({{"ping", "pong"}});
  }
  if (call == "authorize") {
    auto loginid = desk_.accountForToken(request.value("authorize", std::string()));
    if (!loginid) return reply(errorReply("InvalidToken", "The token is invalid."));
    connection.loginid = loginid;
    const TradingDesk::Account& account = *desk_.account(*loginid);
    nlohmann::json accounts = nlohmann::json::array();
    for (const std::string& id : desk_.loginids()) {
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
    const std::string id = request.value("forget", std::string());
    auto found = connection.subscriptions.find(id);
    if (found == connection.subscriptions.end()) return reply({{"forget", 0}});
    found->second();
    connection.subscriptions.erase(found);
    connection.keys.erase(id);
    return reply({{"forget", 1}});
  }
  if (call == "ticks") return subscribeTicks(connection, request);
  if (call == "ticks_history") return subscribeCandles(connection, request);
  nlohmann::json answered = desk_.handle(call, request, connection.loginid);
  if (call == "proposal_open_contract" && request.value("subscribe", 0) == 1 && !answered.contains("error")) {
    answered.update(envelope);
    return watchContract(connection, request, answered);
  }
  return reply(answered);
}

void DerivSandbox::watchContract(Connection& connection, const nlohmann::json& request, nlohmann::json first) {
  const int64_t contractId = request.value("contract_id", int64_t{0});
  const std::string id = hexEncode(sha256(std::to_string(nextSubscription_++) + "poc")).substr(0, 32);
  first["subscription"] = {{"id", id}};
  answer(connection, "proposal_open_contract", first);
  Connection* raw = &connection;
  nlohmann::json envelope = {
      {"echo_req", request}, {"msg_type", "proposal_open_contract"}, {"subscription", {{"id", id}}}};
  if (request.contains("req_id")) envelope["req_id"] = request["req_id"];
  Unsubscribe leave = desk_.watchContract(
      *connection.loginid, contractId, [this, raw, alive = connection.alive, envelope](const nlohmann::json& record) {
        if (!*alive) return;
        nlohmann::json message = envelope;
        message["proposal_open_contract"] = record;
        sendNow(*raw, message);
      });
  connection.subscriptions[id] = leave;
  connection.keys[id] = "poc:" + std::to_string(contractId);
}

void DerivSandbox::subscribeTicks(Connection& connection, const nlohmann::json& request) {
  const std::string symbol = request.value("ticks", std::string());
  nlohmann::json envelope = {{"echo_req", request}, {"msg_type", "tick"}};
  if (request.contains("req_id")) envelope["req_id"] = request["req_id"];
  auto fail = [&](const std::string& code, const std::string& message) {
    nlohmann::json body = errorReply(code, message);
    body.update(envelope);
    answer(connection, "ticks", body);
  };
  if (!findSymbol(symbol)) return fail("InvalidSymbol", "Symbol " + symbol + " invalid.");
  const bool subscribe = request.value("subscribe", 0) == 1;
  const std::string key = "ticks:" + symbol;
  if (subscribe) {
    for (const auto& [id, existing] : connection.keys) {
      if (existing == key) return fail("AlreadySubscribed", "You are already subscribed to " + symbol + ".");
    }
  }
  const std::string id = subscribe ? hexEncode(sha256(std::to_string(nextSubscription_++) + symbol)).substr(0, 32) : "";
  auto tickMessage = [envelope, symbol, id](double price, int64_t atMs) {
    nlohmann::json message = envelope;
    message["tick"] = {{"ask", price},  {"bid", price},   {"epoch", atMs / 1000}, {"id", id.empty() ? "0" : id},
                       {"pip_size", 3}, {"quote", price}, {"symbol", symbol}};
    if (!id.empty()) message["subscription"] = {{"id", id}};
    return message;
  };
  // The market replays the latest tick at once: that is the answer (subject to the
  // control API's faults); every later tick is a stream message.
  auto first = std::make_shared<bool>(true);
  Connection* raw = &connection;
  Unsubscribe leave = market_.simSubscribeTicks(
      symbol, [this, raw, alive = connection.alive, first, tickMessage](double price, int64_t at, int64_t) {
        if (!*alive) return;
        if (*first) {
          *first = false;
          answer(*raw, "ticks", tickMessage(price, at));
        } else {
          sendNow(*raw, tickMessage(price, at));
        }
      });
  if (!subscribe) {
    leave();
    return;
  }
  connection.subscriptions[id] = leave;
  connection.keys[id] = key;
}

void DerivSandbox::subscribeCandles(Connection& connection, const nlohmann::json& request) {
  const std::string symbol = request.value("ticks_history", std::string());
  const int granularity = request.value("granularity", 60);
  const int count = std::clamp(request.value("count", 200), 1, 5000);
  nlohmann::json envelope = {{"echo_req", request}, {"msg_type", "candles"}};
  if (request.contains("req_id")) envelope["req_id"] = request["req_id"];
  auto fail = [&](const std::string& code, const std::string& message) {
    nlohmann::json body = errorReply(code, message);
    body.update(envelope);
    answer(connection, "ticks_history", body);
  };
  if (!findSymbol(symbol)) return fail("InvalidSymbol", "Symbol " + symbol + " invalid.");
  if (request.value("style", std::string("ticks")) != "candles") {
    return fail("InputValidationFailed", "Only candles are served here");
  }
  const bool subscribe = request.value("subscribe", 0) == 1;
  const std::string key = "candles:" + symbol + ":" + std::to_string(granularity);
  if (subscribe) {
    for (const auto& [id, existing] : connection.keys) {
      if (existing == key) return fail("AlreadySubscribed", "You are already subscribed to " + symbol + ".");
    }
  }
  const std::string id =
      subscribe ? hexEncode(sha256(std::to_string(nextSubscription_++) + key)).substr(0, 32) : std::string();
  Connection* raw = &connection;
  CandleListener listener{
      [this, raw, alive = connection.alive, envelope, id, count, symbol](const nlohmann::json& message) {
        if (!*alive) return;
        if (message.contains("candles")) {
          nlohmann::json body = envelope;
          // Candle prices go out as numbers, as the response schema has them.
          nlohmann::json candles = nlohmann::json::array();
          for (const auto& candle : message["candles"]) {
            nlohmann::json item = {{"epoch", candle["epoch"]}};
            for (const char* field : {"open", "high", "low", "close"}) {
              item[field] = readNumber(candle[field]).value_or(0.0);
            }
            candles.push_back(item);
          }
          if (static_cast<int>(candles.size()) > count) {
            candles.erase(candles.begin(), candles.end() - count);
          }
          body["candles"] = candles;
          body["pip_size"] = 3;
          if (!id.empty()) body["subscription"] = {{"id", id}};
          answer(*raw, "ticks_history", body);
          return;
        }
        if (id.empty()) return;
        nlohmann::json update = message["ohlc"];
        update["epoch"] = scheduler_.now() / 1000;
        update["id"] = id;
        update["pip_size"] = 3;
        nlohmann::json body = {
            {"echo_req", envelope["echo_req"]}, {"msg_type", "ohlc"}, {"ohlc", update}, {"subscription", {{"id", id}}}};
        if (envelope.contains("req_id")) body["req_id"] = envelope["req_id"];
        sendNow(*raw, body);
      },
      {}};
  Unsubscribe leave = market_.simSubscribeCandles(symbol, granularity, std::move(listener));
  if (!subscribe) {
    leave();
    return;
  }
  connection.subscriptions[id] = leave;
  connection.keys[id] = key;
}

nlohmann::json DerivSandbox::control(const std::string& action, const nlohmann::json& body) {
  if (action == "drop-sockets") {
    std::vector<Connection*> all;
    for (auto& [raw, connection] : connections_) all.push_back(raw);
    for (Connection* raw : all) {
      soup_websocket_connection_close(raw->socket, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "dropped by control");
    }
    return {{"dropped", all.size()}};
  }
  if (action == "fail") {
    failures_[body.value("call", std::string())] =
        Failure{body.value("count", 1), body.value("code", std::string("InternalServerError")),
                body.value("message", std::string("Sorry, an error occurred while processing your request."))};
    return {{"ok", true}};
  }
  if (action == "delay") {
    delays_[body.value("call", std::string())] = body.value("ms", 0);
    return {{"ok", true}};
  }
  if (action == "stall") {
    stalled_ = body.value("on", true);
    return {{"ok", true}};
  }
  if (action == "pings") {
    answerPings_ = body.value("answer", true);
    return {{"ok", true}};
  }
  if (action == "reset") {
    failures_.clear();
    delays_.clear();
    stalled_ = false;
    answerPings_ = true;
    return {{"ok", true}};
  }
  if (action == "otp") {
    const std::string loginid = body.value("account", std::string("VRTC1000001"));
    if (desk_.account(loginid) == nullptr) return {{"error", "unknown account " + loginid}};
    std::string token = hexEncode(secureRandomBytes(16).value());
    otpTokens_[token] = OtpToken{scheduler_.now() + kOtpLifetimeMs, loginid};
    std::string base = baseUrl_;
    base.replace(0, 4, "ws");  // http → ws
    return {{"url", base + kOtpPath + "?otp=" + token}};
  }
  if (action == "connections") return {{"count", connections_.size()}};
  if (action == "balance") {
    TradingDesk::Account* account = desk_.account(body.value("account", std::string("VRTC1000001")));
    if (account == nullptr) return {{"error", "unknown account"}};
    account->balance = body.value("balance", account->balance);
    return {{"balance", account->balance}};
  }
  if (action == "untradable") {
    TradingDesk::Account* account = desk_.account(body.value("account", std::string("VRTC1000001")));
    if (account == nullptr) return {{"error", "unknown account"}};
    const std::string symbol = body.value("symbol", std::string());
    if (body.value("on", true)) {
      account->untradable.insert(symbol);
    } else {
      account->untradable.erase(symbol);
    }
    return {{"ok", true}};
  }
  if (action == "close") return {{"closed", desk_.closeContract(body.value("contract_id", int64_t{0}))}};
  if (action == "spike") {
    // The next tick of the symbol jumps by a spike in the given direction, so tests can reach a price for sure.
    const std::string direction = body.value("direction", std::string("up"));
    if (direction != "up" && direction != "down") return {{"error", "direction must be up or down"}};
    market_.simForceSpike(body.value("symbol", std::string()), direction);
    return {{"ok", true}};
  }
  return {{"error", "unknown control action " + action}};
}

void DerivSandbox::onControl(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
  auto* sandbox = static_cast<DerivSandbox*>(self);
  if (!standin::fromLoopback(message)) {
    standin::respondJson(message, SOUP_STATUS_FORBIDDEN, {{"error", "control API answers only on loopback"}});
    return;
  }
  const std::string prefix = "/_control/";
  std::string action = path;
  action = action.rfind(prefix, 0) == 0 ? action.substr(prefix.size()) : "";
  nlohmann::json answer = sandbox->control(action, standin::requestJson(message));
  standin::respondJson(message, answer.contains("error") ? SOUP_STATUS_NOT_FOUND : SOUP_STATUS_OK, answer);
}

}  // namespace quillon
