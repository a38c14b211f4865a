// ClientBotEnvironment is the bot runner's world in the running client: the shared
// live engine or the simulated engine, the broker client's status and one-off
// requests, the price feed (or the synthetic market for a simulated bot), the trade
// records, the service's bot event feed and signal lookup, and the page's trade
// sounds. A simulated settlement's answer sets both simulated balances.
//
// Owned by ClientCore, after everything it refers to; main thread only.
#pragma once

#include <functional>
#include <string>

#include "core/automation/bot_environment.h"
#include "core/broker/broker_session.h"
#include "core/broker/deriv_ws.h"
#include "core/market/price_feed.h"
#include "core/market/synthetic_market.h"
#include "core/service/service_client.h"
#include "core/trading/live_engine.h"
#include "core/trading/sim_engine.h"
#include "core/trading/trade_records.h"

namespace quillon {

class ClientBotEnvironment final : public BotEnvironment {
 public:
  struct Deps {
    Scheduler& scheduler;
    LiveEngine& live;
    SimEngine& sim;
    DerivWS& broker;
    PriceFeed& prices;
    SyntheticMarket& market;
    TradeRecords& records;
    ServiceClient& service;
    BrokerSession& session;
    std::function<void(const std::string& sound)> playSound;
  };
  explicit ClientBotEnvironment(Deps deps) : deps_(std::move(deps)) {}

  Scheduler& scheduler() override { return deps_.scheduler; }
  ExecutionEngine& engine(bool simulated) override;
  Task<nlohmann::json> settleSimulated(const std::string& wallet, const std::vector<nlohmann::json>& ids) override;
  Unsubscribe onConnectionStatus(std::function<void(const std::string&)> listener) override;
  Task<std::vector<double>> multipliers(const std::string& symbolCode) override;
  Task<std::optional<double>> sizingPrice(const std::string& symbolCode, bool simulated) override;
  Unsubscribe subscribeTicks(const std::string& symbolCode, bool simulated, TickListener listener) override;
  Unsubscribe subscribeCandles(const std::string& symbolCode, int granularity, bool simulated,
                               CandleListener listener) override;
  std::optional<double> latestPrice(const std::string& symbolCode, bool simulated) override;
  void recordSession(const SessionRecord& session) override { deps_.records.recordSession(session); }
  nlohmann::json todaysSessions() override { return deps_.records.todaysSessions(); }
  Unsubscribe onSessionsChanged(std::function<void()> listener) override;
  Task<nlohmann::json> botEvent(const std::string& text) override { return deps_.service.botEvent(text); }
  Task<nlohmann::json> signalLookup(const std::string& symbol, const std::string& direction,
                                    int64_t triggerEpoch) override {
    return deps_.service.vedodEzoSignalLookup(symbol, direction, triggerEpoch);
  }
  void playSound(const std::string& sound) override {
    if (deps_.playSound) deps_.playSound(sound);
  }

 private:
  Deps deps_;
};

}  // namespace quillon
