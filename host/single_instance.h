// The single-instance guard. The first process owns a well-known name on the
// session bus and serves one object with the method ExecuteCallback(argv, cwd);
// a later launch calls that method with its own arguments and ends. Without a
// session bus the process runs as a lone instance. The guard lives for the whole
// run on the main thread; its method calls are dispatched on the main loop.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace quillon {

/** "<identifier>.SingleInstance" with every "-" turned into "_". */
std::string singleInstanceBusName(const std::string& identifier);
/** The bus name with "." turned into "/" and a leading "/". */
std::string singleInstanceObjectPath(const std::string& busName);

inline constexpr const char* kSingleInstanceInterface = "org.SingleInstance.DBus";

class SingleInstanceGuard {
 public:
  using Callback = std::function<void(std::vector<std::string> argv, std::string cwd)>;

  enum class Outcome {
    kFirstInstance,  // this process owns the name and serves the object
    kForwarded,      // another instance got our arguments; end with status 0
    kNoBus,          // no session bus: run alone
  };

  SingleInstanceGuard() = default;
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
  ~SingleInstanceGuard();

  /**
   * Claims the name without replacing an owner, or forwards `argv` and `cwd` to the
   * owner. `onExecute` is called on the main loop for every later launch.
   */
  Outcome claim(const std::string& identifier, const std::vector<std::string>& argv, const std::string& cwd,
                Callback onExecute);

 private:
  static void handleMethodCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  GDBusConnection* connection_ = nullptr;
  guint registrationId_ = 0;
  Callback onExecute_;
};

}  // namespace quillon
