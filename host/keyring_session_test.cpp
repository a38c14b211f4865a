// Runs against a real Secret Service: tests/keyring-session starts a private
// session bus, with (WithKeyring) or without (WithoutKeyring) an unlocked
// gnome-keyring, and HOME and XDG folders in a temporary directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "host/keyring.h"
#include "host/layered_secure_store.h"

namespace quillon {
namespace {

TEST(WithKeyring, SetAnswersKeychainAndRemovesAFileCopy) {
  SecureFileVault vault(defaultDataFolder());
  SealedEntries before = {{"deriv_tokens", "stale"}, {"other", "kept"}};
  ASSERT_TRUE(vault.saveStore(before).ok());
  SecretServiceKeyring keyring;
  LayeredSecureStore store(keyring, vault);
  auto set = store.set("deriv_tokens", "{\"access_token\":\"k1\"}");
  ASSERT_TRUE(set.ok()) << set.error().message;
  EXPECT_EQ(set.value().backend, "keychain");
  auto entries = vault.loadStore().value();
  EXPECT_EQ(entries.count("deriv_tokens"), 0u);
  EXPECT_EQ(entries.count("other"), 1u);
  auto got = store.get("deriv_tokens").value();
  EXPECT_EQ(got.backend, "keychain");
  EXPECT_EQ(got.value, std::optional<std::string>("{\"access_token\":\"k1\"}"));
  ASSERT_TRUE(store.remove("deriv_tokens").ok());
  EXPECT_EQ(store.get("deriv_tokens").value().backend, "none");
}

TEST(WithoutKeyring, SetFallsBackToTheFile) {
  SecureFileVault vault(defaultDataFolder());
  SecretServiceKeyring keyring;
  LayeredSecureStore store(keyring, vault);
  auto set = store.set("quillon_jwt", "token");
  ASSERT_TRUE(set.ok()) << set.error().message;
  EXPECT_EQ(set.value().backend, "file");
  EXPECT_EQ(store.get("quillon_jwt").value().backend, "file");
}

}  // namespace
}  // namespace quillon
