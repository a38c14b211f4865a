#include "host/scheme_registration.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillon {
namespace {

TEST(DesktopEntry, LinesInTheirFixedOrder) {
  EXPECT_EQ(desktopEntryFileName("/opt/quillon/bin/quillon"), "quillon-handler.desktop");
  EXPECT_EQ(desktopEntryText("Quillon", "/opt/quillon/bin/quillon", {"quillon"}),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quillon\n"
            "Exec=\"/opt/quillon/bin/quillon\" %u\n"
            "Terminal=false\n"
            "MimeType=x-scheme-handler/quillon;\n"
            "NoDisplay=true\n");
  EXPECT_NE(desktopEntryText("Quillon", "/q", {"quillon", "q2"})
                .find("MimeType=x-scheme-handler/quillon;x-scheme-handler/q2;\n"),
            std::string::npos);
}

// Runs the registration with PATH holding only shims, so nothing reaches the real desktop.
class SchemeRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quillon-scheme-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "bin");
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir_ / "bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  void shim(const std::string& name, int exitCode) {
    auto path = dir_ / "bin" / name;
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" >> " << (dir_ / "calls.log").string() << "\nexit " << exitCode
                        << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::string calls() {
    std::ifstream in(dir_ / "calls.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path dir_;
  std::string oldPath_;
};

TEST_F(SchemeRegistration, WritesTheEntryAndRunsBothTools) {
  shim("update-desktop-database", 0);
  shim("xdg-mime", 0);
  auto apps = (dir_ / "data" / "applications").string();
  Status result = registerDeepLinkScheme(apps, "/opt/q/quillon", "quillon");
  ASSERT_TRUE(result.ok()) << result.error().message;
  std::ifstream entry(apps + "/quillon-handler.desktop");
  std::stringstream text;
  text << entry.rdbuf();
  EXPECT_EQ(text.str(), desktopEntryText("Quillon", "/opt/q/quillon", {"quillon"}));
  EXPECT_EQ(calls(), apps + "\ndefault quillon-handler.desktop x-scheme-handler/quillon\n");
}

TEST_F(SchemeRegistration, AMissingOrFailingToolIsReported) {
  auto apps = (dir_ / "apps").string();
  Status missing = registerDeepLinkScheme(apps, "/opt/q/quillon", "quillon");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("update-desktop-database"), std::string::npos);

  shim("update-desktop-database", 0);
  shim("xdg-mime", 3);
  Status failing = registerDeepLinkScheme(apps, "/opt/q/quillon", "quillon");
  ASSERT_FALSE(failing.ok());
  EXPECT_NE(failing.error().message.find("xdg-mime"), std::string::npos);
}

}  // namespace
}  // namespace quillon
