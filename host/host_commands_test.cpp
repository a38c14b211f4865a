/*
 * Tests the host commands against an in-memory store. A get before any set reports null with
 * backend "none". Set and get then report the store's backend, and delete answers null. Also
 * covers argument error texts and the opener's refusal under both names.
 */
#include "host/host_commands.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(HostCommands, SecureStoreCommandsRoundTripWithTheirBackends) {
  MemorySecureStore store("keychain");
  HostCommands commands(store);
  EXPECT_EQ(commands.run("secure_store_get", {{"key", "deriv_tokens"}}).value(),
            (nlohmann::json{{"value", nullptr}, {"backend", "none"}}));
  EXPECT_EQ(commands.run("secure_store_set", {{"key", "deriv_tokens"}, {"value", "{}"}}).value(),
            (nlohmann::json{{"backend", "keychain"}}));
  EXPECT_EQ(commands.run("secure_store_get", {{"key", "deriv_tokens"}}).value(),
            (nlohmann::json{{"value", "{}"}, {"backend", "keychain"}}));
  EXPECT_EQ(commands.run("secure_store_delete", {{"key", "deriv_tokens"}}).value(), nullptr);
  EXPECT_EQ(commands.run("secure_store_get", {{"key", "deriv_tokens"}}).value()["value"], nullptr);
}

TEST(HostCommands, MissingOrWrongArgumentsGiveTheInvalidArgumentsText) {
  MemorySecureStore store;
  HostCommands commands(store);
  auto missing = commands.run("secure_store_get", nlohmann::json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "invalid args `key` for command `secure_store_get`: command secure_store_get missing required key key");
  auto wrongType = commands.run("secure_store_set", {{"key", "k"}, {"value", 5}});
  ASSERT_FALSE(wrongType.ok());
  // Only the prefix is fixed here; a number given for a text argument fails like a missing one.
  EXPECT_EQ(wrongType.error().message.rfind("invalid args `value` for command `secure_store_set`: ", 0), 0u);
  EXPECT_FALSE(commands.run("something_else", {}).ok());
}

TEST(HostCommands, TheOpenerRefusesAddressesThatAreNotWebMailOrPhone) {
  MemorySecureStore store;
  HostCommands commands(store);
  for (const char* name : {"open_external_url", "oauth_open_browser"}) {
    // A file address is refused under both command names, with the opener's own text.
    auto refused = commands.run(name, {{"url", "file:///etc/passwd"}});
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_NE(refused.error().message.find("Only web, mail and phone addresses"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillon
