/*
 * Sets JSC_useGenerationalGC to false in the environment unless it is already set, so
 * JavaScriptCore does a full collection every time. scriptHeapSettings decides through an injected
 * reader; applyScriptHeapPolicy gives it getenv and then calls setenv.
 */
#include "host/script_heap_policy.h"

#include <cstdlib>

namespace quillon {

std::vector<std::pair<std::string, std::string>> scriptHeapSettings(
    const std::function<std::optional<std::string>(const std::string&)>& current) {
  std::vector<std::pair<std::string, std::string>> out;
  // A value that is already set is kept whatever it is, including "true".
  if (!current("JSC_useGenerationalGC")) out.emplace_back("JSC_useGenerationalGC", "false");
  return out;
}

void applyScriptHeapPolicy() {
  const auto read = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  // An overwrite flag of 0 also keeps a value that appeared after the read.
  for (const auto& [name, value] : scriptHeapSettings(read)) setenv(name.c_str(), value.c_str(), 0);
}

}  // namespace quillon
