/*
 * Tests for BrokerCredentials over a fake secret store, whose set, get and remove can each be made
 * to fail, and an in-memory local store. Each test reads a task's result right after the call,
 * since these stores answer at once. Telemetry details are parsed back to JSON so events can be
 * compared by structure.
 */
#include "core/broker/broker_credentials.h"

#include <gtest/gtest.h>

#include "core/broker/fake_broker_secret_store.h"
#include "core/util/json_read.h"

namespace quillon {
namespace {

// `credentials` is declared after the two stores it holds references to, so it is constructed
// after them.
struct Credentials {
  FakeBrokerSecretStore secrets;
  std::unique_ptr<LocalStore> local = LocalStore::open(":memory:").value();
  std::vector<std::pair<std::string, nlohmann::json>> telemetry;
  BrokerCredentials credentials{secrets, *local, [this](const std::string& event, const std::string& details) {
                                  // Details that fail to parse are stored as the text "not JSON",
                                  // so any comparison with an expected object fails visibly.
                                  telemetry.emplace_back(event, parseJson(details).value_or("not JSON"));
                                }};
};

TEST(BrokerCredentials, KeysAndTheSaveLoadDeleteWrappers) {
  Credentials c;
  EXPECT_EQ(BrokerCredentials::tokenSetKey("42"), "deriv_token_set:42");
  EXPECT_EQ(BrokerCredentials::identityKey("42"), "deriv_identity:42");
  auto saved = c.credentials.saveBrokerSecret("k", "v");
  EXPECT_EQ(saved.result().value(), "keychain");
  EXPECT_EQ(c.credentials.loadBrokerSecret("k").result().value(), "v");
  ASSERT_TRUE(c.credentials.deleteBrokerSecret("k").result().ok());
  EXPECT_FALSE(c.credentials.loadBrokerSecret("k").result().value().has_value());

  // With all three failure switches on, each wrapper passes the store error through, but
  // `deleteCredentials` still succeeds.
  c.secrets.failSet = c.secrets.failGet = c.secrets.failRemove = true;
  EXPECT_EQ(c.credentials.saveBrokerSecret("k", "v").result().error().message, "keyring locked");
  EXPECT_FALSE(c.credentials.loadBrokerSecret("k").result().ok());
  EXPECT_FALSE(c.credentials.deleteBrokerSecret("k").result().ok());
  // Broker sign-out still completes with the store failing.
  EXPECT_TRUE(c.credentials.deleteCredentials("42").result().ok());
}

TEST(BrokerCredentials, TokenSetsReadBackOnlyAsObjectsWithAnAccessToken) {
  Credentials c;
  EXPECT_FALSE(c.credentials.loadTokenSet("7").result().value().has_value());
  ASSERT_TRUE(c.credentials.saveTokenSet("7", {{"access_token", "a1"}, {"refresh_token", "r1"}}).result().ok());
  EXPECT_EQ(c.credentials.loadTokenSet("7").result().value()->at("refresh_token"), "r1");

  // An old token moved as it was, or anything else that can never authorise.
  for (const char* stored : {"a1-plain-token", R"("a1")", R"({"refresh_token":"r"})", R"({"access_token":5})",
                             R"({"access_token":""})", "[1]"}) {
    c.secrets.values["deriv_token_set:7"] = stored;
    auto loaded = c.credentials.loadTokenSet("7");
    ASSERT_FALSE(loaded.result().ok()) << stored;
    EXPECT_EQ(loaded.result().error().code, "TokenSetUnreadable") << stored;
  }
  c.secrets.failGet = true;
  // A store failure keeps its own code, so a caller can tell a passing failure from an entry that
  // can never authorise.
  EXPECT_NE(c.credentials.loadTokenSet("7").result().error().code, "TokenSetUnreadable");
}

TEST(BrokerCredentials, FirstRestoreAfterAnUpdateMovesTheLocalTokenToTheUsersEntry) {
  Credentials c;
  ASSERT_TRUE(c.local->set("quillon_token", "old-token").ok());
  ASSERT_TRUE(c.local->set("quillon_deriv_identity", "old-app").ok());

  // A failing store stops the move without its marker; the next restore tries again.
  c.secrets.failSet = true;
  // The migration itself reports success even though nothing moved.
  ASSERT_TRUE(c.credentials.migrateBrokerSecrets(std::string("42")).result().ok());
  EXPECT_EQ(c.local->get("quillon_token"), "old-token");
  EXPECT_FALSE(c.local->readFlag("quillon_deriv_secure_migrated"));
  EXPECT_FALSE(c.local->readFlag("quillon_deriv_peruser_migrated_42"));

  c.secrets.failSet = false;
  // With saves working again, both values end up under user 42's keys, and both flags are set in
  // one call.
  ASSERT_TRUE(c.credentials.migrateBrokerSecrets(std::string("42")).result().ok());
  EXPECT_EQ(c.secrets.values, (std::map<std::string, std::string>{{"deriv_token_set:42", "old-token"},
                                                                  {"deriv_identity:42", "old-app"}}));
  EXPECT_FALSE(c.local->get("quillon_token").has_value());
  EXPECT_FALSE(c.local->get("quillon_deriv_identity").has_value());
  EXPECT_TRUE(c.local->readFlag("quillon_deriv_secure_migrated"));
  EXPECT_TRUE(c.local->readFlag("quillon_deriv_peruser_migrated_42"));
  // The moved value is no token set: the restore meets it as unreadable, not as a transient failure.
  EXPECT_EQ(c.credentials.loadTokenSet("42").result().error().code, "TokenSetUnreadable");

  // Another user finds nothing left to inherit; a move done stays done.
  ASSERT_TRUE(c.local->set("quillon_token", "later").ok());
  ASSERT_TRUE(c.credentials.migrateBrokerSecrets(std::string("43")).result().ok());
  EXPECT_EQ(c.secrets.values.count("deriv_token_set:43"), 0u);
  EXPECT_EQ(c.local->get("quillon_token"), "later");
  EXPECT_TRUE(c.local->readFlag("quillon_deriv_peruser_migrated_43"));
}

TEST(BrokerCredentials, ASecondUserOnTheComputerRemovesTheFirstUsersCredentials) {
  Credentials c;
  // The first claim only records owner 1. The repeated claim by the same user deletes nothing and
  // reports nothing.
  ASSERT_TRUE(c.credentials.claimBrokerOwnership("1").result().ok());
  c.secrets.values = {{"deriv_token_set:1", "{}"}, {"deriv_identity:1", "app"}, {"deriv_token_set:2", "{}"}};
  ASSERT_TRUE(c.credentials.claimBrokerOwnership("1").result().ok());
  EXPECT_EQ(c.secrets.values.size(), 3u);
  EXPECT_TRUE(c.telemetry.empty());

  // Owner 2 replaces owner 1: only user 1's two entries are removed, user 2's entry stays, and one
  // event records the change from 1 to 2.
  ASSERT_TRUE(c.credentials.claimBrokerOwnership("2").result().ok());
  EXPECT_EQ(c.secrets.values, (std::map<std::string, std::string>{{"deriv_token_set:2", "{}"}}));
  EXPECT_EQ(c.local->get("quillon_deriv_token_owner"), "2");
  ASSERT_EQ(c.telemetry.size(), 1u);
  EXPECT_EQ(c.telemetry[0].first, "device_owner_changed");
  EXPECT_EQ(c.telemetry[0].second, (nlohmann::json{{"from", "1"}, {"to", "2"}}));

  // A deletion that fails leaves the owner as it was, so the next restore tries again.
  c.secrets.failRemove = true;
  // With removals failing, the claim by user 3 returns an error.
  EXPECT_FALSE(c.credentials.claimBrokerOwnership("3").result().ok());
  EXPECT_EQ(c.local->get("quillon_deriv_token_owner"), "2");
}

TEST(BrokerCredentials, IdentityCheckAndRefusedSets) {
  Credentials c;
  c.secrets.values = {{"deriv_token_set:7", R"({"access_token":"a"})"}};
  // No stored identity counts as the configured client id.
  EXPECT_FALSE(c.credentials.identityMismatch("7", "app").result().value());
  c.secrets.values["deriv_identity:7"] = "app";
  EXPECT_FALSE(c.credentials.identityMismatch("7", "app").result().value());
  EXPECT_TRUE(c.telemetry.empty());

  c.secrets.values["deriv_identity:7"] = "other-app";
  // A stored "other-app" against the configured "app" counts as a mismatch, and both of user 7's
  // entries are removed.
  EXPECT_TRUE(c.credentials.identityMismatch("7", "app").result().value());
  EXPECT_TRUE(c.secrets.values.empty());
  ASSERT_EQ(c.telemetry.size(), 1u);
  EXPECT_EQ(c.telemetry[0],
            (std::pair<std::string, nlohmann::json>{"launch_mismatch", {{"from", "other-app"}, {"to", "app"}}}));

  c.secrets.values = {{"deriv_token_set:7", "{}"}, {"deriv_identity:7", "app"}};
  // Discarding records the stored identity "app" as `from`, with a null `to`, and removes both
  // entries.
  ASSERT_TRUE(c.credentials.discardRefusedTokenSet("7").result().ok());
  EXPECT_TRUE(c.secrets.values.empty());
  EXPECT_EQ(c.telemetry.back(),
            (std::pair<std::string, nlohmann::json>{"token_invalid", {{"from", "app"}, {"to", nullptr}}}));
}

}  // namespace
}  // namespace quillon
