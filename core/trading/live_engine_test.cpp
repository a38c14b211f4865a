/*
 * Tests LiveEngine against a DerivWS that talks to a fake socket, driving each task by answering
 * the request it sent with reply or push. The Engine fixture builds the virtual clock, socket
 * factory, connection and engine, connects with connectOtp and accepts the resulting socket. The
 * order helper makes a Buy order on BOOM500 with multiplier 100 in USD. Tests check the exact
 * proposal request, proposal then buy, errors passed as they came, sell, subscription updates,
 * portfolio, final state, multipliers, and answers of the wrong shape reading as empty.
 */
#include "core/trading/live_engine.h"

#include <gtest/gtest.h>

#include "core/broker/fake_websocket.h"

namespace quillon {
namespace {

struct Engine {
  VirtualScheduler clock;
  FakeWebSocketFactory sockets;
  DerivWS ws{clock, sockets, {"wss://legacy", "wss://public"}};
  LiveEngine engine{ws};
  // socket is bound in the constructor through open(), after ws and engine exist, because members
  // are built in declaration order.
  FakeSocket& socket;
  Engine() : socket(open()) {}
  FakeSocket& open() {
    ws.connectOtp("wss://otp/1");
    sockets.last().accept();
    return sockets.last();
  }
};

Order order(double stake, std::optional<double> tp = {}, std::optional<double> sl = {}) {
  return Order{"BOOM500", "Buy", stake, 100, "USD", tp, sl, std::nullopt};
}

TEST(LiveEngine, ProposalRequestShapes) {
  // dump() checks member order as well; stake 10 and multiplier 100 go out as doubles, and no
  // limits give an empty limit_order.
  EXPECT_EQ(
      LiveEngine::proposalRequest(order(10)).dump(),
      R"({"proposal":1,"contract_type":"MULTUP","underlying_symbol":"BOOM500","amount":10.0,"basis":"stake","currency":"USD","multiplier":100.0,"limit_order":{}})");
  // A take profit of 0.0 counts as none, so only the stop loss of 2.345 is sent, rounded to 2.35.
  Order sell = order(1.234, 0.0, 2.345);
  sell.side = "Sell";
  Request r = LiveEngine::proposalRequest(sell);
  EXPECT_EQ(r["contract_type"], "MULTDOWN");
  EXPECT_EQ(r["amount"], 1.23);
  EXPECT_FALSE(r["limit_order"].contains("take_profit"));  // 0 is none
  EXPECT_EQ(r["limit_order"]["stop_loss"], 2.35);
  EXPECT_EQ(LiveEngine::proposalRequest(order(1.005, 1.005))["amount"], 1.00);
  EXPECT_EQ(LiveEngine::proposalRequest(order(5, 1.234))["limit_order"]["take_profit"], 1.23);
}

TEST(LiveEngine, PlacesWithProposalThenBuyAndReadsTheLevels) {
  Engine e;
  auto placed = e.engine.placeMultiplierContract(order(1.234, 3));
  // Prices arrive as decimal text and are still read as numbers; the proposal holds only a
  // take_profit level.
  e.socket.reply("proposal", {{"proposal",
                               {{"id", "p-1"},
                                {"spot", "2920.125"},
                                {"commission", "0.02"},
                                {"limit_order", {{"take_profit", {{"value", "2950.5"}}}}}}}});
  // After the proposal reply the placement waits on the buy, which carries the proposal id and the
  // rounded stake.
  ASSERT_FALSE(placed.done());
  auto buy = e.socket.sentWith("buy");
  ASSERT_EQ(buy.size(), 1u);
  EXPECT_EQ(buy[0]["buy"], "p-1");
  EXPECT_EQ(buy[0]["price"], 1.23);
  // The buy reply completes the placement, and the levels are read back from the proposal.
  e.socket.reply("buy", {{"buy", {{"contract_id", 42}, {"balance_after", 998.77}}}});
  ASSERT_TRUE(placed.done());
  const PlacementResult& r = placed.result().value();
  EXPECT_EQ(r.contractId, 42);
  EXPECT_EQ(r.entryPrice, 2920.125);
  EXPECT_EQ(r.tpPrice, 2950.5);
  EXPECT_FALSE(r.slPrice.has_value());  // the proposal has no stop_loss level
  EXPECT_EQ(r.balanceAfter, 998.77);
}

TEST(LiveEngine, AFailedProposalBuysNothingAndErrorsPassUnchanged) {
  Engine e;
  auto placed = e.engine.placeMultiplierContract(order(1));
  // A proposal error finishes the placement with that error, and no buy is ever sent.
  e.socket.reply("proposal", {{"error", {{"code", "InvalidInputAsset"}, {"message", "Trading is not offered"}}}});
  ASSERT_TRUE(placed.done());
  EXPECT_EQ(placed.result().error().code, "InvalidInputAsset");
  EXPECT_TRUE(e.socket.sentWith("buy").empty());

  // A stake of 0.1 draws the broker's error, whose message reaches the preview as it came.
  auto preview = e.engine.previewProposal(order(0.1));
  e.socket.reply(
      "proposal",
      {{"error", {{"code", "ContractBuyValidationError"}, {"message", "Enter an amount higher than 0.35."}}}});
  EXPECT_EQ(preview.result().error().message, "Enter an amount higher than 0.35.");
}

TEST(LiveEngine, SellUpdatesPortfolioAndFinalState) {
  Engine e;
  auto sold = e.engine.sellContract(42);
  // The sell request is checked before any reply arrives; the text balance "1001.5" reads as a
  // number.
  EXPECT_EQ(e.socket.sentWith("sell")[0]["price"], 0);
  e.socket.reply("sell", {{"sell", {{"balance_after", "1001.5"}}}});
  EXPECT_EQ(sold.result().value(), 1001.5);

  std::vector<nlohmann::json> updates;
  auto watching = e.engine.subscribeContractUpdates(42, [&](const nlohmann::json& r) { updates.push_back(r); });
  // subscribe is added to the request by the subscription path; both the first reply and the later
  // push reach the callback.
  EXPECT_EQ(e.socket.sentWith("proposal_open_contract")[0]["subscribe"], 1);
  e.socket.reply("proposal_open_contract", {{"proposal_open_contract", {{"contract_id", 42}, {"profit", "0.5"}}},
                                            {"subscription", {{"id", "poc1"}}}});
  e.socket.push({{"proposal_open_contract", {{"contract_id", 42}, {"profit", 1.5}, {"is_sold", 1}}},
                 {"subscription", {{"id", "poc1"}}}});
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[1]["is_sold"], 1);

  auto open = e.engine.fetchOpenContractIds();
  e.socket.reply("portfolio", {{"portfolio", {{"contracts", {{{"contract_id", 7}}, {{"contract_id", 9}}}}}}});
  EXPECT_EQ(open.result().value(), (std::vector<nlohmann::json>{7, 9}));
  // An empty contracts array gives an empty list.
  auto none = e.engine.fetchOpenContractIds();
  e.socket.reply("portfolio", {{"portfolio", {{"contracts", nlohmann::json::array()}}}});
  EXPECT_TRUE(none.result().value().empty());

  auto final = e.engine.fetchFinalContractState(9);
  e.socket.reply("proposal_open_contract", {{"proposal_open_contract", {{"contract_id", 9}, {"profit", -2}}}});
  EXPECT_EQ(final.result().value()["profit"], -2);

  auto multipliers = fetchMultipliers(e.ws, "BOOM500");
  // The MULTDOWN entry is skipped, and the text "200" in the MULTUP range reads as 200.
  e.socket.reply("contracts_for", {{"contracts_for",
                                    {{"available",
                                      {{{"contract_type", "MULTDOWN"}, {"multiplier_range", {1}}},
                                       {{"contract_type", "MULTUP"}, {"multiplier_range", {100, "200", 300}}}}}}}});
  EXPECT_EQ(multipliers.result().value(), (std::vector<double>{100, 200, 300}));
}

// Every wrong-shaped member reads as empty or absent, and each call still succeeds.
TEST(LiveEngine, AnswersOfTheWrongShapeReadAsEmpty) {
  Engine e;
  auto nullPortfolio = e.engine.fetchOpenContractIds();
  e.socket.reply("portfolio", {{"portfolio", nullptr}});
  ASSERT_TRUE(nullPortfolio.result().ok());
  EXPECT_TRUE(nullPortfolio.result().value().empty());
  auto oddContracts = e.engine.fetchOpenContractIds();
  e.socket.reply("portfolio",
                 {{"portfolio", {{"contracts", {nullptr, 5, {{"contract_id", nullptr}}, {{"contract_id", 3}}}}}}});
  EXPECT_EQ(oddContracts.result().value(), std::vector<nlohmann::json>{3});

  auto multipliers = fetchMultipliers(e.ws, "BOOM500");
  // The null entry, the null type and the null range are skipped; the null value inside the last
  // range is dropped, giving 50.
  e.socket.reply("contracts_for", {{"contracts_for",
                                    {{"available",
                                      {nullptr,
                                       {{"contract_type", nullptr}},
                                       {{"contract_type", "MULTUP"}, {"multiplier_range", nullptr}},
                                       {{"contract_type", "MULTUP"}, {"multiplier_range", {50, nullptr}}}}}}}});
  EXPECT_EQ(multipliers.result().value(), std::vector<double>{50});

  auto placed = e.engine.placeMultiplierContract(order(1));
  // A null id still sends a buy with an empty id, and a non-object limit_order gives no levels.
  e.socket.reply("proposal", {{"proposal", {{"id", nullptr}, {"spot", nullptr}, {"limit_order", 3}}}});
  EXPECT_EQ(e.socket.sentWith("buy")[0]["buy"], "");
  // A null receipt gives a null contractId and no prices, yet the placement succeeds.
  e.socket.reply("buy", {{"buy", nullptr}});
  ASSERT_TRUE(placed.result().ok());
  EXPECT_TRUE(placed.result().value().contractId.is_null());
  EXPECT_FALSE(placed.result().value().entryPrice.has_value());

  auto preview = e.engine.previewProposal(order(1));
  // An error whose code and message have the wrong types still fails the preview.
  e.socket.reply("proposal", {{"error", {{"code", nullptr}, {"message", {1, 2}}}}});
  EXPECT_FALSE(preview.result().ok());
  auto final = e.engine.fetchFinalContractState(1);
  // The final state is passed on as given, even when it is text.
  e.socket.reply("proposal_open_contract", {{"proposal_open_contract", "text"}});
  EXPECT_EQ(final.result().value(), "text");
}

}  // namespace
}  // namespace quillon
