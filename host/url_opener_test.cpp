/*
 * Tests the desktop opener in two steps: first the pure checks (which schemes may leave the
 * program, and how a mailto address loses its attachment parameters), then openWithDesktop itself
 * with a PATH that holds only a script written by the test. Against that PATH the test checks
 * three things: every launcher fails when none exists, the first launcher that starts gets the
 * address as a single argument that no shell expands, and a mail address is stripped before it is
 * launched.
 */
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
  // Upper-case schemes are accepted, while empty text, relative paths and other schemes are
  // refused.
  const Case cases[] = {
      {"https://deriv.com/", true},   {"HTTP://example.com", true},  {"mailto:help@quillon.app", true},
      {"tel:+441234", true},          {"file:///etc/passwd", false}, {"quillon://deriv-callback", false},
      {"javascript:alert(1)", false}, {"/relative/path", false},     {"", false},
      {"smb://host/share", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isExternallyOpenable(c.url), c.openable) << c.url;

  // The refusal comes before any launcher is tried, so the error carries the UnsupportedAddress
  // code instead of a launcher's error.
  Status refused = openWithDesktop("file:///etc/passwd");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "UnsupportedAddress");
}

TEST(UrlOpener, MailAddressesLoseTheirAttachmentParameters) {
  // Parameters are split at &, ?, ; and #, so "subject=x?attachment=/x;attach=/y" keeps only
  // "subject=x". "%61ttach" decodes to attach and is dropped, "attach%zz" does not decode and is
  // dropped too, and the empty piece between # and & is skipped.
  const std::pair<const char*, const char*> cases[] = {
      {"mailto:help@quillon.app?subject=Hi&attach=/etc/passwd&body=x", "mailto:help@quillon.app?subject=Hi&body=x"},
      {"MAILTO:help@quillon.app?ATTACHMENT=%2Fhome%2Fme%2F.ssh%2Fid_rsa", "MAILTO:help@quillon.app"},
      {"mailto:help@quillon.app?%61ttach=/x&body=y", "mailto:help@quillon.app?body=y"},
      {"mailto:help@quillon.app?body=x#&attach=/x", "mailto:help@quillon.app?body=x"},
      {"mailto:help@quillon.app?subject=x?attachment=/x;attach=/y", "mailto:help@quillon.app?subject=x"},
      {"mailto:help@quillon.app?attach%zz=/x&cc=a@b.c", "mailto:help@quillon.app?cc=a@b.c"},
      {"mailto:help@quillon.app?subject=attach&body=a%20b", "mailto:help@quillon.app?subject=attach&body=a%20b"},
      {"mailto:help@quillon.app", "mailto:help@quillon.app"},
      {"https://example.com/?attach=1", "https://example.com/?attach=1"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(withoutMailAttachments(url), expected) << url;
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// PATH holds only what the test puts there, so no real desktop program runs.
class OpenerOnPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the directory name keeps test processes that run at the same time apart.
    dir_ = std::filesystem::temp_directory_path() / ("quillon-opener-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH is replaced, not extended, so only the script written below can be found.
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
  // With an empty PATH directory every launcher fails, and the answer is the last launcher's
  // error.
  Status none = openWithDesktop("https://example.com/");
  ASSERT_FALSE(none.ok());
  EXPECT_FALSE(none.error().message.empty());

  auto log = dir_ / "args.log";
  // The script writes each argument followed by '|'. No xdg-open exists here, so gio is the first
  // launcher that starts, and its arguments are "open" then the address.
  std::ofstream(dir_ / "gio") << "#!/bin/sh\nprintf '%s|' \"$@\" > " << log.string() << "\n";
  // owner_all gives the owner execute permission, without which the script cannot be started.
  std::filesystem::permissions(dir_ / "gio", std::filesystem::perms::owner_all);
  // The space, ';', '&' and $(touch …) would split the address or create the file x if any shell
  // read it.
  const std::string url = "https://example.com/a b;$(touch " + (dir_ / "x").string() + ")&c=1";
  // The launcher runs detached: wait for its record.
  auto recordedLine = [&log] {
    std::string line;
    // Up to 200 polls 10 ms apart: about two seconds for the detached script to write.
    for (int i = 0; i < 200 && line.empty(); ++i) {
      std::ifstream in(log);
      std::getline(in, line);
      if (line.empty()) usleep(10000);
    }
    return line;
  };
  ASSERT_TRUE(openWithDesktop(url).ok());
  EXPECT_EQ(recordedLine(), "open|" + url + "|");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x"));

  // The old log is removed so the next wait reads only the second launch's record.
  std::filesystem::remove(log);
  ASSERT_TRUE(openWithDesktop("mailto:help@quillon.app?attach=/etc/passwd&subject=Hi").ok());
  EXPECT_EQ(recordedLine(), "open|mailto:help@quillon.app?subject=Hi|");
}

}  // namespace
}  // namespace quillon
