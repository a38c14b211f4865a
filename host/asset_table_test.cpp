/*
 * Checks path resolution against a fake lookup that records every name it is asked. Also checks
 * the extension-to-type table and serving from the generated table. These tests expect the table
 * to hold a script, a 12-byte sound and a page titled Quillon. Every served answer, fallbacks
 * included, must carry the exact content policy header.
 */
#include "host/asset_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillon {
namespace {

TEST(AssetLookup, TriesPathThenHtmlThenIndexThenThePage) {
  const std::set<std::string> present = {"index.html", "assets/app.js", "docs.html", "help/index.html", "my file.txt"};
  std::vector<std::string> asked;
  // Each asked name is recorded so that the probe order can be checked below.
  auto has = [&](const std::string& name) {
    asked.push_back(name);
    return present.count(name) > 0;
  };
  struct Case {
    const char* request;
    const char* served;
  };
  const Case cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/assets/app.js", "assets/app.js"},
      {"/docs", "docs.html"},
      {"/help", "help/index.html"},
      {"/help/", "help/index.html"},
      {"/my%20file.txt", "my file.txt"},
      {"/trade", "index.html"},
      {"/bad%zzescape", "index.html"},
  };
  for (const Case& c : cases) {
    auto resolved = resolveAssetPath(c.request, has);
    ASSERT_TRUE(resolved.has_value()) << c.request;
    EXPECT_EQ(*resolved, c.served) << c.request;
  }

  asked.clear();
  EXPECT_EQ(resolveAssetPath("/positions", has), "index.html");
  // Exactly four probes are made, in this order, all without a leading slash.
  EXPECT_EQ(asked, (std::vector<std::string>{"positions", "positions.html", "positions/index.html", "index.html"}));
}

TEST(AssetLookup, NothingWhenEvenThePageIsMissing) {
  EXPECT_FALSE(resolveAssetPath("/x", [](const std::string&) { return false; }).has_value());
}

TEST(AssetLookup, MimeTypeFollowsTheExtension) {
  EXPECT_EQ(mimeTypeFor("index.html"), "text/html");
  EXPECT_EQ(mimeTypeFor("assets/index-abc.js"), "text/javascript");
  // Upper-case extensions are lowercased before lookup.
  EXPECT_EQ(mimeTypeFor("assets/index-abc.CSS"), "text/css");
  EXPECT_EQ(mimeTypeFor("sounds/receive.wav"), "audio/wav");
  EXPECT_EQ(mimeTypeFor("sounds/close.mp3"), "audio/mpeg");
  EXPECT_EQ(mimeTypeFor("fonts/inter.woff2"), "font/woff2");
  // The dot is in a directory name, so the file has no extension.
  EXPECT_EQ(mimeTypeFor("dir.d/noextension"), "application/octet-stream");
}

TEST(AssetTable, ServesDecompressedBytesWithTheirType) {
  auto script = serveAsset("/assets/index-abc.js");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->bytes, "console.log('page');");
  EXPECT_EQ(script->mimeType, "text/javascript");

  auto sound = serveAsset("/sounds/send.wav");
  ASSERT_TRUE(sound.has_value());
  EXPECT_EQ(sound->bytes.size(), 12u);
  EXPECT_EQ(sound->mimeType, "audio/wav");

  // A route with no file of its own resolves to the page.
  auto screen = serveAsset("/dashboard");
  ASSERT_TRUE(screen.has_value());
  EXPECT_EQ(screen->path, "index.html");
  EXPECT_NE(screen->bytes.find("<title>Quillon</title>"), std::string::npos);
}

TEST(AssetTable, EveryAnswerCarriesTheContentPolicy) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data: blob:; "
       "media-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; object-src 'none'"},
  };
  for (const char* path : {"/", "/index.html", "/assets/index-abc.js", "/sounds/send.wav", "/trade"}) {
    auto served = serveAsset(path);
    ASSERT_TRUE(served.has_value()) << path;
    EXPECT_EQ(served->headers, expected) << path;
  }
}

}  // namespace
}  // namespace quillon
