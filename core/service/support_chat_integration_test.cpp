// The support chat against the real quillon-service on loopback: the chat's timer
// runs on a virtual clock, its requests go over real HTTP; the tests act as staff
// through the stand-in's control API.
#include <gtest/gtest.h>

#include "core/service/support_chat.h"
#include "core/testing/service_standin.h"

namespace quillon {
namespace {

using testing::await;

class SupportChatIntegration : public testing::ServiceStandInTest {
 protected:
  void SetUp() override {
    ServiceStandInTest::SetUp();
    client_ = std::make_unique<ServiceClient>(virtual_, http_, base_, nullptr);
    signIn(*client_, "trader@quillon.local");
    chat_ = std::make_unique<SupportChat>(virtual_, *client_, *local_);
    sounds_ = ScopedUnsubscribe(chat_->onSound([this](const std::string& sound) { heard_.push_back(sound); }));
    chat_->enterMainFrame();
  }
  void TearDown() override {
    sounds_.reset();
    chat_.reset();
    client_.reset();
    ServiceStandInTest::TearDown();
  }
  nlohmann::json staffView() {
    return service_->call("GET", "/_control/support?email=trader@quillon.local").second["conversations"];
  }

  VirtualScheduler virtual_;
  std::unique_ptr<KeyValueStore> local_ = std::move(LocalStore::open(":memory:")).value();
  std::unique_ptr<ServiceClient> client_;
  std::unique_ptr<SupportChat> chat_;
  ScopedUnsubscribe sounds_;
  std::vector<std::string> heard_;
};

TEST_F(SupportChatIntegration, AConversationWithDeliveryQuotesAndAStaffReply) {
  auto created = await(chat_->createConversation("Deposit question"));
  ASSERT_TRUE(created.ok()) << created.error().message;
  const nlohmann::json id = created.value()["id"];
  ASSERT_EQ(chat_->conversations().size(), 1u);

  auto hello = await(chat_->send(id, "Hello", std::nullopt));
  ASSERT_TRUE(hello.ok()) << hello.error().message;
  ASSERT_EQ(chat_->messages().size(), 1u);
  EXPECT_EQ(chat_->messages()[0]["delivered"], true);
  EXPECT_TRUE(chat_->messages()[0]["createdAtMs"].is_number());
  EXPECT_EQ(chat_->conversations()[0]["preview"], "Hello");

  // Staff answer quoting it; the next poll brings the reply with its quote and one sound.
  service_->control("staff-reply",
                    {{"conversation_id", id}, {"body", "Hi!"}, {"reply_to_message_id", hello.value()["id"]}});
  ASSERT_TRUE(await(chat_->poll()).ok());
  ASSERT_EQ(chat_->messages().size(), 2u);
  EXPECT_EQ(chat_->messages()[1]["reply_preview"]["body"], "Hello");
  EXPECT_EQ(chat_->unreadCount(), 1);
  EXPECT_EQ(heard_, (std::vector<std::string>{"send", "receive"}));
  ASSERT_TRUE(await(chat_->markRead(id)).ok());
  EXPECT_EQ(chat_->unreadCount(), 0);

  // With delivery off the user's message waits undelivered until it is switched on.
  service_->control("support-delivery", {{"on", false}});
  ASSERT_TRUE(await(chat_->send(id, "Still there?", std::nullopt)).ok());
  EXPECT_EQ(chat_->messages().back()["delivered"], false);
  service_->control("support-delivery", {{"on", true}});
  ASSERT_TRUE(await(chat_->poll()).ok());
  EXPECT_EQ(chat_->messages().back()["delivered"], true);

  ASSERT_TRUE(await(chat_->renameConversation(id, "Card deposit")).ok());
  const nlohmann::json staff = staffView();
  ASSERT_EQ(staff.size(), 1u);
  EXPECT_EQ(staff[0]["title"], "Card deposit");
  EXPECT_EQ(staff[0]["messages"].size(), 3u);
}

TEST_F(SupportChatIntegration, ContactsAndInjectedFailures) {
  auto contacts = await(chat_->contacts());
  ASSERT_TRUE(contacts.ok());
  ASSERT_EQ(contacts.value().size(), 3u) << contacts.value().dump();
  EXPECT_EQ(contacts.value()[0]["url"].get<std::string>().rfind("https://t.me/", 0), 0u);
  EXPECT_EQ(contacts.value()[1]["url"].get<std::string>().rfind("mailto:", 0), 0u);
  service_->control("contacts", {{"telegram", "https://t.me/other"}, {"email", ""}, {"whatsapp", nullptr}});
  EXPECT_EQ(await(chat_->contacts()).value(),
            nlohmann::json::array({{{"channel", "telegram"}, {"url", "https://t.me/other"}}}));

  auto created = await(chat_->createConversation("Help"));
  ASSERT_TRUE(created.ok());
  service_->control("fail", {{"path", "/support/send"}, {"status", 503}, {"message", "Support is resting"}});
  auto refused = await(chat_->send(created.value()["id"], "Hello", std::nullopt));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Support is resting");
  EXPECT_TRUE(staffView()[0]["messages"].empty());
}

}  // namespace
}  // namespace quillon
