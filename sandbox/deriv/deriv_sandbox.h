// DerivSandbox stands in for the Deriv API on loopback. WebSocket: the legacy
// endpoint "/websockets/v3" (with `authorize`), the public options stream
// "/trading/v1/options/ws/public", and single-use OTP streams that expire after
// 120 s at "/trading/v1/options/ws/demo?otp=…" or ".../ws/real?otp=…", each bound to
// an account of that kind. It serves `ping`, `forget`, `authorize` (legacy only),
// `ticks` and `ticks_history` (candles, then an `ohlc` stream) from the synthetic
// market of the six indices, one tick a second shared by every connection, and the
// calls of its TradingDesk (`proposal` and `contracts_for` for anyone, the account
// calls once signed in). `balance` with `subscribe: 1` answers with a subscription
// id and then sends a message whenever that account's balance changes (one such
// stream per connection; a second is "AlreadySubscribed"), until `forget` or close.
//
// HTTP (rest_routes.cpp): OAuth 2.0 with PKCE ("/oauth2/auth" with its consent page,
// "/oauth2/token"; OAuthServer) for the test logins trader@, demo@ and
// empty@deriv.local, and the REST API "GET /trading/v1/options/accounts" and
// "POST /trading/v1/options/accounts/{id}/otp" for a bearer token of the client
// named by `Deriv-App-ID`.
//
// Every request is checked against its call's schema before it is dispatched
// (request_schema.h): a wrong type, a non-object, text that is not UTF-8 or JSON,
// or, on the options streams, a member the schema does not list, is answered with
// "InputValidationFailed" and changes nothing. libsoup closes a socket whose text
// frame is not UTF-8 (1007) or larger than 1 MiB. No request ends the process: the
// socket and HTTP handlers are guarded, and every answer is written with `dumpJson`.
//
// The control API under "/_control/" (loopback only, deriv_control.cpp) lets tests
// drop every socket, delay, stall or fail WebSocket calls and HTTP routes (FaultPlan),
// silence pings, mint OTP URLs, register OAuth clients and drive the authorisation
// server, move the stand-in's clock (which token, code and OTP lifetimes follow),
// silence an account's balance streams, expire every OTP address minted so far, and
// go offline (sockets dropped, upgrades refused, HTTP connections closed unanswered),
// run the market's clock faster ("time-scale", MarketClock) and list each connection's
// live subscriptions ("connections").
// Local connections (no socket) let tests, benchmarks and the fuzzer drive the same
// message handling in-process.
//
// Everything runs on the main loop; time comes from the Scheduler it is given, which
// outlives it (a VirtualScheduler in tests), plus the control API's clock offset.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/scheduler.h"
#include "core/market/random_source.h"
#include "core/market/synthetic_market.h"
#include "sandbox/common/standin.h"
#include "sandbox/deriv/fault_plan.h"
#include "sandbox/deriv/market_clock.h"
#include "sandbox/deriv/oauth_server.h"
#include "sandbox/deriv/sandbox_data.h"
#include "sandbox/deriv/scripted_candles.h"
#include "sandbox/deriv/trading_desk.h"

namespace quillon {

class DerivSandbox {
 public:
  enum class Stream { Legacy, Public, Otp };
  using ConnectionId = uint64_t;
  static constexpr int64_t kOtpLifetimeMs = 120'000;
  static constexpr size_t kMaxFrameBytes = 1024 * 1024;

  DerivSandbox(SoupServer* server, standin::Recorder& recorder, Scheduler& scheduler);
  DerivSandbox(const DerivSandbox&) = delete;
  DerivSandbox& operator=(const DerivSandbox&) = delete;
  ~DerivSandbox();

  /**
   * Keeps the logins' OAuth state, the balances and the contracts in `dir` (SQLite, see
   * sandbox_data.h): takes back what an earlier run saved, then saves every second when
   * something changed, and once more when the stand-in ends. Call once, before serving.
   */
  Status keepDataIn(const std::string& dir);
  /** Saves now when kept data changed since the last save (deriv_sandbox_data.cpp). */
  Status saveData();

  /** Where OTP URLs point; set once the server listens. */
  void setBaseUrl(const std::string& httpBase) { baseUrl_ = httpBase; }

  /**
   * A connection without a socket, on `stream`, signed in to `loginid` if given (as an
   * OTP stream is). Every frame the server would send it goes to `sink`, synchronously.
   */
  ConnectionId openLocal(Stream stream, std::optional<std::string> loginid,
                         std::function<void(const std::string& frame)> sink);
  /** Handles one text frame from a connection, as its socket's message handler does; ignored once it is gone. */
  void receiveText(ConnectionId id, std::string_view text);
  /** Ends a connection as if its socket closed (its subscriptions end). */
  void closeConnection(ConnectionId id);

  /** One control-API action (the path after "/_control/") with its JSON body: the HTTP status and the answer. */
  std::pair<int, nlohmann::json> control(const std::string& action, const nlohmann::json& body);

  const TradingDesk& desk() const { return desk_; }
  OAuthServer& oauth() { return oauth_; }
  /** The stand-in's clock: the scheduler's time plus what the control API has added. */
  int64_t now() const { return scheduler_.now() + clockOffsetMs_; }

 private:
  struct Connection;
  struct OtpToken {
    int64_t expiresAt;
    std::string loginid;
    bool demo;
  };
  /** One HTTP answer before it is written. */
  struct HttpAnswer {
    int status = 200;
    std::string type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    nlohmann::json recorded;  // what the record shows of it (secrets left out)
  };
  /** An HTTP answer held back by a `delay`; the message stays paused until it goes out. */
  struct HeldAnswer {
    SoupServerMessage* message = nullptr;
    gulong finishedHandler = 0;
    bool gone = false;  // the client hung up meanwhile
    HttpAnswer answer;
    Timer timer;
  };

  static void onWebSocket(SoupServer*, SoupServerMessage* message, const char* path, SoupWebsocketConnection* socket,
                          gpointer self);
  static void onOtpEarly(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer self);
  static void onUpgradeEarly(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self);
  static void onHttp(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer self);
  static void onControl(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer self);

  Connection& addConnection(Stream stream, std::optional<std::string> loginid);
  void handle(Connection& connection, const nlohmann::json& request);
  void answer(Connection& connection, const std::string& call, nlohmann::json reply);
  void sendNow(Connection& connection, const nlohmann::json& message);
  void subscribeTicks(Connection& connection, const nlohmann::json& request);
  void subscribeCandles(Connection& connection, const nlohmann::json& request);
  void watchContract(Connection& connection, const nlohmann::json& request, nlohmann::json first);
  void subscribeBalance(Connection& connection, const nlohmann::json& request);
  std::string newSubscriptionId(const std::string& salt);
  /** Closes every socket (its close handling follows) and ends every local connection; answers how many. */
  size_t dropConnections();
  /** Every connection with its stream and the keys of its live subscriptions ("candles:BOOM500:60"). */
  nlohmann::json connectionList() const;
  std::pair<int, nlohmann::json> controlAccount(const std::string& action, const nlohmann::json& body);
  /** A fresh single-use OTP stream address for an account of the desk, or nothing when no randomness. */
  std::optional<std::string> mintOtpUrl(const TradingDesk::Account& account);

  // rest_routes.cpp
  HttpAnswer routeHttp(SoupServerMessage* message, const std::string& method, const std::string& path);
  HttpAnswer restAccounts(const std::string& login, const std::string& path);
  HttpAnswer restOtp(const std::string& login, const std::string& accountSegment, const std::string& path);
  HttpAnswer injectedFailure(const std::string& path, const std::string& method, const FaultPlan::Failure& failure);
  void writeAnswer(SoupServerMessage* message, const HttpAnswer& answer);
  void holdAnswer(SoupServerMessage* message, HttpAnswer answer, int64_t delayMs);
  void releaseHeld(uint64_t id, bool answer);

  SoupServer* server_;
  standin::Recorder& recorder_;
  Scheduler& scheduler_;
  SeededRandom random_;
  MarketClock marketClock_{scheduler_};  // before the market it drives
  SyntheticMarket market_;
  ScriptedCandles scripted_;  // candle streams a test scripts instead of the market
  TradingDesk desk_;
  std::map<ConnectionId, std::unique_ptr<Connection>> connections_;
  OAuthServer oauth_;
  FaultPlan faults_;                                      // WebSocket calls and HTTP paths
  std::map<uint64_t, std::unique_ptr<HeldAnswer>> held_;  // delayed HTTP answers
  uint64_t nextHeld_ = 1;
  int64_t clockOffsetMs_ = 0;
  bool stalled_ = false;
  bool offline_ = false;                  // sockets refused, HTTP connections closed unanswered
  std::set<std::string> silentBalances_;  // accounts whose balance streams send nothing
  bool answerPings_ = true;
  std::map<std::string, OtpToken> otpTokens_;  // removed when used
  std::string baseUrl_;
  ConnectionId nextConnection_ = 1;
  uint64_t nextSubscription_ = 1;
  std::unique_ptr<SandboxData> data_;  // with --data only
  std::string lastSaved_;              // what the last save wrote, to skip unchanged saves
  Timer saveTimer_;
};

}  // namespace quillon
