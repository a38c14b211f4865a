/*
 * Tests LocalStore on a real database file in a temporary folder named by process and test, and
 * SessionStore in memory. The tests check that values survive closing and reopening, and that
 * missing or unreadable values read as the caller's default. They also check that keys without the
 * prefix are refused, and that a write which returned is still present after its process is
 * killed.
 */
#include "core/store/local_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace quillon {
namespace {

class LocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quillon-store-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes a folder left by an earlier run with the same pid and test name, so each test starts
    // empty.
    std::filesystem::remove_all(dir_);
    // The "nested" folder does not exist yet, so the first open also exercises folder creation.
    path_ = (dir_ / "nested" / "local_store.db").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::unique_ptr<LocalStore> open() {
    auto store = LocalStore::open(path_);
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().message);
    return std::move(store).value();
  }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(LocalStoreTest, ValuesSurviveReopenAndWritesReplaceTheWholeValue) {
  {
    auto store = open();
    ASSERT_TRUE(store->writeJson("quillon_trade_history", nlohmann::json::array({1, 2})).ok());
    // This second write replaces the array [1,2]; it does not append to it.
    ASSERT_TRUE(store->writeJson("quillon_trade_history", nlohmann::json::array({3})).ok());
    ASSERT_TRUE(store->writeFlag("quillon_sound_mute", true).ok());
    ASSERT_TRUE(store->set("quillon_user", "gone").ok());
    ASSERT_TRUE(store->remove("quillon_user").ok());
  }
  auto store = open();
  EXPECT_EQ(store->readJson("quillon_trade_history", nullptr), nlohmann::json::array({3}));
  EXPECT_TRUE(store->readFlag("quillon_sound_mute"));
  EXPECT_FALSE(store->get("quillon_user").has_value());
}

TEST_F(LocalStoreTest, MissingOrUnreadableValuesReadAsTheDefault) {
  auto store = open();
  ASSERT_TRUE(store->set("quillon_sessions", "{not json").ok());
  ASSERT_TRUE(store->set("quillon_advanced_mode", "true").ok());
  EXPECT_EQ(store->readJson("quillon_sessions", nlohmann::json::array()), nlohmann::json::array());
  EXPECT_EQ(store->readJson("quillon_never_written", 5), 5);
  EXPECT_FALSE(store->readFlag("quillon_advanced_mode"));  // only "1" is on
  EXPECT_FALSE(store->set("other_key", "x").ok());
}

TEST_F(LocalStoreTest, AWriteThatReturnedSurvivesAKilledProcess) {
  // The pipe lets the child report that its set returned before the parent kills it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = LocalStore::open(path_);
    bool written = store.ok() && store.value()->set("quillon_sessions", "[{\"id\":1}]").ok();
    char byte = written ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    // pause blocks until a signal arrives. SIGKILL then ends the process without running any
    // destructor, so the database is never closed.
    pause();  // killed here, with the database still open
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);

  // Reopening must find the value the killed process wrote.
  auto store = open();
  EXPECT_EQ(store->get("quillon_sessions"), std::optional<std::string>("[{\"id\":1}]"));
}

TEST(SessionStore, HoldsValuesInMemoryOnly) {
  SessionStore first;
  ASSERT_TRUE(first.set("quillon_imp_admin_jwt", "x").ok());
  EXPECT_EQ(first.get("quillon_imp_admin_jwt"), std::optional<std::string>("x"));
  // A second instance shares nothing with the first.
  SessionStore second;
  EXPECT_FALSE(second.get("quillon_imp_admin_jwt").has_value());
}

}  // namespace
}  // namespace quillon
