// DerivSandbox stands in for the Deriv WebSocket API on loopback: the legacy
// endpoint "/websockets/v3" (with `authorize`), the public options stream
// "/trading/v1/options/ws/public", and single-use OTP streams that expire after
// 120 s at "/trading/v1/options/ws/private?otp=…", each bound to an account. It
// serves `ping`, `forget`, `authorize` (legacy only), `ticks` and `ticks_history`
// (candles, then an `ohlc` stream) from the synthetic market of the six indices,
// one tick a second shared by every connection, and the account calls of its
// TradingDesk (which need a signed-in stream). The options streams refuse members their request schemas
// do not list, with "InputValidationFailed".
//
// The control API under "/_control/" (loopback only) lets tests drop every socket,
// delay or stall answers, fail the next N requests of a call, silence pings and
// mint OTP URLs. Everything runs on the GLib main loop.
#pragma once

#include <libsoup/soup.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/async/scheduler.h"
#include "core/market/random_source.h"
#include "core/market/synthetic_market.h"
#include "sandbox/common/standin.h"
#include "sandbox/deriv/trading_desk.h"

namespace quillon {

class DerivSandbox {
 public:
  DerivSandbox(SoupServer* server, standin::Recorder& recorder);
  DerivSandbox(const DerivSandbox&) = delete;
  DerivSandbox& operator=(const DerivSandbox&) = delete;
  ~DerivSandbox();

  /** Where OTP URLs point; set once the server listens. */
  void setBaseUrl(const std::string& httpBase) { baseUrl_ = httpBase; }

 private:
  struct Connection;
  struct Failure {
    int count;
    std::string code;
    std::string message;
  };

  static void onWebSocket(SoupServer*, SoupServerMessage* message, const char* path, SoupWebsocketConnection* socket,
                          gpointer self);
  static void onOtpEarly(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer self);
  static void onControl(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer self);

  void handle(Connection& connection, const nlohmann::json& request);
  void answer(Connection& connection, const std::string& call, nlohmann::json reply);
  void sendNow(Connection& connection, const nlohmann::json& message);
  void subscribeTicks(Connection& connection, const nlohmann::json& request);
  void subscribeCandles(Connection& connection, const nlohmann::json& request);
  void watchContract(Connection& connection, const nlohmann::json& request, nlohmann::json first);
  nlohmann::json control(const std::string& action, const nlohmann::json& body);
  void closeConnection(Connection* connection);

  SoupServer* server_;
  standin::Recorder& recorder_;
  GLibScheduler scheduler_;
  SeededRandom random_;
  SyntheticMarket market_;
  TradingDesk desk_;
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
  std::map<std::string, Failure> failures_;  // call → failure to answer with, N times
  std::map<std::string, int> delays_;        // call → milliseconds before answering
  bool stalled_ = false;
  bool answerPings_ = true;
  struct OtpToken {
    int64_t expiresAt;
    std::string loginid;
  };
  std::map<std::string, OtpToken> otpTokens_;  // removed when used
  std::string baseUrl_;
  uint64_t nextSubscription_ = 1;
};

}  // namespace quillon
