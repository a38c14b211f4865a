/*
 * Tests the desktop entry text and the quoting of its Exec line by parsing the line back the way a
 * launcher would, then runs the registration against shell shims on a private PATH, and checks
 * which installed entries count as starting this executable.
 */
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
  // The file name keeps only the executable's basename, and the entry's lines must match byte for
  // byte in their fixed order.
  EXPECT_EQ(desktopEntryFileName("/opt/quillon/bin/quillon"), "quillon-handler.desktop");
  EXPECT_EQ(desktopEntryText("Quillon", "/opt/quillon/bin/quillon", {"quillon"}),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quillon\n"
            "Exec=\"/opt/quillon/bin/quillon\" %u\n"
            "Terminal=false\n"
            "MimeType=x-scheme-handler/quillon;\n"
            "NoDisplay=true\n");
  // Two schemes give two MimeType entries, each followed by its own semicolon.
  EXPECT_NE(desktopEntryText("Quillon", "/q", {"quillon", "q2"})
                .find("MimeType=x-scheme-handler/quillon;x-scheme-handler/q2;\n"),
            std::string::npos);
}

// Reads an entry's Exec line back as a desktop launcher does: the key file's string
// escapes, then the field codes (`%u` becomes the link), then the shell-like quoting.
std::vector<std::string> launchArguments(const std::string& entryText, const std::string& link) {
  // The key-file reader removes the string escapes, so `\\$` read from the file comes back as `\$`
  // before the field codes are expanded.
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  std::vector<std::string> out;
  gchar* exec = nullptr;
  if (g_key_file_load_from_data(file, entryText.c_str(), entryText.size(), G_KEY_FILE_NONE, &error)) {
    exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
  }
  g_key_file_free(file);
  if (exec == nullptr) {
    ADD_FAILURE() << (error != nullptr ? error->message : "no Exec");
    g_clear_error(&error);
    return out;
  }
  std::string expanded;
  for (const char* p = exec; *p != '\0'; ++p) {
    // Only `%%` and `%u` are expanded here; any other percent sign is copied through unchanged.
    if (*p == '%' && (p[1] == '%' || p[1] == 'u')) {
      ++p;
      if (*p == '%') {
        expanded += '%';
      } else {
        // The link is shell-quoted before it is inserted so that its `&` and `?` survive the
        // argument split below as part of one argument.
        gchar* quoted = g_shell_quote(link.c_str());
        expanded += quoted;
        g_free(quoted);
      }
    } else {
      expanded += *p;
    }
  }
  g_free(exec);
  gchar** argv = nullptr;
  // Shell-like parsing removes the double quotes and the remaining backslashes, so a path written
  // correctly comes back exactly as it was given.
  if (!g_shell_parse_argv(expanded.c_str(), nullptr, &argv, &error)) {
    ADD_FAILURE() << error->message;
    g_clear_error(&error);
    return out;
  }
  for (gchar** arg = argv; *arg != nullptr; ++arg) out.emplace_back(*arg);
  g_strfreev(argv);
  return out;
}

TEST(DesktopEntry, ExecQuotesEveryPathSoTheLauncherGetsItBack) {
  struct Case {
    std::string path;
    std::string exec;  // as written in the file
  };
  // Each case shows the written form: a double quote in the path becomes `\\"` in the file, a
  // backslash becomes four, `%u` in a path becomes `%%u` so that it is not taken as the field
  // code, a newline or tab becomes an escape, and a single quote or non-ASCII letters pass through
  // unchanged.
  const Case cases[] = {
      {"/opt/q/quillon", R"("/opt/q/quillon")"},
      {"/home/a b/My Apps/quillon", R"("/home/a b/My Apps/quillon")"},
      {R"(/tmp/say "hi"/quillon)", R"("/tmp/say \\"hi\\"/quillon")"},
      {"/tmp/`id`/quillon", R"("/tmp/\\`id\\`/quillon")"},
      {"/tmp/$HOME/quillon", R"("/tmp/\\$HOME/quillon")"},
      {R"(/tmp/back\slash/quillon)", R"("/tmp/back\\\\slash/quillon")"},
      {"/tmp/100%u/quillon", R"("/tmp/100%%u/quillon")"},
      {"/tmp/line\nbreak\ttab/quillon", R"("/tmp/line\nbreak\ttab/quillon")"},
      {"/tmp/ünï'côdé/quillon", R"("/tmp/ünï'côdé/quillon")"},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(desktopExecArgument(each.path), each.exec) << each.path;
    const std::string entry = desktopEntryText("Quillon", each.path, {"quillon"});
    // The round trip must give exactly two arguments, the path and the whole link, for every case.
    EXPECT_EQ(launchArguments(entry, "quillon://deriv-callback?code=1&state=2"),
              (std::vector<std::string>{each.path, "quillon://deriv-callback?code=1&state=2"}))
        << each.path;
  }
}

// Runs the registration with PATH holding only shims, so nothing reaches the real desktop.
class SchemeRegistration : public ::testing::Test {
 protected:
  // The pid in the folder name keeps parallel test processes apart, and PATH holds only the shim
  // folder, so any tool without a shim is simply missing.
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
  // Each shim appends its arguments as one line to calls.log and exits with the given code, so a
  // test can check both the order of the calls and how failure is reported.
  void shim(const std::string& name, int exitCode) {
    auto path = dir_ / "bin" / name;
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" >> " << (dir_ / "calls.log").string() << "\nexit " << exitCode
                        << "\n";
    // owner_all includes execute permission, which the shell needs in order to run the shim.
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
  // The expected log is one line per tool: update-desktop-database with the folder, then xdg-mime
  // naming the entry file and the scheme's MIME type.
  EXPECT_EQ(calls(), apps + "\ndefault quillon-handler.desktop x-scheme-handler/quillon\n");
}

TEST_F(SchemeRegistration, AMissingOrFailingToolIsReported) {
  auto apps = (dir_ / "apps").string();
  // No shims exist yet, so the first tool is not found on PATH, and the error must name it.
  Status missing = registerDeepLinkScheme(apps, "/opt/q/quillon", "quillon");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("update-desktop-database"), std::string::npos);

  shim("update-desktop-database", 0);
  // The first tool now succeeds and xdg-mime exits with 3, so the reported failure must name
  // xdg-mime instead.
  shim("xdg-mime", 3);
  Status failing = registerDeepLinkScheme(apps, "/opt/q/quillon", "quillon");
  ASSERT_FALSE(failing.ok());
  EXPECT_NE(failing.error().message.find("xdg-mime"), std::string::npos);
}

// An installed entry claims the links only for the program it starts.
TEST_F(SchemeRegistration, AnInstalledEntryServesOnlyTheProgramItStarts) {
  // A fake root keeps the installed binary and its entry apart from a second build of the same
  // name placed elsewhere under dir_.
  const auto root = dir_ / "root";
  std::filesystem::create_directories(root / "usr/bin");
  std::filesystem::create_directories(root / "usr/share/applications");
  const auto installed = root / "usr/bin/quillon";
  std::ofstream(installed) << "#!/bin/sh\n";
  std::filesystem::permissions(installed, std::filesystem::perms::owner_all);
  const auto other = dir_ / "build/bin/quillon";
  std::filesystem::create_directories(other.parent_path());
  std::ofstream(other) << "#!/bin/sh\n";
  // The first data folder does not exist, so the lookup has to go on to the second one, where the
  // entry lives.
  const std::vector<std::string> dataDirs{(dir_ / "elsewhere").string(), (root / "usr/share").string()};
  const auto entry = root / "usr/share/applications/com.quillon.app.desktop";
  // With PATH set to the fake bin folder, the bare name "quillon" resolves to the installed copy;
  // TearDown restores the original PATH.
  setenv("PATH", (root / "usr/bin").c_str(), 1);

  struct Case {
    std::string exec;
    std::filesystem::path program;
    bool launches;
  } cases[] = {
      {"quillon %u", installed, true},                         // a bare name found on PATH
      {"quillon %u", other, false},                            // a build elsewhere keeps its own registration
      {"\"" + installed.string() + "\" %u", installed, true},  // an absolute path
      {"missing-program %u", installed, false},
  };
  for (const Case& each : cases) {
    // The entry is rewritten for each case, so only that case's Exec line is read.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Quillon\nExec=" << each.exec << "\n";
    EXPECT_EQ(systemEntryLaunches(each.program.string(), dataDirs), each.launches) << each.exec;
  }
  std::filesystem::remove(entry);
  // With the entry removed, no data folder matches, so even the installed program is not
  // considered started by an entry.
  EXPECT_FALSE(systemEntryLaunches(installed.string(), dataDirs));
}

}  // namespace
}  // namespace quillon
