// The Signals board against the real quillon-service on loopback.
#include <gtest/gtest.h>

#include "core/app/signals_methods.h"
#include "core/automation/signals_board.h"
#include "core/testing/service_standin.h"

namespace quillon {
namespace {

using testing::await;
using testing::runUntil;

// Each test gets a fresh board wired through a service client and a signals source. Its opener
// only records links and succeeds at once.
class SignalsIntegration : public testing::ServiceStandInTest {
 protected:
  void SetUp() override {
    ServiceStandInTest::SetUp();
    client_ = std::make_unique<ServiceClient>(clock_, http_, base_, nullptr);
    source_ = std::make_unique<ServiceSignalsSource>(*client_);
    board_ = std::make_unique<SignalsBoard>(clock_, *source_, [this](const std::string& url) {
      opened_.push_back(url);
      return readyTask(Unit{});
    });
    signIn(*client_, "trader@quillon.local");
  }
  void TearDown() override {
    // The board is reset first, so it goes while the client and the service it asks still exist.
    board_.reset();
    ServiceStandInTest::TearDown();
  }
  std::vector<std::string> robotNames() const {
    std::vector<std::string> names;
    for (const auto& robot : board_->robots()) names.push_back(robot.name);
    return names;
  }
  // Settled means the catalogue has answered either way, Loaded or Failed.
  bool settled() const { return board_->status() != SignalsBoard::ListStatus::NotLoaded; }
  nlohmann::json telegramOf(const std::string& email) {
    return service_->call("GET", "/_control/telegram?email=" + email, "").second;
  }

  std::vector<std::string> opened_;
  std::unique_ptr<ServiceClient> client_;
  std::unique_ptr<ServiceSignalsSource> source_;
  std::unique_ptr<SignalsBoard> board_;
};

TEST_F(SignalsIntegration, CatalogueSubscribeConfirmAndAlreadySubscribed) {
  board_->open(1);
  ASSERT_TRUE(runUntil([this] { return settled(); }, 5000));
  // Only four of the service's bots are signal robots, and they keep the service's order.
  EXPECT_EQ(robotNames(), (std::vector<std::string>{"Vedod Ezo", "Boom Spike", "Crash Spike", "Trend Rider"}));
  EXPECT_EQ(board_->robots()[1].signalsPerDay, 8);

  ASSERT_TRUE(board_->subscribe(botSku::kBoomSpike).ok());
  ASSERT_TRUE(runUntil([this] { return !opened_.empty(); }, 5000));
  // rfind at position 0 checks that the link starts with the Telegram https prefix.
  EXPECT_EQ(opened_[0].rfind("https://t.me/", 0), 0u) << opened_[0];
  EXPECT_EQ(board_->control(botSku::kBoomSpike).state, SignalsBoard::ControlState::Polling);
  // Until a Telegram confirmation arrives, the service holds the sku as pending, not subscribed.
  EXPECT_EQ(telegramOf("trader@quillon.local"),
            (nlohmann::json{{"pending", {botSku::kBoomSpike}}, {"subscribed", nlohmann::json::array()}}));

  // The Telegram bot confirms; the next poll lists it.
  auto confirmed =
      service_->control("telegram-confirm", {{"email", "trader@quillon.local"}, {"bot_sku", botSku::kBoomSpike}});
  ASSERT_EQ(confirmed["ok"], true);
  // One poll interval plus slack is enough, because the next tick after the confirmation lists the
  // sku.
  ASSERT_TRUE(runUntil([this] { return board_->isSubscribed(botSku::kBoomSpike); },
                       static_cast<int>(SignalsBoard::kPollIntervalMs) + 3000));
  EXPECT_EQ(board_->control(botSku::kBoomSpike).state, SignalsBoard::ControlState::Idle);
  EXPECT_EQ(telegramOf("trader@quillon.local")["subscribed"], nlohmann::json{botSku::kBoomSpike});

  // Opened again: subscribed at once; asking again is "already subscribed", without a link.
  board_->open(1);
  ASSERT_TRUE(runUntil([this] { return settled() && board_->isSubscribed(botSku::kBoomSpike); }, 5000));
  // Asked directly, the service answers already_subscribed instead of a link.
  auto again = await(client_->telegramSignalSubscribe(botSku::kBoomSpike));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value()["already_subscribed"], true);
}

TEST_F(SignalsIntegration, ServiceRefusalsAndAFailingCatalogue) {
  // A robot the service does not serve: its message under the button.
  auto served =
      service_->control("catalogue", {{"bots", {{{"type", "bot"}, {"sku", "bot-ghost"}, {"name", "Ghost"}}}}});
  ASSERT_EQ(served["bots"].size(), 1u);
  board_->open(1);
  ASSERT_TRUE(runUntil([this] { return settled(); }, 5000));
  ASSERT_EQ(robotNames(), std::vector<std::string>{"Ghost"});
  // After the reset the board still lists bot-ghost but the service no longer knows it, so its
  // refusal text reaches the control.
  ASSERT_EQ(service_->control("catalogue", {{"reset", true}})["bots"].size(), 7u);
  ASSERT_TRUE(board_->subscribe("bot-ghost").ok());
  ASSERT_TRUE(
      runUntil([this] { return board_->control("bot-ghost").state == SignalsBoard::ControlState::Error; }, 5000));
  EXPECT_EQ(board_->control("bot-ghost").error, "No such bot");
  // A refusal never reaches the opener.
  EXPECT_TRUE(opened_.empty());

  // The manifest fails once: the error state, then Retry loads the list.
  service_->control("fail", {{"path", "/bots/manifest"}, {"count", 1}});
  board_->open(1);
  ASSERT_TRUE(runUntil([this] { return settled(); }, 5000));
  EXPECT_EQ(board_->status(), SignalsBoard::ListStatus::Failed);
  EXPECT_EQ(board_->error(), "Injected failure");
  board_->retry();
  ASSERT_TRUE(runUntil([this] { return settled(); }, 5000));
  EXPECT_EQ(board_->status(), SignalsBoard::ListStatus::Loaded);
  EXPECT_EQ(board_->robots().size(), 4u);
}

TEST_F(SignalsIntegration, TheControlApiRefusesMalformedCatalogueAndTelegramQueries) {
  // Each malformed request is refused: bots not a list, reset not a boolean, a Telegram query
  // without an email, and an unknown email.
  EXPECT_EQ(service_->call("POST", "/_control/catalogue", R"({"bots":"all"})").first, 400);
  EXPECT_EQ(service_->call("POST", "/_control/catalogue", R"({"reset":"yes"})").first, 400);
  EXPECT_EQ(service_->call("GET", "/_control/telegram", "").first, 400);
  EXPECT_EQ(service_->call("GET", "/_control/telegram?email=nobody@quillon.local", "").first, 404);
  // A replaced list decides what /bots/config and Telegram subscribe know.
  service_->control("catalogue", {{"bots", {{{"type", "bot"}, {"sku", "bot-x"}, {"name", "X"}}}}});
  auto config = await(client_->botsConfig("bot-x"));
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config.value()["bot"]["name"], "X");
  EXPECT_EQ(await(client_->botsConfig(botSku::kBoomSpike)).error().status, 404);
}

}  // namespace
}  // namespace quillon
