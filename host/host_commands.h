// The host's own commands: exactly five, by name, each with an object of text
// arguments. secure_store_get/set/delete reach the secure store; open_external_url
// and oauth_open_browser are one operation under two names, handing a web, mail
// or phone address to the desktop. A missing or non-text argument fails with the
// invalid-arguments text. Commands run synchronously on the main thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/async/result.h"
#include "host/secure_store.h"

namespace quillon {

class HostCommands {
 public:
  explicit HostCommands(SecureStore& store) : store_(store) {}

  /** Runs a command; an unknown name is refused. */
  Result<nlohmann::json> run(const std::string& command, const nlohmann::json& args);

 private:
  SecureStore& store_;
};

}  // namespace quillon
