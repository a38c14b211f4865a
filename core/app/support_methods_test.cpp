/*
 * Tests the support bridge methods over a real SupportChat and ServiceClient on a fake transport.
 * Calls go through BridgeMethods and the virtual clock runs after each one so the answer settles.
 */
#include "core/app/support_methods.h"

#include <gtest/gtest.h>

#include "core/service/fake_service_transport.h"

namespace quillon {
namespace {

struct Methods {
  VirtualScheduler clock{0};
  FakeServiceTransport http;
  ServiceClient client{clock, http, FakeServiceTransport::kBase, nullptr};
  std::unique_ptr<KeyValueStore> local = std::move(LocalStore::open(":memory:")).value();
  SupportChat chat{clock, client, *local};
  BridgeMethods methods;

  Methods() { addSupportMethods(methods, chat); }
  Result<nlohmann::json> call(const std::string& name, const nlohmann::json& params) {
    auto done = methods.call(name, params);
    clock.runDue();
    EXPECT_TRUE(done.done()) << name;
    return done.result();
  }
};

TEST(SupportMethods, WrongArgumentsAreRefusedBeforeAnythingIsSent) {
  Methods m;
  // Each case breaks one rule: a wrong type, a missing id, blank text, a fractional id, a non-id
  // replyTo or a missing argument.
  const std::vector<std::pair<std::string, nlohmann::json>> wrong = {
      {"support.setMuted", {{"muted", "1"}}},
      {"support.send", {{"body", "Hello"}}},
      {"support.send", {{"conversationId", 1}, {"body", "   "}}},
      {"support.send", {{"conversationId", 1}, {"body", "Hi"}, {"replyTo", true}}},
      {"support.send", {{"conversationId", 1.5}, {"body", "Hi"}}},
      {"support.createConversation", {{"title", ""}}},
      {"support.renameConversation", {{"id", ""}, {"title", "New"}}},
      {"support.renameConversation", {{"id", 1}, {"title", " "}}},
      {"support.markRead", nlohmann::json::object()},
  };
  for (const auto& [name, params] : wrong) {
    auto result = m.call(name, params);
    ASSERT_FALSE(result.ok()) << name << params.dump();
    EXPECT_EQ(result.error().code, "InvalidArgs") << name << params.dump();
  }
  // No case may reach the transport, so every argument check runs before any request.
  EXPECT_TRUE(m.http.requests.empty());
}

TEST(SupportMethods, AnswersCarryTheServiceValuesAndErrors) {
  Methods m;
  m.http.answerWith("/meta/contacts", 200, {{"telegram", "https://t.me/q"}, {"email", "q@q.test"}});
  // Only the first contact is listed in the answer; the email address given beside it is not.
  EXPECT_EQ(m.call("support.contacts", {}).value(),
            nlohmann::json::array({{{"channel", "telegram"}, {"url", "https://t.me/q"}}}));

  // A refusal with an error message comes back as the call's error, keeping both the message and
  // the HTTP status.
  m.http.answerWith("/support/send", 503, {{"error", {{"message", "Try later"}}}});
  // A null replyTo is accepted as no reply target.
  auto refused = m.call("support.send", {{"conversationId", "c-1"}, {"body", "Hi"}, {"replyTo", nullptr}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Try later");
  EXPECT_EQ(refused.error().status, 503);

  EXPECT_TRUE(m.call("support.setMuted", {{"muted", true}}).ok());
  EXPECT_TRUE(m.chat.muted());
  // The mute flag is stored under kMuteKey as the text "1".
  EXPECT_EQ(m.local->get(SupportChat::kMuteKey), std::optional<std::string>("1"));
}

}  // namespace
}  // namespace quillon
