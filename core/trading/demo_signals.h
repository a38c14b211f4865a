// DemoSignals runs the demo signals of "demo" service users: it asks the service for
// a spike trigger at once and every 10 s, makes a trigger not used here the current
// signal, arms it when the trade list holds a live trade on its symbol in its
// direction ("Buy" for "up", "Sell" for "down"), and 8 to 15 s after arming makes the
// simulator's next tick of the symbol a spike, marks the trigger used and reports it
// consumed. While a signal is current the sessions do not close for their loss limit.
//
// Owned by ManualSessions; main loop only. Its timers and the service answers that
// arrive after it is gone touch nothing.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "core/async/scheduler.h"
#include "core/market/random_source.h"
#include "core/service/service_client.h"
#include "core/util/weak_ref.h"

namespace quillon {

/** The label a symbol code is shown by: BOOM500 "Boom 500", …; other codes as they are. */
std::string signalSymbolLabel(const std::string& code);

class DemoSignals {
 public:
  static constexpr int64_t kPollMs = 10'000;
  static constexpr int64_t kArmBaseMs = 8'000;
  static constexpr int64_t kArmSpreadMs = 7'000;

  struct Hooks {
    /** Whether the trade list holds a live trade on `symbol` with `side`. */
    std::function<bool(const std::string& symbol, const std::string& side)> holdsLiveTrade;
    /** The simulator's next tick of `symbol` is a spike ("up" or "down"). */
    std::function<void(const std::string& symbol, const std::string& direction)> forceSpike;
    /** The signal or its flags changed. */
    std::function<void()> changed;
  };

  DemoSignals(Scheduler& scheduler, RandomSource& random, ServiceClient& service, Hooks hooks);
  DemoSignals(const DemoSignals&) = delete;
  DemoSignals& operator=(const DemoSignals&) = delete;

  /** Polls at once, then every 10 s. */
  void start();
  /** The trade list changed: a current signal may arm. */
  void tradesChanged();

  /** A signal has arrived and its spike has not been made yet. */
  bool current() const { return signal_.has_value(); }
  bool armed() const { return armed_; }
  /** The card: `{symbol, label, direction, side, armed, title, text}`, or null without a signal. */
  nlohmann::json card() const;

 private:
  struct Signal {
    nlohmann::json id;
    std::string symbol;
    std::string direction;
  };
  static Task<Unit> poll(WeakRef<DemoSignals> self);
  void offer(const nlohmann::json& trigger);
  void fire();

  Scheduler& scheduler_;
  RandomSource& random_;
  ServiceClient& service_;
  Hooks hooks_;
  std::optional<Signal> signal_;
  bool armed_ = false;
  std::set<std::string> used_;
  Timer armTimer_;
  Timer pollTimer_;
  WeakFactory<DemoSignals> weak_{this};  // last: invalidated first
};

}  // namespace quillon
