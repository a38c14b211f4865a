/*
 * Checks scriptHeapSettings with a map read through the same reader shape as getenv. An empty map
 * yields the single pair that turns generational collection off. Once the variable is present,
 * nothing is returned.
 */
#include "host/script_heap_policy.h"

#include <gtest/gtest.h>

#include <map>

namespace quillon {
namespace {

TEST(ScriptHeapPolicyTest, EveryCollectionIsFullUnlessTheEnvironmentSaysOtherwise) {
  std::map<std::string, std::string> environment;
  const auto read = [&environment](const std::string& name) -> std::optional<std::string> {
    auto found = environment.find(name);
    return found != environment.end() ? std::optional<std::string>(found->second) : std::nullopt;
  };
  EXPECT_EQ(scriptHeapSettings(read),
            (std::vector<std::pair<std::string, std::string>>{{"JSC_useGenerationalGC", "false"}}));
  // Even "true" is kept, so a value set on purpose wins over the policy.
  environment["JSC_useGenerationalGC"] = "true";
  EXPECT_TRUE(scriptHeapSettings(read).empty());
}

}  // namespace
}  // namespace quillon
