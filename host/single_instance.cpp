/*
 * Lets one process per identifier own a session-bus name and serve an object whose ExecuteCallback
 * method receives the arguments of later launches. claim opens the bus, registers the object, then
 * requests the name without queueing. When it gets the name, handleMethodCall hands each call's
 * argv and cwd to the stored callback. Otherwise claim drops its registration and calls the
 * owner's method with its own argv and cwd. The guard's address is the registration's user data,
 * so it must stay in place until its destructor unregisters.
 */
#include "host/single_instance.h"

#include <algorithm>
#include <cstdio>

namespace quillon {
namespace {

// Describes the one interface served: ExecuteCallback takes an array of strings and one string and
// returns nothing.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.SingleInstance.DBus">
    <method name="ExecuteCallback">
      <arg name="argv" type="as" direction="in"/>
      <arg name="cwd" type="s" direction="in"/>
    </method>
  </interface>
</node>)";

constexpr guint32 kDoNotQueue = 4;    // DBUS_NAME_FLAG_DO_NOT_QUEUE
constexpr guint32 kPrimaryOwner = 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
constexpr guint32 kAlreadyOwner = 4;  // DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER

// Returns a floating array of strings, which the "@as" in g_variant_new consumes.
GVariant* argvVariant(const std::vector<std::string>& argv) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const std::string& arg : argv) g_variant_builder_add(&builder, "s", arg.c_str());
  return g_variant_builder_end(&builder);
}

}  // namespace

// Hyphens are replaced because the object path is built from this name, and object path elements
// allow only letters, digits and underscores.
std::string singleInstanceBusName(const std::string& identifier) {
  std::string name = identifier + ".SingleInstance";
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

std::string singleInstanceObjectPath(const std::string& busName) {
  std::string path = "/" + busName;
  std::replace(path.begin(), path.end(), '.', '/');
  return path;
}

// Unregisters only while the object is still served, then drops the connection reference.
SingleInstanceGuard::~SingleInstanceGuard() {
  if (connection_ != nullptr) {
    if (registrationId_ != 0) g_dbus_connection_unregister_object(connection_, registrationId_);
    g_object_unref(connection_);
  }
}

SingleInstanceGuard::Outcome SingleInstanceGuard::claim(const std::string& identifier,
                                                        const std::vector<std::string>& argv, const std::string& cwd,
                                                        Callback onExecute) {
  GError* error = nullptr;
  connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // Having no session bus here, like a failed registration or name request below, makes the
  // process run alone.
  if (connection_ == nullptr) {
    g_clear_error(&error);
    return Outcome::kNoBus;
  }
  const std::string busName = singleInstanceBusName(identifier);
  const std::string objectPath = singleInstanceObjectPath(busName);

  // The object is served before the name is requested, so a launch that finds the
  // name taken can always reach the method.
  onExecute_ = std::move(onExecute);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // The vtable is static because it must outlive the registration. register_object keeps its own
  // reference to the interface info, so the parsed node can be released at once.
  static const GDBusInterfaceVTable vtable = {&SingleInstanceGuard::handleMethodCall, nullptr, nullptr, {}};
  registrationId_ = g_dbus_connection_register_object(connection_, objectPath.c_str(), node->interfaces[0], &vtable,
                                                      this, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (registrationId_ == 0) {
    g_clear_error(&error);
    return Outcome::kNoBus;
  }

  // Because of DO_NOT_QUEUE, a taken name is answered at once instead of putting this process in
  // line for it.
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", busName.c_str(), kDoNotQueue),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return Outcome::kNoBus;
  }
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  // Any other reply means the name is held by another process.
  if (code == kPrimaryOwner || code == kAlreadyOwner) return Outcome::kFirstInstance;

  // This process will not serve, so the object is withdrawn and the destructor only drops the
  // connection.
  g_dbus_connection_unregister_object(connection_, registrationId_);
  registrationId_ = 0;
  // Waits at most 5000 ms for the owner; a null reply type accepts whatever the owner returns.
  GVariant* result = g_dbus_connection_call_sync(
      connection_, busName.c_str(), objectPath.c_str(), kSingleInstanceInterface, "ExecuteCallback",
      g_variant_new("(@ass)", argvVariant(argv), cwd.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (result == nullptr) {
    // A failed call is only logged: the name has an owner, so this still reports kForwarded rather
    // than run alongside it.
    std::fprintf(stderr, "[Quillon] could not reach the running instance: %s\n", error->message);
    g_clear_error(&error);
  } else {
    g_variant_unref(result);
  }
  return Outcome::kForwarded;
}

void SingleInstanceGuard::handleMethodCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* guard = static_cast<SingleInstanceGuard*>(self);
  // Only ExecuteCallback is handled; any other method is answered with UnknownMethod.
  if (g_strcmp0(method, "ExecuteCallback") != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
    return;
  }
  GVariantIter* iter = nullptr;
  const char* cwd = nullptr;
  // "&s" borrows strings from parameters, so cwd and each argument are copied into std::string
  // before the reply releases the invocation.
  g_variant_get(parameters, "(as&s)", &iter, &cwd);
  std::vector<std::string> argv;
  const char* arg = nullptr;
  while (g_variant_iter_next(iter, "&s", &arg)) argv.emplace_back(arg);
  g_variant_iter_free(iter);
  std::string workingDir = cwd;
  // Answer first so the later launch can end at once, then act on the arguments.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The callback runs after the reply, on the main loop; an empty callback is skipped.
  if (guard->onExecute_) guard->onExecute_(std::move(argv), std::move(workingDir));
}

}  // namespace quillon
