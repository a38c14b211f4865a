// The simulated engine settling with the real quillon-service on loopback, and a
// restarted engine settling what an earlier run left open.
#include <gtest/gtest.h>

#include "core/broker/fake_websocket.h"
#include "core/testing/scripted_prices.h"
#include "core/testing/service_standin.h"
#include "core/trading/sim_engine.h"

namespace quillon {
namespace {

using testing::await;
using testing::ScriptedPrices;

class SimEngineWithService : public testing::ServiceStandInTest {};

TEST_F(SimEngineWithService, SettlesClosedContractsAndAfterARestartTheOnesLeftOpen) {
  GLibScheduler clock;
  ScriptedPrices prices;
  FakeWebSocketFactory sockets;  // no broker connection: commissions are estimated
  DerivWS broker(clock, sockets, {"wss://legacy", "wss://public"});
  ServiceClient service(clock, http_, base_, nullptr);
  signIn(service, "demo@quillon.local");
  auto store = LocalStore::open((dir_ / "client-store.db").string());
  ASSERT_TRUE(store.ok());
  auto balance = [&] {
    return await(service.accountStatus("device-1", "linux", "desk")).value()["sim_account"]["demo_balance"];
  };
  const double start = balance().get<double>();

  prices.set("BOOM500", 1000);
  prices.set("CRASH500", 2000);
  nlohmann::json closedId;
  {
    SimEngine engine(clock, prices, broker, service, *store.value());
    auto first = await(engine.placeMultiplierContract(Order{"BOOM500", "Buy", 10, 100, "USD", 5.0, {}, "demo"}));
    ASSERT_TRUE(first.ok()) << first.error().message;
    closedId = first.value().contractId;
    auto second = await(engine.placeMultiplierContract(Order{"CRASH500", "Sell", 5, 200, "USD", {}, {}, "demo"}));
    ASSERT_TRUE(second.ok());
    prices.set("BOOM500", 1005.07);  // take profit: exactly 5.00 after the 0.07 estimate
    EXPECT_EQ(await(engine.fetchFinalContractState(closedId)).value()["is_sold"], true);

    auto settled = await(engine.settleClosedContracts("demo", {closedId}));
    ASSERT_TRUE(settled.ok()) << settled.error().message;
    EXPECT_EQ(settled.value()["demo_balance"], start + 5);
    prices.set("CRASH500", 1990);  // the last price the program sees
  }                                // the program stops with the Sell open

  {
    SimEngine restarted(clock, prices, broker, service, *store.value());
    auto reconciled = await(restarted.reconcileOfflineSimSessions());
    ASSERT_TRUE(reconciled.ok()) << reconciled.error().message;
    // 0.5 per point × 10 points − 0.03 (the estimate for a stake of 5).
    EXPECT_EQ(reconciled.value(), (nlohmann::json{{"closedCount", 1}, {"closedPl", 4.97}}));
    EXPECT_EQ(balance(), start + 5 + 4.97);
    EXPECT_EQ(store.value()->readJson(kActiveSimSessionsKey, nullptr), nlohmann::json::object());
    EXPECT_TRUE(await(restarted.reconcileOfflineSimSessions()).value().is_null());
  }
}

}  // namespace
}  // namespace quillon
