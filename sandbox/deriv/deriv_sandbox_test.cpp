// The Deriv stand-in on its own: bad requests of every kind are refused and change
// nothing, proposals are priced for anyone and expire, multipliers are checked, and
// OTP addresses work once and only for 120 s. Message handling runs on local
// connections and a virtual clock; the socket and HTTP cases run an in-process
// server on loopback, still on the virtual clock.
#include "sandbox/deriv/deriv_sandbox.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/testing/standin_process.h"
#include "core/util/json_read.h"
#include "sandbox/deriv/local_client.h"

namespace quillon {
namespace {

using Stream = DerivSandbox::Stream;
using testing::runUntil;

using Client = testing::LocalClient;

std::string errorCode(const nlohmann::json& reply) {
  const nlohmann::json* error = objectAt(reply, "error");
  return error != nullptr ? textAt(*error, "code").value_or("") : "";
}

nlohmann::json proposalRequest(const std::string& symbol = "BOOM500", nlohmann::json multiplier = 100) {
  return {{"proposal", 1},
          {"contract_type", "MULTUP"},
          {"underlying_symbol", symbol},
          {"amount", 10},
          {"basis", "stake"},
          {"currency", "USD"},
          {"multiplier", multiplier},
          {"limit_order", nlohmann::json::object()}};
}

class DerivSandboxTest : public ::testing::Test {
 protected:
  DerivSandboxTest() : server_(soup_server_new(nullptr, nullptr)) { sandbox_.emplace(server_, recorder_, scheduler_); }
  ~DerivSandboxTest() override {
    sandbox_.reset();
    g_object_unref(server_);
  }
  DerivSandbox& sandbox() { return *sandbox_; }

  /** Buys a contract on `client` (signed in) and answers the buy's answer. */
  static nlohmann::json buyOne(Client& client, const std::string& symbol = "CRASH500") {
    auto priced = client.call(proposalRequest(symbol));
    return client.call(nlohmann::json{{"buy", priced["proposal"]["id"]}, {"price", 10}});
  }

  VirtualScheduler scheduler_;
  SoupServer* server_;
  standin::Recorder recorder_{std::nullopt};
  std::optional<DerivSandbox> sandbox_;
};

// Wrong types, non-objects, text that is not JSON or not UTF-8, unlisted and missing
// members, on each kind of stream: each is refused with "InputValidationFailed" (naming
// the member where there is one), the connection keeps answering, and what the account
// holds reads the same afterwards.
TEST_F(DerivSandboxTest, BadRequestsAreRefusedAndChangeNothing) {
  Client legacy(sandbox(), Stream::Legacy);
  Client open(sandbox(), Stream::Public);
  Client account(sandbox(), Stream::Otp, "VRTC1000001");
  const nlohmann::json bought = buyOne(account);
  ASSERT_TRUE(intAt(bought["buy"], "contract_id")) << bought.dump();
  const std::string contractId = std::to_string(*intAt(bought["buy"], "contract_id"));
  const nlohmann::json balanceBefore = account.ask(R"({"balance": 1})")["balance"];
  const nlohmann::json portfolioBefore = account.ask(R"({"portfolio": 1})")["portfolio"];

  struct Case {
    Client* client;
    std::string text;
    std::string member;  // named in the message; empty for requests that are not objects
  };
  const std::vector<Case> cases = {
      {&open, R"({"ticks": 1})", "ticks"},
      {&open, R"({"ticks": "BOOM500", "subscribe": "1"})", "subscribe"},
      {&open, R"({"ticks": "BOOM500", "subscribe": 0})", "subscribe"},
      {&open, R"({"ticks": "BOOM500", "req_id": "7"})", "req_id"},
      {&open, R"({"ticks": "BOOM500", "passthrough": "x"})", "passthrough"},
      {&open, R"({"ping": 2})", "ping"},
      {&open, R"({"forget": 5})", "forget"},
      {&open, R"({"contracts_for": null})", "contracts_for"},
      {&open, R"({"ticks_history": "BOOM500", "end": "latest", "style": "candles", "granularity": "60"})",
       "granularity"},
      {&open, R"({"ticks_history": "BOOM500", "end": "latest", "style": "candles", "granularity": 61})", "granularity"},
      {&open, R"({"ticks_history": "BOOM500", "end": "latest", "style": "candles", "count": 2.5})", "count"},
      {&open, R"({"ticks_history": "BOOM500", "style": "candles"})", "end"},
      {&open, R"({"proposal": 1, "contract_type": "MULTUP", "underlying_symbol": "BOOM500", "currency": "USD",
                  "amount": "10", "multiplier": 100})",
       "amount"},
      {&open, R"({"proposal": 1, "contract_type": "MULTUP", "underlying_symbol": "BOOM500", "currency": "USD",
                  "amount": 10, "multiplier": 100, "limit_order": {"take_profit": "5"}})",
       "limit_order"},
      {&open, R"({"proposal": 1, "contract_type": "MULTUP", "underlying_symbol": "BOOM500", "currency": "USD",
                  "amount": 10, "multiplier": 100, "limit_order": {"trailing": 1}})",
       "limit_order"},
      {&open, R"({"proposal": 1, "contract_type": "MULTUP", "underlying_symbol": "BOOM500", "amount": 10})",
       "currency"},
      {&open, R"({"balance": 1, "account": "all"})", "account"},
      {&open, R"({"authorize": "sandbox-demo-token"})", "authorize"},
      {&open, R"([{"ping": 1}])", ""},
      {&open, R"("ping")", ""},
      {&open, "42", ""},
      {&open, "null", ""},
      {&open, R"({"ping": 1)", ""},
      {&open, "{\"ticks\": \"BOOM\xff\xfe\"}", ""},
      {&account, R"({"buy": 7, "price": 10})", "buy"},
      {&account, R"({"buy": "x", "price": "10"})", "price"},
      {&account, R"({"sell": ")" + contractId + R"(", "price": 0})", "sell"},
      {&account, R"({"sell": )" + contractId + "}", "price"},
      {&account, R"({"proposal_open_contract": 1, "contract_id": ")" + contractId + R"("})", "contract_id"},
      {&account, R"({"portfolio": 1, "contract_type": "MULTUP"})", "contract_type"},
      {&account, R"({"balance": 1, "subscribe": true})", "subscribe"},
      {&legacy, R"({"authorize": 7})", "authorize"},
      {&legacy, R"({"authorize": ["sandbox-demo-token"]})", "authorize"},
      {&legacy, R"({"balance": 1, "account": 5})", "account"},
      {&legacy, R"({"proposal_open_contract": 1, "contract_id": "1"})", "contract_id"},
  };
  for (const Case& each : cases) {
    const nlohmann::json reply = each.client->ask(each.text);
    EXPECT_EQ(errorCode(reply), "InputValidationFailed") << each.text << " → " << reply.dump();
    const std::string message = textAt(reply["error"], "message").value_or("");
    if (!each.member.empty()) {
      EXPECT_EQ(message, "Input validation failed: " + each.member) << each.text;
    }
  }

  for (Client* client : {&legacy, &open, &account}) {
    EXPECT_EQ(client->ask(R"({"ping": 1, "req_id": 9})"),
              (nlohmann::json{
                  {"echo_req", {{"ping", 1}, {"req_id", 9}}}, {"msg_type", "ping"}, {"ping", "pong"}, {"req_id", 9}}));
  }
  EXPECT_EQ(account.ask(R"({"balance": 1})")["balance"], balanceBefore);
  EXPECT_EQ(account.ask(R"({"portfolio": 1})")["portfolio"], portfolioBefore);
  EXPECT_EQ(errorCode(legacy.ask(R"({"balance": 1})")), "AuthorizationRequired");  // `authorize: 7` signed nobody in
}

// The same requests with the right types do what they say, so the table above fails for the type alone.
TEST_F(DerivSandboxTest, WellTypedCounterpartsAreServed) {
  Client legacy(sandbox(), Stream::Legacy);
  Client account(sandbox(), Stream::Otp, "VRTC1000001");
  const nlohmann::json bought = buyOne(account);
  const int64_t contractId = intAt(bought["buy"], "contract_id").value_or(0);
  EXPECT_EQ(errorCode(account.call(nlohmann::json{{"proposal_open_contract", 1}, {"contract_id", contractId}})), "");
  EXPECT_EQ(errorCode(account.call(nlohmann::json{{"sell", contractId}, {"price", 0}})), "");
  EXPECT_EQ(account.ask(R"({"ticks": "BOOM500", "subscribe": 1})")["msg_type"], "tick");
  auto signedIn = legacy.ask(R"({"authorize": "sandbox-demo-token", "req_id": 1})");
  EXPECT_EQ(signedIn["authorize"]["loginid"], "VRTC1000001");
  EXPECT_EQ(legacy.ask(R"({"balance": 1, "account": "all"})")["balance"]["loginid"], "VRTC1000001");
}

// A sale ends the contract's open-contract stream with the sold contract, as a stop-out or
// a take profit does: a client watching the stream learns of the sale there.
TEST_F(DerivSandboxTest, ASaleIsTheLastUpdateOnTheContractsStream) {
  Client account(sandbox(), Stream::Otp, "VRTC1000001");
  const int64_t contractId = intAt(buyOne(account)["buy"], "contract_id").value_or(0);
  const nlohmann::json watched =
      account.call({{"proposal_open_contract", 1}, {"contract_id", contractId}, {"subscribe", 1}});
  ASSERT_EQ(errorCode(watched), "") << watched.dump();
  const size_t before = account.frames().size();
  account.call({{"sell", contractId}, {"price", 0}});
  std::vector<int64_t> soldFlags;
  bool answered = false;
  for (size_t i = before; i < account.frames().size(); ++i) {
    const nlohmann::json& frame = account.frames()[i];
    if (textAt(frame, "msg_type") == "sell") answered = errorCode(frame).empty();
    if (const nlohmann::json* record = objectAt(frame, "proposal_open_contract")) {
      soldFlags.push_back(intAt(*record, "is_sold").value_or(-1));
    }
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(soldFlags, std::vector<int64_t>{1});
}

// `proposal` answers on the public stream with the broker's commission, as the real
// API does; buying still needs an account.
TEST_F(DerivSandboxTest, ProposalsArePricedWithoutSignInButNotBought) {
  Client open(sandbox(), Stream::Public);
  const nlohmann::json priced = open.call(proposalRequest("BOOM1000", 200));
  ASSERT_EQ(errorCode(priced), "") << priced.dump();
  EXPECT_EQ(priced["proposal"]["commission"], 0.04);  // 10 × 200 × 0.00002
  EXPECT_TRUE(textAt(priced["proposal"], "id"));
  const nlohmann::json bought = open.call(nlohmann::json{{"buy", priced["proposal"]["id"]}, {"price", 10}});
  EXPECT_EQ(errorCode(bought), "AuthorizationRequired");
}

TEST_F(DerivSandboxTest, MultipliersMustBeOneOfTheSymbolsWholeValues) {
  Client open(sandbox(), Stream::Public);
  struct Case {
    std::string symbol;
    nlohmann::json multiplier;
    bool priced;
  };
  const std::vector<Case> cases = {
      {"BOOM500", 100, true},  {"BOOM500", 100.0, true}, {"BOOM500", 500, true},    {"BOOM500", 100.5, false},
      {"BOOM500", 150, false}, {"BOOM500", 0, false},    {"BOOM500", 1e300, false}, {"BOOM500", 50, false},
      {"BOOM300N", 50, true},  {"BOOM300N", 500, false},
  };
  for (const Case& each : cases) {
    const nlohmann::json reply = open.call(proposalRequest(each.symbol, each.multiplier));
    EXPECT_EQ(errorCode(reply), each.priced ? "" : "ContractBuyValidationError")
        << each.symbol << " × " << each.multiplier.dump() << " → " << reply.dump();
  }
}

// A proposal not bought within a minute cannot be bought and leaves memory; a burst
// keeps at most kMaxProposals, dropping the oldest.
TEST_F(DerivSandboxTest, UnboughtProposalsExpireAndArePurged) {
  Client account(sandbox(), Stream::Otp, "VRTC1000001");
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(*textAt(account.call(proposalRequest())["proposal"], "id"));
  EXPECT_EQ(sandbox().desk().storedProposals(), 50u);
  scheduler_.advance(59'000);
  EXPECT_EQ(errorCode(account.call(nlohmann::json{{"buy", ids[0]}, {"price", 10}})), "");
  scheduler_.advance(2'000);
  EXPECT_EQ(errorCode(account.call(nlohmann::json{{"buy", ids[1]}, {"price", 10}})), "InvalidContractProposal");
  scheduler_.advance(60'000);  // the purge runs once a lifetime
  EXPECT_EQ(sandbox().desk().storedProposals(), 0u);

  const size_t burst = TradingDesk::kMaxProposals + 20;
  ids.clear();
  for (size_t i = 0; i < burst; ++i) ids.push_back(*textAt(account.call(proposalRequest())["proposal"], "id"));
  EXPECT_EQ(sandbox().desk().storedProposals(), TradingDesk::kMaxProposals);
  EXPECT_EQ(errorCode(account.call(nlohmann::json{{"buy", ids.front()}, {"price", 10}})), "InvalidContractProposal");
  EXPECT_EQ(errorCode(account.call(nlohmann::json{{"buy", ids.back()}, {"price", 10}})), "");
}

// The control API reads its bodies with typed readers: a wrong type is a 400 and sets nothing.
TEST_F(DerivSandboxTest, ControlCallsWithWrongTypesAreRefused) {
  Client open(sandbox(), Stream::Public);
  struct Case {
    std::string action;
    nlohmann::json body;
    int status;
  };
  const std::vector<Case> cases = {
      {"fail", {{"call", "ping"}, {"count", "3"}}, 400},
      {"fail", {{"call", 1}}, 400},
      {"delay", {{"call", "ping"}, {"ms", "1000"}}, 400},
      {"stall", {{"on", "yes"}}, 400},
      {"pings", {{"answer", 0}}, 400},
      {"balance", {{"balance", "5"}}, 400},
      {"balance", {{"account", 7}}, 400},
      {"untradable", {{"symbol", "BOOM500"}, {"on", 1}}, 400},
      {"close", {{"contract_id", "250000001"}}, 400},
      {"spike", {{"symbol", "BOOM500"}, {"direction", 1}}, 400},
      {"spike", {{"symbol", "NOPE"}}, 404},
      {"otp", {{"account", "XX1"}}, 404},
      {"fail", nlohmann::json::array(), 400},
      {"nothing-here", nlohmann::json::object(), 404},
  };
  const nlohmann::json balanceBefore = sandbox().control("balance", nlohmann::json::object()).second;
  for (const Case& each : cases) {
    auto [status, body] = sandbox().control(each.action, each.body);
    EXPECT_EQ(status, each.status) << each.action << " " << each.body.dump();
    EXPECT_TRUE(textAt(body, "error")) << body.dump();
  }
  EXPECT_EQ(open.ask(R"({"ping": 1})")["ping"], "pong");  // no failure, stall or silence was set
  EXPECT_EQ(sandbox().control("balance", nlohmann::json::object()).second, balanceBefore);
}

// The same handling behind a real socket and real HTTP, on loopback.
class DerivSandboxSocketTest : public DerivSandboxTest {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    ASSERT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    base_ = "127.0.0.1:" + std::to_string(port_);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    sandbox().setBaseUrl("http://" + base_);
    session_ = soup_session_new();
  }
  void TearDown() override { g_object_unref(session_); }

  // Opens a WebSocket on the public stream by hand, sends `payload` as one text frame
  // exactly as given, and answers the code of the close frame the server sends back
  // (0 when none comes). Blocking: run it off the main loop while the loop serves.
  static int rawTextFrameCloseCode(int port, const std::string& payload) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int code = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string upgrade =
          "GET /trading/v1/options/ws/public HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          "Upgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
      send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
      std::string received;
      char buffer[4096];
      while (received.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        received.append(buffer, static_cast<size_t>(got));
      }
      // A masked text frame (clients must mask), short enough for a one-byte length.
      const unsigned char mask[4] = {1, 2, 3, 4};
      std::string frame = {'\x81', static_cast<char>(0x80 | payload.size()), '\x01', '\x02', '\x03', '\x04'};
      for (size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
      send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
      std::string answer = received.substr(received.find("\r\n\r\n") + 4);
      for (;;) {
        if (answer.size() >= 4 && static_cast<unsigned char>(answer[0]) == 0x88) {
          code = (static_cast<unsigned char>(answer[2]) << 8) | static_cast<unsigned char>(answer[3]);
          break;
        }
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<size_t>(got));
      }
    }
    close(fd);
    return code;
  }

  // One WebSocket to the server; `socket` stays null when the handshake is refused.
  struct Socket {
    SoupWebsocketConnection* socket = nullptr;
    bool done = false;
    int handshakeStatus = 0;
    std::vector<nlohmann::json> frames;
    ~Socket() {
      if (socket != nullptr) g_object_unref(socket);
    }
  };
  void connect(Socket& into, const std::string& url) {
    SoupMessage* message = soup_message_new("GET", url.c_str());
    struct Pending {
      Socket* into;
      SoupMessage* message;
    };
    soup_session_websocket_connect_async(
        session_, message, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          pending->into->socket = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
          pending->into->handshakeStatus = static_cast<int>(soup_message_get_status(pending->message));
          pending->into->done = true;
          g_object_unref(pending->message);
          delete pending;
        },
        new Pending{&into, message});
    ASSERT_TRUE(runUntil([&] { return into.done; }, 5'000));
    if (into.socket == nullptr) return;
    g_signal_connect(into.socket, "message",
                     G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer data) {
                       gsize size = 0;
                       const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                       auto parsed = parseJson(std::string_view(text, size));
                       static_cast<Socket*>(data)->frames.push_back(parsed ? *parsed : nlohmann::json());
                     }),
                     &into);
  }
  nlohmann::json askSocket(Socket& socket, const std::string& text) {
    const size_t before = socket.frames.size();
    soup_websocket_connection_send_text(socket.socket, text.c_str());
    if (!runUntil([&] { return socket.frames.size() > before; }, 5'000)) return nullptr;
    return socket.frames[before];
  }
  std::string otpUrl() { return *textAt(sandbox().control("otp", nlohmann::json::object()).second, "url"); }
  std::pair<int, nlohmann::json> post(const std::string& path, const std::string& body,
                                      const char* contentType = "application/json", const char* host = nullptr) {
    SoupMessage* message = soup_message_new("POST", ("http://" + base_ + path).c_str());
    GBytes* payload = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(message, contentType, payload);
    g_bytes_unref(payload);
    if (host != nullptr) soup_message_headers_replace(soup_message_get_request_headers(message), "Host", host);
    GBytes* answer = nullptr;
    bool done = false;
    struct Pending {
      GBytes** answer;
      bool* done;
    };
    soup_session_send_and_read_async(
        session_, message, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          *pending->answer = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
          *pending->done = true;
          delete pending;
        },
        new Pending{&answer, &done});
    EXPECT_TRUE(runUntil([&] { return done; }, 5'000));
    const int status = static_cast<int>(soup_message_get_status(message));
    g_object_unref(message);
    nlohmann::json parsed;
    if (answer != nullptr) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
      parsed = parseJson(std::string_view(data, size)).value_or(nlohmann::json());
      g_bytes_unref(answer);
    }
    return {status, parsed};
  }

  int port_ = 0;
  std::string base_;
  SoupSession* session_ = nullptr;
};

// An OTP address opens one signed-in stream, once, and only within 120 s of being minted.
TEST_F(DerivSandboxSocketTest, OtpAddressesAreSingleUseAndExpireAfter120Seconds) {
  const std::string url = otpUrl();
  Socket first;
  connect(first, url);
  ASSERT_NE(first.socket, nullptr);
  EXPECT_EQ(askSocket(first, R"({"balance": 1})")["balance"]["loginid"], "VRTC1000001");

  Socket again;
  connect(again, url);
  EXPECT_EQ(again.socket, nullptr);
  EXPECT_EQ(again.handshakeStatus, static_cast<int>(SOUP_STATUS_UNAUTHORIZED));

  const std::string nearlyOld = otpUrl();
  const std::string old = otpUrl();
  scheduler_.advance(DerivSandbox::kOtpLifetimeMs);
  Socket inTime;
  connect(inTime, nearlyOld);
  EXPECT_NE(inTime.socket, nullptr);
  scheduler_.advance(1);
  Socket late;
  connect(late, old);
  EXPECT_EQ(late.socket, nullptr);
  EXPECT_EQ(late.handshakeStatus, static_cast<int>(SOUP_STATUS_UNAUTHORIZED));
}

// Frames the WebSocket rules refuse close only their own socket, with the rule's code;
// the server keeps answering everyone else.
TEST_F(DerivSandboxSocketTest, InvalidUtf8AndOversizedFramesCloseOnlyTheirSocket) {
  Socket bystander;
  connect(bystander, "ws://" + base_ + "/trading/v1/options/ws/public");
  ASSERT_NE(bystander.socket, nullptr);

  // libsoup's client will not send text that is not UTF-8, so this one goes out by hand.
  int badDataCode = -1;
  std::thread offender([&] { badDataCode = rawTextFrameCloseCode(port_, "{\"ping\": \"\xff\xfe\"}"); });
  runUntil([&] { return badDataCode != -1; }, 10'000);
  offender.join();
  EXPECT_EQ(badDataCode, SOUP_WEBSOCKET_CLOSE_BAD_DATA);
  EXPECT_EQ(askSocket(bystander, R"({"ping": 1})")["ping"], "pong");

  // An oversized frame: libsoup ends the socket while the client is still sending, so
  // its close frame (1009) may not reach the client; the socket ends all the same.
  Socket oversized;
  connect(oversized, "ws://" + base_ + "/trading/v1/options/ws/public");
  ASSERT_NE(oversized.socket, nullptr);
  const std::string frame =
      R"({"ping": 1, "passthrough": {"x": ")" + std::string(DerivSandbox::kMaxFrameBytes, 'a') + R"("}})";
  soup_websocket_connection_send_text(oversized.socket, frame.c_str());
  ASSERT_TRUE(runUntil(
      [&] { return soup_websocket_connection_get_state(oversized.socket) == SOUP_WEBSOCKET_STATE_CLOSED; }, 5'000));
  EXPECT_TRUE(oversized.frames.empty());
  EXPECT_EQ(askSocket(bystander, R"({"ping": 1})")["ping"], "pong");
  EXPECT_TRUE(
      runUntil([&] { return sandbox().control("connections", nlohmann::json::object()).second["count"] == 1; }, 5'000));
}

// Bodies that are not JSON objects, or carry wrong types, get a 400 over HTTP too, and
// a path that is not UTF-8 is answered with valid JSON.
TEST_F(DerivSandboxSocketTest, ControlRequestsOverHttpAreCheckedBeforeUse) {
  EXPECT_EQ(post("/_control/fail", "not json").first, 400);
  EXPECT_EQ(post("/_control/fail", "[1]").first, 400);
  EXPECT_EQ(post("/_control/fail", "{\"call\": \"ping\", \"count\": \"3\"}").first, 400);
  EXPECT_EQ(post("/_control/fail", "{\"call\": \"\xff\"}").first, 400);
  // A web page in the user's browser can send neither of these.
  EXPECT_EQ(post("/_control/drop-sockets", "{}", "text/plain").first, 415);
  EXPECT_EQ(post("/_control/drop-sockets", "{}", "application/json", "attacker.example:80").first, 403);
  auto [status, body] = post("/_control/%FF%FE", "{}");
  EXPECT_EQ(status, 404);
  EXPECT_TRUE(textAt(body, "error"));
  Socket socket;
  connect(socket, "ws://" + base_ + "/trading/v1/options/ws/public");
  ASSERT_NE(socket.socket, nullptr);
  EXPECT_EQ(askSocket(socket, R"({"ping": 1})")["ping"], "pong");
}

// The market clock runs `factor` times as fast from the moment it is set: a tick every
// 1000/factor ms, one second of candle time per tick, never backwards; and the
// connections list shows each connection's live subscriptions.
TEST_F(DerivSandboxTest, TimeScaleSpeedsTheMarketAndConnectionsListTheirSubscriptions) {
  Client open(sandbox(), Stream::Public);
  auto history = open.call(
      {{"ticks_history", "BOOM500"}, {"style", "candles"}, {"granularity", 60}, {"end", "latest"}, {"subscribe", 1}});
  ASSERT_TRUE(arrayAt(history, "candles") != nullptr) << history.dump();
  open.call({{"ticks", "CRASH500"}, {"subscribe", 1}});
  auto listed = sandbox().control("connections", nlohmann::json::object()).second;
  ASSERT_EQ(listed["connections"].size(), 1u);
  EXPECT_EQ(listed["connections"][0]["stream"], "public");
  EXPECT_EQ(listed["connections"][0]["subscriptions"], nlohmann::json({"candles:BOOM500:60", "ticks:CRASH500"}));

  for (const nlohmann::json& bad : {nlohmann::json{{"factor", 0}}, nlohmann::json{{"factor", -2}},
                                    nlohmann::json{{"factor", "10"}}, nlohmann::json::object()}) {
    EXPECT_EQ(sandbox().control("time-scale", bad).first, 400) << bad;
  }
  auto ohlcTimes = [&] {
    std::vector<int64_t> out;
    for (const auto& frame : open.frames()) {
      if (const nlohmann::json* ohlc = objectAt(frame, "ohlc")) out.push_back(intAt(*ohlc, "epoch").value_or(-1));
    }
    return out;
  };
  scheduler_.advance(3'000);
  const size_t atNormalSpeed = ohlcTimes().size();
  EXPECT_EQ(atNormalSpeed, 3u);
  auto scaled = sandbox().control("time-scale", {{"factor", 20}});
  ASSERT_EQ(scaled.first, 200);
  const int64_t marketBefore = scaled.second["marketNow"];
  scheduler_.advance(1'000);  // a real second now holds 20 ticks
  std::vector<int64_t> times = ohlcTimes();
  ASSERT_GE(times.size(), atNormalSpeed + 19);
  for (size_t i = atNormalSpeed + 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 1) << i;
  EXPECT_GE(times.back() * 1000, marketBefore + 19'000);

  // Slowing down again never moves the clock backwards.
  ASSERT_EQ(sandbox().control("time-scale", {{"factor", 0.5}}).first, 200);
  scheduler_.advance(2'000);
  EXPECT_GE(ohlcTimes().back(), times.back());
  EXPECT_EQ(ohlcTimes().size(), times.size() + 1);

  open.close();
  EXPECT_EQ(sandbox().control("connections", nlohmann::json::object()).second["connections"], nlohmann::json::array());
}

}  // namespace
}  // namespace quillon
