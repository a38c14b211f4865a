/*
 * Adapts the bot runner's needs onto the client's shared parts. Each call with a simulated flag
 * picks the simulated engine or synthetic market when it is true, and the live engine, broker or
 * price feed otherwise. Simulated settlement passes the engine's answer on unchanged, after
 * copying any real and demo balances it carries into the broker session. sizingPrice answers a
 * live bot with a one-off ticks request. It answers a simulated bot with the synthetic market's
 * latest price, or with its next tick when there is none yet.
 */
#include "core/app/client_bot_environment.h"

#include <memory>

#include "core/async/combinators.h"
#include "core/util/json_read.h"
#include "core/util/numbers.h"

namespace quillon {

ExecutionEngine& ClientBotEnvironment::engine(bool simulated) {
  if (simulated) return deps_.sim;
  return deps_.live;
}

Task<nlohmann::json> ClientBotEnvironment::settleSimulated(const std::string& wallet,
                                                           const std::vector<nlohmann::json>& ids) {
  Task<nlohmann::json> settling = deps_.sim.settleClosedContracts(wallet, ids);
  BrokerSession* session = &deps_.session;
  // The session pointer is captured because the lambda runs only when settling finishes. For each
  // side, "real" then "demo", a balance is written only when the answer is an object holding both
  // `<side>_loginid` as text and `<side>_balance` as a number. For example,
  // {"demo_loginid":"X","demo_balance":1000} updates login X to 1000 and leaves the real side
  // alone.
  return mapResult(settling, [session](const nlohmann::json& account) -> Result<nlohmann::json> {
    if (account.is_object()) {
      for (const char* side : {"real", "demo"}) {
        auto loginid = textAt(account, std::string(side) + "_loginid");
        auto balance = numberAt(account, std::string(side) + "_balance");
        if (loginid && balance) session->setBalanceValue(*loginid, *balance);
      }
    }
    return account;
  });
}

Unsubscribe ClientBotEnvironment::onConnectionStatus(std::function<void(const std::string&)> listener) {
  return deps_.broker.onStatus(std::move(listener));
}

Task<std::vector<double>> ClientBotEnvironment::multipliers(const std::string& symbolCode) {
  return fetchMultipliers(deps_.broker, symbolCode);
}

Task<std::optional<double>> ClientBotEnvironment::sizingPrice(const std::string& symbolCode, bool simulated) {
  if (!simulated) {
    Request request;
    request["ticks"] = symbolCode;
    // A live price is the `quote` of the answer's `tick` object. An answer without a `tick` object
    // resolves to an empty optional rather than an error.
    return mapResult(deps_.broker.send(request), [](const nlohmann::json& answer) -> Result<std::optional<double>> {
      const nlohmann::json* tick = objectAt(answer, "tick");
      if (tick == nullptr) return std::optional<double>();
      return numberAt(*tick, "quote");
    });
  }
  // The synthetic market's next (or latest) tick; the listener leaves once it has one.
  if (auto latest = deps_.market.simLatestPrice(symbolCode)) return readyTask(std::optional<double>(*latest));
  TaskSource<std::optional<double>> source;
  // The Unsubscribe sits in a shared slot because the subscription is created after the lambdas
  // that must end it. The completion callback holds it until the subscription is left.
  auto leave = std::make_shared<Unsubscribe>();
  *leave = deps_.market.simSubscribeTicks(
      symbolCode, [source](double price, int64_t, int64_t) { source.complete(std::optional<double>(price)); });
  source.task().then([leave, this](const Result<std::optional<double>>&) {
    // Leaving is deferred to a zero-delay timer, so the subscription is not removed from within
    // the tick callback that completed the task. The timer is detached so that it still fires
    // without a holder.
    Timer later = deps_.scheduler.after(0, [leave] { (*leave)(); });
    later.detach();
  });
  return source.task();
}

Unsubscribe ClientBotEnvironment::subscribeTicks(const std::string& symbolCode, bool simulated, TickListener listener) {
  if (simulated) return deps_.market.simSubscribeTicks(symbolCode, std::move(listener));
  return deps_.prices.subscribeTicks(symbolCode, std::move(listener));
}

Unsubscribe ClientBotEnvironment::subscribeCandles(const std::string& symbolCode, int granularity, bool simulated,
                                                   CandleListener listener) {
  if (simulated) return deps_.market.simSubscribeCandles(symbolCode, granularity, std::move(listener));
  return deps_.prices.subscribeCandles(symbolCode, granularity, std::move(listener));
}

std::optional<double> ClientBotEnvironment::latestPrice(const std::string& symbolCode, bool simulated) {
  if (simulated) return deps_.market.simLatestPrice(symbolCode);
  return deps_.prices.getLatestPrice(symbolCode);
}

Unsubscribe ClientBotEnvironment::onSessionsChanged(std::function<void()> listener) {
  // Only the records' sessions event reaches the listener; every other change event is filtered
  // out.
  return deps_.records.onChange([listener = std::move(listener)](const std::string& event) {
    if (event == kSessionsEvent) listener();
  });
}

}  // namespace quillon
