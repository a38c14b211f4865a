/*
 * Dispatches the host's commands by name. Each command reads its text arguments with textParam,
 * which supplies the invalid-arguments error, then calls the secure store or the desktop opener.
 * Store and opener failures are remade with an empty name, keeping only their message.
 */
#include "host/host_commands.h"

#include "host/message_channel.h"
#include "host/url_opener.h"

namespace quillon {
namespace {

// Command failures carry only the failure text, as the commands define them.
Error failureText(const Error& error) { return Error::make("", error.message); }

}  // namespace

Result<nlohmann::json> HostCommands::run(const std::string& command, const nlohmann::json& args) {
  if (command == "secure_store_get") {
    auto key = textParam(args, "key", command);
    if (!key) return key.error();
    auto got = store_.get(key.value());
    if (!got) return failureText(got.error());
    const SecureGetResult& result = got.value();
    // A missing value is sent as JSON null rather than left out, and the backend name is present
    // in both cases.
    return nlohmann::json{{"value", result.value ? nlohmann::json(*result.value) : nlohmann::json(nullptr)},
                          {"backend", result.backend}};
  }
  if (command == "secure_store_set") {
    auto key = textParam(args, "key", command);
    if (!key) return key.error();
    auto value = textParam(args, "value", command);
    if (!value) return value.error();
    auto set = store_.set(key.value(), value.value());
    if (!set) return failureText(set.error());
    return nlohmann::json{{"backend", set.value().backend}};
  }
  if (command == "secure_store_delete") {
    auto key = textParam(args, "key", command);
    if (!key) return key.error();
    Status removed = store_.remove(key.value());
    if (!removed) return failureText(removed.error());
    return nlohmann::json(nullptr);
  }
  // Both names lead to the same opener call and the same checks.
  if (command == "open_external_url" || command == "oauth_open_browser") {
    auto url = textParam(args, "url", command);
    if (!url) return url.error();
    Status opened = openWithDesktop(url.value());
    if (!opened) return failureText(opened.error());
    return nlohmann::json(nullptr);
  }
  // The unknown name is echoed into the refusal text.
  return Error::make("", "command " + command + " not found");
}

}  // namespace quillon
