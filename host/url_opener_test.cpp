#include "host/url_opener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quillon {
namespace {

TEST(UrlOpener, OnlyWebMailAndPhoneAddressesLeaveTheProgram) {
  struct Case {
    const char* url;
    bool openable;
  };
  const Case cases[] = {
      {"https://deriv.com/", true},   {"HTTP://example.com", true},  {"mailto:help@quillon.app", true},
      {"tel:+441234", true},          {"file:///etc/passwd", false}, {"quillon://deriv-callback", false},
      {"javascript:alert(1)", false}, {"/relative/path", false},     {"", false},
      {"smb://host/share", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isExternallyOpenable(c.url), c.openable) << c.url;

  Status refused = openWithDesktop("file:///etc/passwd");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "UnsupportedAddress");
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// PATH holds only what the test puts there, so no real desktop program runs.
class OpenerOnPath : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quillon-opener-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::string oldPath_;
};

TEST_F(OpenerOnPath, HandsTheAddressToTheFirstLauncherThatStartsAsOneArgument) {
  Status none = openWithDesktop("https://example.com/");
  ASSERT_FALSE(none.ok());
  EXPECT_FALSE(none.error().message.empty());

  auto log = dir_ / "args.log";
  std::ofstream(dir_ / "gio") << "#!/bin/sh\nprintf '%s|' \"$@\" > " << log.string() << "\n";
  std::filesystem::permissions(dir_ / "gio", std::filesystem::perms::owner_all);
  const std::string url = "https://example.com/a b;$(touch " + (dir_ / "x").string() + ")&c=1";
  ASSERT_TRUE(openWithDesktop(url).ok());
  std::string recorded;
  for (int i = 0; i < 200 && recorded.empty(); ++i) {
    std::ifstream in(log);
    std::getline(in, recorded);
    if (recorded.empty()) usleep(10000);
  }
  EXPECT_EQ(recorded, "open|" + url + "|");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x"));
}

}  // namespace
}  // namespace quillon
