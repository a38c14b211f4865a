/*
 * Tests LayeredSecureStore over a real SecureFileVault in temporary folders, with fake keyrings:
 * NoKeyring for the file path alone and MemoryKeyring for the layered cases. The FileBackend
 * fixture gives each test its own folder and reads the vault's files directly. Its tests check the
 * sealed round trip, file modes and key size, damaged and unparsable stores, fresh nonces and
 * unreadable paths. The remaining tests check that a keyring write moves a key out of the file,
 * that a write which does not read back is cleared so the file alone holds the key, and the JSON
 * shapes of the host commands.
 */
#include "host/layered_secure_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/util/base64.h"
#include "host/fake_keyring.h"
#include "host/host_commands.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

class FileBackend : public ::testing::Test {
 protected:
  // Named by process id and test name, so concurrent runs and separate tests never share files.
  // The parent is removed first so leftovers of an earlier run cannot leak in; the folder itself
  // is not created here.
  static fs::path freshDataFolder() {
    fs::path dir = fs::temp_directory_path() /
                   ("quillon-secure-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
                   "com.quillon.app";
    fs::remove_all(dir.parent_path());
    return dir;
  }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write(const std::string& name, const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  SealedEntries entries() { return parseStoreText(read("secure_store.json")); }
  // Only the permission bits, e.g. 0600 for the store and key files.
  static unsigned mode(const fs::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
  }

  // Declared before vault_ and store_, which are built from it in that order.
  fs::path dir_ = freshDataFolder();
  NoKeyring noKeyring_;
  SecureFileVault vault_{dir_.string()};
  LayeredSecureStore store_{noKeyring_, vault_};
};

TEST_F(FileBackend, SetGetDeleteRoundTripWithoutAKeyring) {
  // The folder does not exist yet, and a missing store reads as empty rather than failing.
  EXPECT_EQ(store_.get("deriv_tokens").value().backend, "none");
  EXPECT_FALSE(store_.get("deriv_tokens").value().value.has_value());

  ASSERT_EQ(store_.set("deriv_tokens", "{\"access_token\":\"marker!token\"}").value().backend, "file");
  ASSERT_EQ(store_.set("quillon_jwt", "jwt-ü").value().backend, "file");
  auto got = store_.get("deriv_tokens").value();
  EXPECT_EQ(got.backend, "file");
  EXPECT_EQ(got.value, std::optional<std::string>("{\"access_token\":\"marker!token\"}"));
  EXPECT_EQ(store_.get("quillon_jwt").value().value, std::optional<std::string>("jwt-ü"));
  EXPECT_EQ(read("secure_store.json").find("marker!token"),
            std::string::npos);  // sealed, not in the clear ('!' is in no encoding of the sealed text)

  ASSERT_TRUE(store_.remove("deriv_tokens").ok());
  EXPECT_EQ(entries().count("deriv_tokens"), 0u);
  EXPECT_EQ(entries().count("quillon_jwt"), 1u);
  EXPECT_EQ(mode(dir_ / "secure_store.json"), 0600u);
  EXPECT_EQ(mode(dir_ / "secure_store.key"), 0600u);
  // The file key is kept as 32 raw bytes.
  EXPECT_EQ(read("secure_store.key").size(), 32u);
  EXPECT_EQ(read("secure_store.json").find(' '), std::string::npos);  // compact
}

TEST_F(FileBackend, DamagedEntriesAnswerTheirFailureTexts) {
  ASSERT_TRUE(store_.set("k", "value").ok());
  const std::string good = entries()["k"];

  // Flipping one bit of the last sealed byte must fail authentication, with the decryption error's
  // text.
  std::string sealed = base64Decode(good).value();
  sealed.back() = static_cast<char>(sealed.back() ^ 1);
  write("secure_store.json", storeText({{"k", base64Encode(sealed)}}));
  EXPECT_EQ(store_.get("k").error().message, "aead::Error");

  // An entry of 11 decoded bytes gets the corrupt-entry text, not the decryption error.
  write("secure_store.json", storeText({{"k", base64Encode(std::string(11, 'x'))}}));
  EXPECT_EQ(store_.get("k").error().message, "corrupt secure store entry");

  write("secure_store.json", storeText({{"k", "not base64!"}}));
  EXPECT_FALSE(store_.get("k").ok());

  write("secure_store.json", storeText({{"k", good}}));
  // Without the key file, get makes a new key, so a read can write. Entries sealed under the old
  // key then fail to unseal.
  fs::remove(dir_ / "secure_store.key");
  EXPECT_EQ(store_.get("k").error().message, "aead::Error");
  EXPECT_EQ(read("secure_store.key").size(), 32u);  // a new key was made
}

TEST_F(FileBackend, UnparsableStoreReadsEmptyAndTheNextSetRewritesIt) {
  // A non-object, non-JSON text, a non-string member and trailing text all read as an empty store;
  // the next set overwrites whatever the file held.
  for (const char* content : {"[]", "not json at all", "{\"a\":1}", "{\"a\":\"b\"} trailing"}) {
    write("secure_store.json", content);
    EXPECT_EQ(store_.get("a").value().backend, "none") << content;
    ASSERT_TRUE(store_.set("new_key", "v").ok());
    auto now = entries();
    EXPECT_EQ(now.size(), 1u) << content;
    EXPECT_EQ(now.count("new_key"), 1u);
  }
}

// Sealing the same value twice gives different stored text, and both decode to the value.
TEST_F(FileBackend, EveryWriteUsesAFreshNonce) {
  ASSERT_TRUE(store_.set("k", "same").ok());
  std::string first = entries()["k"];
  ASSERT_TRUE(store_.set("k", "same").ok());
  EXPECT_NE(entries()["k"], first);
  EXPECT_EQ(store_.get("k").value().value, std::optional<std::string>("same"));
}

TEST_F(FileBackend, AnUnreadableExistingFileIsAnErrorAndLeftUntouched) {
  // Root ignores mode bits, so a directory takes the file's place instead.
  if (geteuid() == 0) {
    // root reads any file whatever its mode; make the path unreadable another way.
    ASSERT_TRUE(store_.set("k", "v").ok());
    fs::remove(dir_ / "secure_store.json");
    fs::create_directory(dir_ / "secure_store.json");  // reading a folder fails with EISDIR
    auto got = store_.get("k");
    ASSERT_FALSE(got.ok());
    EXPECT_FALSE(store_.set("k", "w").ok());
    // The failed set leaves the directory in place.
    EXPECT_TRUE(fs::is_directory(dir_ / "secure_store.json"));
    fs::remove(dir_ / "secure_store.json");
    fs::remove(dir_ / "secure_store.key");
    // A directory in place of the key file also makes set fail before anything is written.
    fs::create_directory(dir_ / "secure_store.key");
    EXPECT_FALSE(store_.set("k", "w").ok());
    EXPECT_TRUE(fs::is_directory(dir_ / "secure_store.key"));
    return;
  }
  ASSERT_TRUE(store_.set("k", "v").ok());
  const std::string before = read("secure_store.json");
  // With no permissions both get and set must fail.
  fs::permissions(dir_ / "secure_store.json", fs::perms::none);
  EXPECT_FALSE(store_.get("k").ok());
  EXPECT_FALSE(store_.set("k", "w").ok());
  // The mode is restored only so the test can compare the bytes; the failed set left the file as
  // it was.
  fs::permissions(dir_ / "secure_store.json", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read("secure_store.json"), before);
}

TEST(LayeredSecureStore, KeyringWinsAndMovesAValueOutOfTheFile) {
  auto dir = fs::temp_directory_path() / ("quillon-layered-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  SecureFileVault vault(dir.string());
  NoKeyring none;
  LayeredSecureStore fileOnly(none, vault);
  // A value left in the file by a store without a keyring.
  ASSERT_EQ(fileOnly.set("deriv_tokens", "old").value().backend, "file");

  MemoryKeyring keyring;
  LayeredSecureStore store(keyring, vault);
  ASSERT_EQ(store.set("deriv_tokens", "new").value().backend, "keychain");
  // A set that reaches the keyring erases the file copy of the key.
  EXPECT_EQ(vault.loadStore().value().count("deriv_tokens"), 0u);
  auto got = store.get("deriv_tokens").value();
  EXPECT_EQ(got.backend, "keychain");
  EXPECT_EQ(got.value, std::optional<std::string>("new"));

  ASSERT_TRUE(store.remove("deriv_tokens").ok());
  // Removing clears the keyring item as well as any file entry.
  EXPECT_EQ(keyring.items.count("deriv_tokens"), 0u);
  fs::remove_all(dir);
}

TEST(LayeredSecureStore, AKeyringWriteThatDoesNotReadBackIsClearedAndTheFileAloneHoldsTheKey) {
  auto dir = fs::temp_directory_path() / ("quillon-readback-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  SecureFileVault vault(dir.string());
  MemoryKeyring keyring;
  LayeredSecureStore store(keyring, vault);
  ASSERT_EQ(store.set("quillon_jwt", "first").value().backend, "keychain");

  keyring.garbleReads = true;  // takes the write, but reads back something else
  // The write lands in the keyring but reads back differently, so the store clears the item and
  // seals the value into the file.
  ASSERT_EQ(store.set("quillon_jwt", "second").value().backend, "file");
  EXPECT_EQ(keyring.items.count("quillon_jwt"), 0u);
  EXPECT_EQ(vault.loadStore().value().count("quillon_jwt"), 1u);

  // The keyring holds no item for the key, so get falls through to the file.
  keyring.garbleReads = false;  // even a keyring that recovers holds nothing to shadow the file
  auto got = store.get("quillon_jwt").value();
  EXPECT_EQ(got.backend, "file");
  EXPECT_EQ(got.value, std::optional<std::string>("second"));
  fs::remove_all(dir);
}

TEST(LayeredSecureStore, TheHostCommandsAnswerThroughTheDispatcher) {
  auto dir = fs::temp_directory_path() / ("quillon-commands-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  SecureFileVault vault(dir.string());
  NoKeyring none;
  LayeredSecureStore store(none, vault);
  HostCommands commands(store);
  EXPECT_EQ(commands.run("secure_store_set", {{"key", "k"}, {"value", "v"}}).value(),
            (nlohmann::json{{"backend", "file"}}));
  EXPECT_EQ(commands.run("secure_store_get", {{"key", "k"}}).value(),
            (nlohmann::json{{"value", "v"}, {"backend", "file"}}));
  // Delete answers JSON null; a later get answers a null value with backend none.
  EXPECT_EQ(commands.run("secure_store_delete", {{"key", "k"}}).value(), nullptr);
  EXPECT_EQ(commands.run("secure_store_get", {{"key", "k"}}).value(),
            (nlohmann::json{{"value", nullptr}, {"backend", "none"}}));
  // A damaged entry written straight to the file; its error message passes through the command
  // unchanged.
  std::ofstream(dir / "secure_store.json") << storeText({{"k", base64Encode(std::string(11, 'x'))}});
  EXPECT_EQ(commands.run("secure_store_get", {{"key", "k"}}).error().message, "corrupt secure store entry");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quillon
