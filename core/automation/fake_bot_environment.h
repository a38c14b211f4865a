// FakeBotEnvironment: the bot runner's world in memory for its tests. A virtual
// clock, one FakeExecutionEngine for both kinds of bot, a connection status the test
// sets, scripted lots sizing answers, tick and candle streams the test drives, a
// session list, and a record of bot events, lookups, sounds and settlements. Test
// code only; main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/automation/bot_environment.h"
#include "core/trading/fake_execution_engine.h"
#include "core/util/listener_list.h"

namespace quillon {

class FakeBotEnvironment final : public BotEnvironment {
 public:
  VirtualScheduler clock;
  FakeExecutionEngine engineFake;
  std::string status = "connected";
  Result<std::vector<double>> multiplierAnswer = std::vector<double>{300, 100, 200};
  Result<std::optional<double>> priceAnswer = std::optional<double>(5000.0);
  bool holdSizing = false;  // sizing answers never come (the 10 s race decides)
  std::map<std::string, double> latest;
  std::vector<std::string> events;  // bot events posted
  std::vector<std::string> sounds;
  std::vector<SessionRecord> recorded;
  nlohmann::json sessions = nlohmann::json::array();
  std::vector<std::vector<nlohmann::json>> settlements;
  bool settleFails = false;
  std::vector<std::string> lookups;  // "symbol direction epoch"
  Result<nlohmann::json> lookupAnswer = nlohmann::json::object();
  std::optional<TaskSource<nlohmann::json>> heldLookup;  // set: the next lookup waits for it
  std::map<std::string, ListenerList<double, int64_t, int64_t>> ticks;
  std::map<std::string, ListenerList<const nlohmann::json&>> candles;  // by "code/granularity"
  std::vector<bool> simulatedAsks;                                     // market asks: simulated or not

  Scheduler& scheduler() override { return clock; }
  ExecutionEngine& engine(bool) override { return engineFake; }
  Task<nlohmann::json> settleSimulated(const std::string&, const std::vector<nlohmann::json>& ids) override {
    settlements.push_back(ids);
    if (settleFails) return readyTask<nlohmann::json>(Error::make("Network", "down"));
    return readyTask(nlohmann::json::object());
  }

  Unsubscribe onConnectionStatus(std::function<void(const std::string&)> listener) override {
    listener(status);
    return statusListeners_.add(std::move(listener));
  }
  void setStatus(const std::string& next) {
    status = next;
    statusListeners_.notify(next);
  }
  size_t statusListeners() const { return statusListeners_.size(); }

  Task<std::vector<double>> multipliers(const std::string&) override {
    if (holdSizing) return heldMultipliers.emplace_back().task();
    return readyTask(multiplierAnswer);
  }
  Task<std::optional<double>> sizingPrice(const std::string&, bool simulated) override {
    simulatedAsks.push_back(simulated);
    if (holdSizing) return heldPrices.emplace_back().task();
    return readyTask(priceAnswer);
  }
  // Held answers stay pending (as a broker that never answers keeps its request).
  std::vector<TaskSource<std::vector<double>>> heldMultipliers;
  std::vector<TaskSource<std::optional<double>>> heldPrices;

  Unsubscribe subscribeTicks(const std::string& code, bool simulated, TickListener listener) override {
    simulatedAsks.push_back(simulated);
    return ticks[code].add(std::move(listener));
  }
  void tick(const std::string& code, double price) { ticks[code].notify(price, clock.now(), 0); }
  Unsubscribe subscribeCandles(const std::string& code, int granularity, bool simulated,
                               CandleListener listener) override {
    simulatedAsks.push_back(simulated);
    return candles[code + "/" + std::to_string(granularity)].add(listener.onCandle);
  }
  void candle(const std::string& key, const nlohmann::json& message) { candles[key].notify(message); }
  std::optional<double> latestPrice(const std::string& code, bool) override {
    auto found = latest.find(code);
    return found == latest.end() ? std::nullopt : std::optional<double>(found->second);
  }

  void recordSession(const SessionRecord& session) override {
    recorded.push_back(session);
    sessionsChanged_.notify();
  }
  nlohmann::json todaysSessions() override { return sessions; }
  Unsubscribe onSessionsChanged(std::function<void()> listener) override {
    return sessionsChanged_.add(std::move(listener));
  }
  void announceSessions() { sessionsChanged_.notify(); }

  Task<nlohmann::json> botEvent(const std::string& text) override {
    events.push_back(text);
    return readyTask(nlohmann::json::object());
  }
  Task<nlohmann::json> signalLookup(const std::string& symbol, const std::string& direction,
                                    int64_t triggerEpoch) override {
    lookups.push_back(symbol + " " + direction + " " + std::to_string(triggerEpoch));
    if (heldLookup) return heldLookup->task();
    return readyTask(lookupAnswer);
  }
  void playSound(const std::string& sound) override { sounds.push_back(sound); }

 private:
  ListenerList<const std::string&> statusListeners_;
  ListenerList<> sessionsChanged_;
};

}  // namespace quillon
