// BalanceStream keeps a connected login's balances flowing: it subscribes to the
// broker's balance stream once, reads every message in either of its forms, and a
// watchdog repairs a stream that has gone silent.
//
// The request depends on where the client is connected. An OTP stream serves one
// account and its balance request takes no `account` member (the schema forbids
// unlisted members), so it is `{balance: 1}` and its messages name one login
// (`loginid`). The legacy endpoint takes `{balance: 1, account: "all"}` and answers
// with a map of every account (`accounts`) as well as per-login messages. Balances
// arrive as numbers or as decimal text.
//
// The subscription lasts through reconnections and account switches (the broker
// client carries it over) until stop(). Every 15 s, while it runs and the broker
// client is "connected", a stream older than 60 s is logged, reported as the
// telemetry event "balance_stream_stale" and refreshed with one explicit request,
// whose answer counts as a stream message; a subscription that failed or that the
// broker refused to carry over is asked for again at the same time.
//
// Owned by the broker session, next to the DerivWS it subscribes through; main loop
// only. The update listener is called synchronously from message handling.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/broker/deriv_ws.h"
#include "core/util/weak_ref.h"

namespace quillon {

struct BalanceEntry {
  double balance = 0;
  std::string currency;
  bool isVirtual = false;

  bool operator==(const BalanceEntry&) const = default;
};

/** Balances of every account of a login, by login id. */
using Balances = std::map<std::string, BalanceEntry>;

/** What one balance message says. */
struct BalanceUpdate {
  /** The `accounts` form: whole entries that replace those of the listed logins. */
  Balances accounts;
  /** The `loginid` form: one login's balance, and its currency when given; its other fields stay. */
  std::optional<std::string> loginid;
  double balance = 0;
  std::optional<std::string> currency;
};

/**
 * Reads a broker message carrying `balance`; nothing for any other message (errors
 * included). `fallbackLogin` names the login of an answer that names none. Entries
 * whose balance is not a number or decimal text are left out.
 */
std::optional<BalanceUpdate> readBalanceMessage(const nlohmann::json& message,
                                                const std::optional<std::string>& fallbackLogin = std::nullopt);
/** Applies an update to `balances`; answers whether anything changed. A new login is not virtual. */
bool applyBalanceUpdate(Balances& balances, const BalanceUpdate& update);

/** Where the broker client is connected, which decides the balance request. */
enum class BalanceStreamKind { kOtp, kLegacy };

class BalanceStream {
 public:
  static constexpr int64_t kWatchdogMs = 15'000;
  static constexpr int64_t kStaleMs = 60'000;

  using UpdateListener = std::function<void(const BalanceUpdate& update)>;
  using TelemetrySink = std::function<void(const std::string& event, const nlohmann::json& details)>;
  using LogSink = std::function<void(const std::string& line)>;

  struct Hooks {
    UpdateListener onUpdate;
    TelemetrySink telemetry;  // failures are the sink's; may be empty
    LogSink log;              // empty: the program's warning log
  };

  BalanceStream(Scheduler& scheduler, DerivWS& broker, Hooks hooks);
  BalanceStream(const BalanceStream&) = delete;
  BalanceStream& operator=(const BalanceStream&) = delete;
  ~BalanceStream();

  /** `{balance: 1}` on an OTP stream, `{balance: 1, account: "all"}` on the legacy endpoint. */
  static Request request(BalanceStreamKind kind);

  /**
   * Subscribes (unless running) and starts the watchdog. `accountCount` is only for
   * the log line "[Quillon] balance stream active: N accounts".
   */
  void start(BalanceStreamKind kind, size_t accountCount);
  /** Ends the subscription and the watchdog and forgets the time of the last update. */
  void stop();
  bool running() const { return running_; }

  /**
   * Asks the broker for the current account's balance once. The answer is reported
   * under the login it names (else `loginid`); failures are ignored.
   */
  void refreshBalance(const std::string& loginid);

  /** When the last balance message arrived (or the stream started); nothing while stopped. */
  std::optional<int64_t> lastUpdateAt() const;

 private:
  void subscribe();
  void onSubscribed(uint64_t generation, const Result<Unsubscribe>& result);
  void onMessage(const nlohmann::json& message, const std::optional<std::string>& fallbackLogin);
  void watchdog();
  void sendOnce();
  void log(const std::string& line) const;

  Scheduler& scheduler_;
  DerivWS& broker_;
  Hooks hooks_;
  BalanceStreamKind kind_ = BalanceStreamKind::kOtp;
  bool running_ = false;
  bool subscribing_ = false;
  uint64_t generation_ = 0;  // advanced by start and stop; late subscription answers of older runs are ended
  size_t accountCount_ = 0;
  std::optional<Unsubscribe> handle_;
  int64_t lastUpdate_ = 0;
  Timer watchdog_;
  WeakFactory<BalanceStream> weak_{this};
};

}  // namespace quillon
