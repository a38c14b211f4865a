/*
 * Exercises the app.* methods against a fake host whose open_external_url command records each
 * address it receives. The cases pin which schemes reach the opener, and that a refused or
 * malformed address touches neither that command nor the web view. They also pin the fallback to
 * the web view when the desktop opener fails. Further cases show that the channel address comes
 * only from configuration, and how page log lines are flattened and cut.
 */
#include "core/app/app_methods.h"

#include <gtest/gtest.h>

#include "core/app/fake_host_services.h"

namespace quillon {
namespace {

struct AppMethodsFixture {
  FakeHostServices host;
  HostBridge bridge{host};
  BridgeMethods methods;
  std::vector<std::string> opened;

  AppMethodsFixture() {
    // Stands in for a desktop that opens the address: it records it and answers null.
    host.commands["open_external_url"] = [this](const nlohmann::json& args) -> Result<nlohmann::json> {
      opened.push_back(textAt(args, "url").value_or(""));
      return nlohmann::json(nullptr);
    };
    // The channel address given here is the only one app.openTelegram may open.
    addAppMethods(methods, bridge, "https://t.me/quillon_test");
  }

  Result<nlohmann::json> call(const std::string& name, const nlohmann::json& params) {
    auto task = methods.call(name, params);
    // The fake command answers synchronously, so each task must already be finished when call
    // reads its result.
    EXPECT_TRUE(task.done()) << name;
    return task.result();
  }
};

TEST(AppOpenExternal, OnlyWebMailAndPhoneAddressesReachTheOpener) {
  struct Case {
    const char* url;
    bool opens;
  };
  // Scheme matching ignores case, so HTTP passes, but nothing else is loosened. A leading space, a
  // space inside the scheme, a relative path and the empty string are all refused.
  const Case cases[] = {
      {"https://deriv.com/", true},
      {"HTTP://example.com/a?b=c", true},
      {"mailto:help@quillon.app", true},
      {"tel:+441234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"quillon://deriv-callback?code=1", false},
      {"app://localhost/index.html", false},
      {"data:text/html,<b>x</b>", false},
      {"smb://host/share", false},
      {"/relative/path", false},
      {" https://leading-space.example", false},
      {"ht tp://example.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case keeps `opened` holding only this case's address.
    AppMethodsFixture fixture;
    auto answer = fixture.call("app.openExternal", {{"url", c.url}});
    if (c.opens) {
      ASSERT_TRUE(answer.ok()) << c.url;
      EXPECT_TRUE(answer.value().is_null()) << c.url;
      EXPECT_EQ(fixture.opened, std::vector<std::string>{c.url});
    } else {
      ASSERT_FALSE(answer.ok()) << c.url;
      EXPECT_EQ(answer.error().code, "InvalidArgs") << c.url;
      // Both the command record and the web-view list stay empty, so a refused address goes
      // nowhere by either route.
      EXPECT_TRUE(fixture.host.invoked.empty()) << c.url;
      EXPECT_TRUE(fixture.host.openedInWebView.empty()) << c.url;
    }
  }
}

TEST(AppOpenExternal, AMissingOrNonTextAddressIsRefusedNamingIt) {
  AppMethodsFixture fixture;
  for (const nlohmann::json& params : {nlohmann::json::object(), nlohmann::json{{"url", 5}}}) {
    auto answer = fixture.call("app.openExternal", params);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().code, "InvalidArgs");
    EXPECT_NE(answer.error().message.find("url"), std::string::npos);
  }
  EXPECT_TRUE(fixture.host.invoked.empty());
}

TEST(AppOpenExternal, WhenTheDesktopCannotOpenItTheWebViewIsAsked) {
  AppMethodsFixture fixture;
  // The desktop opener fails here. The call still succeeds because the address is then opened in
  // the web view.
  fixture.host.commands["open_external_url"] = [](const nlohmann::json&) -> Result<nlohmann::json> {
    return Error::make("", "No program to open links was found");
  };
  auto answer = fixture.call("app.openExternal", {{"url", "https://deriv.com/"}});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(fixture.host.openedInWebView, std::vector<std::string>{"https://deriv.com/"});
}

TEST(AppOpenTelegram, OpensTheConfiguredChannelWhateverThePageSends) {
  AppMethodsFixture fixture;
  // The page's url member is ignored; only the configured channel is opened.
  auto answer = fixture.call("app.openTelegram", {{"url", "https://evil.example/"}});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(fixture.opened, std::vector<std::string>{"https://t.me/quillon_test"});

  // A configured address of a refused scheme goes nowhere.
  BridgeMethods methods;
  // A second table on the same bridge, configured with a file address, shows that configured
  // addresses pass the same scheme check.
  addAppMethods(methods, fixture.bridge, "file:///tmp/x");
  auto refused = methods.call("app.openTelegram", nlohmann::json::object());
  ASSERT_TRUE(refused.done());
  EXPECT_FALSE(refused.result().ok());
  // Still one opened address: the refused file address never reached the opener.
  EXPECT_EQ(fixture.opened.size(), 1u);
}

TEST(AppLog, WritesThePageLineTaggedOnOneLineAndCut) {
  AppMethodsFixture fixture;
  testing::internal::CaptureStderr();
  auto plain = fixture.call("app.log", {{"message", "content policy refused inline by script-src-elem"}});
  auto forged = fixture.call("app.log", {{"message", "one\n[Quillon] forged\r\tline"}, {"level", "warn"}});
  // The two-byte é straddles the 2000-byte limit, so the cut falls back to 1999 bytes and drops
  // the é with the tail.
  auto longLine = fixture.call("app.log", {{"message", std::string(kPageLogLimit - 1, 'x') + "é tail"}});
  const std::string written = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(plain.ok() && forged.ok() && longLine.ok());
  // The newline becomes one space; the carriage return and tab become two spaces between "forged"
  // and "line".
  EXPECT_EQ(written,
            "[Page] content policy refused inline by script-src-elem\n"
            "[Page] one [Quillon] forged  line\n"
            "[Page] " +
                std::string(kPageLogLimit - 1, 'x') + "…\n");
}

TEST(AppLog, RefusesAMissingMessageAndAnUnknownLevel) {
  AppMethodsFixture fixture;
  auto missing = fixture.call("app.log", nlohmann::json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "InvalidArgs");
  // "error" is not one of the two accepted levels, so it is refused rather than mapped.
  auto level = fixture.call("app.log", {{"message", "x"}, {"level", "error"}});
  ASSERT_FALSE(level.ok());
  EXPECT_EQ(level.error().code, "InvalidArgs");
}

}  // namespace
}  // namespace quillon
