// The Deriv stand-in's balance streams on local connections and the virtual clock: a
// subscription answers with its id and then follows every change of its account's
// balance (buy, sale, server-side close, control), one per connection, until forget
// or close; `balance-stream` silences the stream but not one-off requests.
#include <gtest/gtest.h>

#include "core/util/json_read.h"
#include "sandbox/deriv/deriv_sandbox.h"
#include "sandbox/deriv/local_client.h"

namespace quillon {
namespace {

using Client = testing::LocalClient;
using Stream = DerivSandbox::Stream;

// Builds the sandbox on a fresh SoupServer with a virtual scheduler and a recorder that writes
// nothing, and drives it through local clients.
class BalanceStreamTest : public ::testing::Test {
 protected:
  // The sandbox takes the server, so it is built in the body, after server_ exists.
  BalanceStreamTest() : server_(soup_server_new(nullptr, nullptr)) { sandbox_.emplace(server_, recorder_, scheduler_); }
  ~BalanceStreamTest() override {
    // The sandbox goes first, while the server it was built on is still alive.
    sandbox_.reset();
    g_object_unref(server_);
  }
  std::pair<int, nlohmann::json> control(const std::string& action, const nlohmann::json& body) {
    return sandbox_->control(action, body);
  }
  // Prices a 10 USD stake proposal, then buys it by the proposal's id. Returns the bought
  // contract's id, or 0 when no buy answer came.
  static int64_t buy(Client& client) {
    auto priced = client.call({{"proposal", 1},
                               {"contract_type", "MULTUP"},
                               {"underlying_symbol", "BOOM500"},
                               {"amount", 10},
                               {"basis", "stake"},
                               {"currency", "USD"},
                               {"multiplier", 100}});
    const size_t before = client.frames().size();
    client.call({{"buy", priced["proposal"]["id"]}, {"price", 10}});
    // The balance stream may speak before the buy's own answer arrives.
    for (size_t i = before; i < client.frames().size(); ++i) {
      if (const nlohmann::json* bought = objectAt(client.frames()[i], "buy")) {
        return intAt(*bought, "contract_id").value_or(0);
      }
    }
    return 0;
  }
  /** The balance stream messages among `client`'s frames from `from` on. */
  static std::vector<nlohmann::json> balanceMessages(const Client& client, size_t from) {
    std::vector<nlohmann::json> out;
    for (size_t i = from; i < client.frames().size(); ++i) {
      if (client.frames()[i]["msg_type"] == "balance") out.push_back(client.frames()[i]);
    }
    return out;
  }

  // Members are declared in this order so that the scheduler and the recorder exist before the
  // sandbox that uses them.
  VirtualScheduler scheduler_;
  SoupServer* server_;
  standin::Recorder recorder_{std::nullopt};
  std::optional<DerivSandbox> sandbox_;
};

TEST_F(BalanceStreamTest, SubscriptionFollowsEveryChangeOfItsAccountUntilForgotten) {
  Client real(sandbox_.value(), Stream::Otp, "CR1000001");
  const nlohmann::json first = real.ask(R"({"balance": 1, "subscribe": 1, "req_id": 4})");
  ASSERT_FALSE(first.contains("error")) << first.dump();
  const std::string id = *textAt(first["subscription"], "id");
  EXPECT_EQ(first["balance"]["id"], id);
  EXPECT_EQ(first["req_id"], 4);
  EXPECT_EQ(first["balance"]["balance"], 1000);
  // The options schema allows these members and no others.
  std::vector<std::string> members;
  for (const auto& [name, value] : first["balance"].items()) members.push_back(name);
  // nlohmann::json objects list their keys in sorted order, so the expected list is sorted.
  EXPECT_EQ(members, (std::vector<std::string>{"balance", "currency", "id", "loginid"}));
  // Only one balance subscription is allowed per connection.
  EXPECT_EQ(real.ask(R"({"balance": 1, "subscribe": 1})")["error"]["code"], "AlreadySubscribed");

  const size_t mark = real.frames().size();
  const int64_t contract = buy(real);
  ASSERT_GT(contract, 0);
  ASSERT_EQ(control("close", {{"contract_id", contract}}).first, 200);  // settled on the server
  ASSERT_EQ(control("balance", {{"account", "CR1000001"}, {"balance", 500}}).first, 200);
  ASSERT_EQ(control("balance", {{"account", "VRTC1000001"}, {"balance", 5}}).first, 200);  // another account
  const auto streamed = balanceMessages(real, mark);
  // Three messages are expected: the buy, the server-side close and the control to 500. The other
  // account's change adds none.
  ASSERT_EQ(streamed.size(), 3u);
  // The starting 1000 minus the 10 stake gives 990.
  EXPECT_EQ(streamed[0]["balance"]["balance"], 990);
  EXPECT_EQ(streamed[2]["balance"]["balance"], 500);
  for (const auto& message : streamed) {
    EXPECT_EQ(message["subscription"]["id"], id);
    EXPECT_EQ(message["balance"]["loginid"], "CR1000001");
  }

  EXPECT_EQ(real.call({{"forget", id}})["forget"], 1);
  const size_t forgotten = real.frames().size();
  ASSERT_EQ(control("balance", {{"account", "CR1000001"}, {"balance", 400}}).first, 200);
  // An unchanged frame count shows that nothing at all was sent after forget.
  EXPECT_EQ(real.frames().size(), forgotten);
  EXPECT_FALSE(real.ask(R"({"balance": 1, "subscribe": 1})").contains("error"));  // free again

  // A closed connection's stream ends with it; later changes reach nobody.
  real.close();
  ASSERT_EQ(control("balance", {{"account", "CR1000001"}, {"balance", 300}}).first, 200);
  // Starting one past the resubscribe's answer skips that answer; after the close the later change
  // sends no balance message.
  EXPECT_EQ(balanceMessages(real, forgotten + 1).size(), 0u);

  Client open(sandbox_.value(), Stream::Public);
  // Subscribing on the public stream, without authorization, is refused.
  EXPECT_EQ(open.ask(R"({"balance": 1, "subscribe": 1})")["error"]["code"], "AuthorizationRequired");
}

// The legacy endpoint's `account: "all"` streams every account of the login, and no other login's.
TEST_F(BalanceStreamTest, LegacyAllAccountsStreamFollowsTheWholeLogin) {
  Client legacy(sandbox_.value(), Stream::Legacy);
  ASSERT_EQ(legacy.ask(R"({"authorize": "sandbox-real-token"})")["authorize"]["account_list"].size(), 2u);
  const nlohmann::json first = legacy.ask(R"({"balance": 1, "account": "all", "subscribe": 1})");
  EXPECT_EQ(first["balance"]["accounts"].size(), 2u);
  const size_t mark = legacy.frames().size();
  ASSERT_EQ(control("balance", {{"account", "VRTC1000001"}, {"balance", 42}}).first, 200);
  // The second account belongs to another login, so it must not reach this stream.
  ASSERT_EQ(control("balance", {{"account", "VRTC1000002"}, {"balance", 43}}).first, 200);  // demo@'s
  const auto streamed = balanceMessages(legacy, mark);
  ASSERT_EQ(streamed.size(), 1u);
  EXPECT_EQ(streamed[0]["balance"]["accounts"]["VRTC1000001"]["balance"], 42);
}

TEST_F(BalanceStreamTest, SilencedStreamSendsNothingButRequestsStillAnswer) {
  Client demo(sandbox_.value(), Stream::Otp, "VRTC1000001");
  ASSERT_FALSE(demo.ask(R"({"balance": 1, "subscribe": 1})").contains("error"));
  // A body with no "silent" member silences the stream; "silent": false turns it on again below.
  ASSERT_EQ(control("balance-stream", {{"account", "VRTC1000001"}}).first, 200);
  const size_t mark = demo.frames().size();
  buy(demo);
  ASSERT_EQ(control("balance", {{"account", "VRTC1000001"}, {"balance", 7}}).first, 200);
  // Neither the buy nor the control change produces a balance message while the stream is
  // silenced.
  EXPECT_EQ(balanceMessages(demo, mark).size(), 0u);
  EXPECT_EQ(demo.ask(R"({"balance": 1})")["balance"]["balance"], 7);

  ASSERT_EQ(control("balance-stream", {{"account", "VRTC1000001"}, {"silent", false}}).first, 200);
  const size_t resumed = demo.frames().size();
  ASSERT_EQ(control("balance", {{"account", "VRTC1000001"}, {"balance", 8}}).first, 200);
  EXPECT_EQ(balanceMessages(demo, resumed).size(), 1u);

  // Each body is invalid in its own way: an unknown account, a non-boolean "silent", a negative
  // balance, a non-boolean "on".
  for (const auto& [action, body] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"balance-stream", {{"account", "XX1"}}},
           {"balance-stream", {{"account", "VRTC1000001"}, {"silent", "yes"}}},
           {"balance", {{"account", "VRTC1000001"}, {"balance", -1}}},
           {"offline", {{"on", 1}}}}) {
    EXPECT_GE(control(action, body).first, 400) << action << " " << body.dump();
  }
  // The balance is still 8, which shows the refused -1 was not applied.
  EXPECT_EQ(demo.ask(R"({"balance": 1})")["balance"]["balance"], 8);
}

}  // namespace
}  // namespace quillon
