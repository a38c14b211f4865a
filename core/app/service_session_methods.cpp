/*
 * Exposes ServiceSession to the page. The snapshot copies only chosen members of the user and the
 * account into a fixed shape. Each registered method checks the type of every argument before it
 * calls the session. An argument failure returns at once as a ready failed task, so the session is
 * never reached with a bad argument. login, register, logout and dismissBroadcast pass on the
 * session's own task; the other methods answer null or the session's error.
 */
#include "core/app/service_session_methods.h"

namespace quillon {
namespace {

Task<nlohmann::json> failed(const Error& error) { return readyTask<nlohmann::json>(error); }
Task<nlohmann::json> done() { return readyTask(nlohmann::json(nullptr)); }

// A missing member becomes null, so the page always sees every key.
nlohmann::json memberOrNull(const nlohmann::json& object, const char* key) {
  const nlohmann::json* member = memberAt(object, key);
  return member != nullptr ? *member : nlohmann::json(nullptr);
}

// What the page sees of a user: the four members the client reads, nothing else.
nlohmann::json userView(const nlohmann::json& user) {
  // Non-object input gives null rather than an object full of nulls; the tests show null for the
  // user after logout.
  if (!user.is_object()) return nullptr;
  return {{"id", memberOrNull(user, "id")},
          {"name", memberOrNull(user, "name")},
          {"email", memberOrNull(user, "email")},
          {"role", memberOrNull(user, "role")}};
}

nlohmann::json accountView(const nlohmann::json& account) {
  if (!account.is_object()) return nullptr;
  // broadcasts falls back to an empty array when arrayAt finds none, so the page can always
  // iterate it.
  const nlohmann::json* broadcasts = arrayAt(account, "broadcasts");
  return {{"status", memberOrNull(account, "status")},
          {"broadcasts", broadcasts != nullptr ? *broadcasts : nlohmann::json::array()},
          {"favorite_symbol", memberOrNull(account, "favorite_symbol")},
          {"sim_account", memberOrNull(account, "sim_account")}};
}

}  // namespace

nlohmann::json serviceSessionSnapshot(const ServiceSession& session) {
  const nlohmann::json& account = session.account();
  return {{"ready", session.ready()},
          {"user", userView(session.userJson())},
          {"account", accountView(account)},
          {"suspended", textAt(account, "status") == std::optional<std::string>("suspended")},
          {"configVersion", session.configVersion()},
          {"impersonating", session.impersonating() ? nlohmann::json{{"adminUser", userView(session.adminUser())}}
                                                    : nlohmann::json(nullptr)}};
}

void addServiceSessionMethods(BridgeMethods& methods, ServiceSession& session) {
  // Arguments are checked in order, and the first bad one fails the call, naming that argument.
  methods.add("serviceSession.login", [&session](const nlohmann::json& params) {
    auto email = textArg(params, "email");
    if (!email) return failed(email.error());
    auto password = textArg(params, "password");
    if (!password) return failed(password.error());
    return session.login(email.value(), password.value());
  });
  methods.add("serviceSession.register", [&session](const nlohmann::json& params) {
    auto email = textArg(params, "email");
    if (!email) return failed(email.error());
    auto first = textArg(params, "firstName");
    if (!first) return failed(first.error());
    auto last = textArg(params, "lastName");
    if (!last) return failed(last.error());
    auto password = textArg(params, "password");
    if (!password) return failed(password.error());
    return session.registerAccount(email.value(), first.value(), last.value(), password.value());
  });
  methods.add("serviceSession.logout", [&session](const nlohmann::json&) { return session.logout(); });
  methods.add("serviceSession.dismissBroadcast", [&session](const nlohmann::json& params) {
    const nlohmann::json* id = memberAt(params, "id");
    // An id passes if it is an integer or non-empty text; an absent id, an object or an empty
    // string is refused. The id is passed on as JSON, so it keeps its type.
    if (id == nullptr || !(id->is_number_integer() || !asText(*id).value_or("").empty())) {
      return failed(Error::make("InvalidArgs", "argument `id` must be a broadcast id"));
    }
    return session.dismissBroadcast(*id);
  });
  methods.add("serviceSession.setFavoriteSymbol", [&session](const nlohmann::json& params) {
    auto symbol = textArg(params, "symbol");
    if (!symbol) return failed(symbol.error());
    session.setFavoriteSymbol(symbol.value());
    return done();
  });
  methods.add("serviceSession.stopImpersonating", [&session](const nlohmann::json&) {
    // stopImpersonating returns a Status at once, so its error becomes a ready failed task.
    Status stopped = session.stopImpersonating();
    return stopped.ok() ? done() : failed(stopped.error());
  });
  methods.add("app.reportPage", [&session](const nlohmann::json& params) {
    // boolArg refuses non-boolean values such as the text "yes".
    auto visible = boolArg(params, "visible");
    if (!visible) return failed(visible.error());
    auto focused = boolArg(params, "focused");
    if (!focused) return failed(focused.error());
    session.reportPage(visible.value(), focused.value());
    return done();
  });
}

}  // namespace quillon
