/*
 * Checks how a JSON override text is laid over the build defaults. Keys it names replace just
 * their values, and every key toMap lists can be replaced. Each kind of bad text is refused with
 * code "ConfigInvalid" and a message naming both the source file and what was wrong.
 */
#include "core/app/app_config.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(AppConfig, OverrideReplacesOnlyTheKeysItNames) {
  auto result = applyConfigOverride(AppConfig::defaults(),
                                    R"({"service_base_url":"http://127.0.0.1:9/api","deriv_client_id":"x"})", "c.json");
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result.value().serviceBaseUrl, "http://127.0.0.1:9/api");
  EXPECT_EQ(result.value().derivClientId, "x");
  EXPECT_EQ(result.value().derivWsUrl, AppConfig::defaults().derivWsUrl);
}

TEST(AppConfig, EveryKeyOfTheDefaultsCanBeOverridden) {
  nlohmann::json all = nlohmann::json::object();
  for (const auto& [key, value] : AppConfig::defaults().toMap()) all[key] = "v-" + key;
  // Pins toMap to AppConfig's twelve text fields, so a field left out of the map fails here
  // instead of passing unchecked below.
  ASSERT_EQ(all.size(), 12u);
  auto result = applyConfigOverride(AppConfig::defaults(), all.dump(), "all.json");
  ASSERT_TRUE(result.ok());
  for (const auto& [key, value] : result.value().toMap()) EXPECT_EQ(value, "v-" + key);
}

TEST(AppConfig, BadFilesAreRefusedWithTheFileAndKeyNamed) {
  struct Case {
    const char* text;
    const char* mustMention;
  };
  const Case cases[] = {
      {"{not json", "is not valid JSON"},
      {"[1,2]", "must hold a JSON object"},
      {R"({"service_url":"x"})", "unknown key \"service_url\""},
      {R"({"deriv_ws_url":5})", "\"deriv_ws_url\" must be text"},
  };
  for (const Case& c : cases) {
    auto result = applyConfigOverride(AppConfig::defaults(), c.text, "/tmp/bad.json");
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error().code, "ConfigInvalid");
    // Every refusal must carry the source name passed in, so the message points at the file to
    // edit.
    EXPECT_NE(result.error().message.find("/tmp/bad.json"), std::string::npos) << result.error().message;
    EXPECT_NE(result.error().message.find(c.mustMention), std::string::npos) << result.error().message;
  }
}

}  // namespace
}  // namespace quillon
