/*
 * Fills a BridgeMethods table with the page's broker.* calls; each handler is a lambda holding the
 * BrokerSession by reference, so the session must outlive the table. Each handler reads its
 * arguments with the typed readers and returns an already-finished failure naming the argument
 * before it touches the session; otherwise it makes one session call. Calls whose session work is
 * a task go through afterwards, which answers null once the task finishes; broker.disconnectDeriv
 * returns the session's task unchanged. The sign-in calls reach the session's connect panel.
 */
#include "core/app/broker_methods.h"

#include "core/async/combinators.h"

namespace quillon {
namespace {

using Answer = Task<nlohmann::json>;

// An answer that is already finished, with a null value.
Answer done() { return readyTask(nlohmann::json(nullptr)); }
// For example, invalid("kind", "must be …") fails with code "InvalidArgs" and the message
// "argument `kind` must be …".
Answer invalid(const std::string& name, const std::string& rule) {
  return readyTask<nlohmann::json>(Error::make("InvalidArgs", "argument `" + name + "` " + rule));
}
// Drops the task's value and answers null once it succeeds; the page waits only for completion.
template <typename T>
Answer afterwards(Task<T> task) {
  return mapResult(std::move(task), [](const T&) -> Result<nlohmann::json> { return nlohmann::json(nullptr); });
}

// The option `name` when given: nothing when absent or null, the value, or an error naming it.
Result<std::optional<bool>> optionalFlag(const nlohmann::json& params, const char* name) {
  // An absent or null member gives an empty optional, so the caller can apply its own default.
  const nlohmann::json* given = memberAt(params, name);
  if (given == nullptr || given->is_null()) return std::optional<bool>();
  // A present value that is not a bool fails with boolArg's error.
  auto flag = boolArg(params, name);
  if (!flag) return flag.error();
  return std::optional<bool>(flag.value());
}

// Every argument is checked before session.toast runs, so a bad kind, id or flag shows no toast.
Answer showToast(BrokerSession& session, const nlohmann::json& params) {
  auto msg = textArg(params, "msg");
  if (!msg) return readyTask<nlohmann::json>(msg.error());
  // kind defaults to "info" when it is not given.
  auto kindText = optionalTextArg(params, "kind", "info");
  if (!kindText) return readyTask<nlohmann::json>(kindText.error());
  std::optional<ToastKind> kind = toastKindFromText(kindText.value());
  if (!kind) return invalid("kind", "must be \"info\", \"good\" or \"bad\"");
  ToastOptions options;
  // When id is absent or null, options.id stays unset.
  if (const nlohmann::json* id = memberAt(params, "id"); id != nullptr && !id->is_null()) {
    options.id = toastIdFromJson(*id);
    if (!options.id) return invalid("id", "must be a string or a whole number");
  }
  auto persistent = optionalFlag(params, "persistent");
  if (!persistent) return readyTask<nlohmann::json>(persistent.error());
  auto sound = optionalFlag(params, "sound");
  if (!sound) return readyTask<nlohmann::json>(sound.error());
  // Both flags default to false.
  options.persistent = persistent.value().value_or(false);
  options.sound = sound.value().value_or(false);
  // The answer is the toast's id as JSON.
  return readyTask(toastIdJson(session.toast(msg.value(), *kind, options)));
}

void addSignInMethods(BridgeMethods& methods, BrokerSession& session) {
  methods.add("broker.beginLogin", [&session](const nlohmann::json&) { return afterwards(session.panel().login()); });
  methods.add("broker.cancelLogin", [&session](const nlohmann::json&) {
    session.panel().cancel();
    return done();
  });
  // text defaults to "" when absent, so the panel handles an empty paste; a non-string text fails
  // here.
  methods.add("broker.completeLogin", [&session](const nlohmann::json& params) {
    auto text = optionalTextArg(params, "text", "");
    if (!text) return readyTask<nlohmann::json>(text.error());
    return afterwards(session.panel().submitPaste(text.value()));
  });
}

}  // namespace

void addBrokerMethods(BridgeMethods& methods, BrokerSession& session) {
  methods.add("broker.setTheme", [&session](const nlohmann::json& params) {
    auto theme = textArg(params, "theme");
    if (!theme) return readyTask<nlohmann::json>(theme.error());
    // Any theme other than the two listed is rejected before the session is called.
    if (theme.value() != "dark" && theme.value() != "light") return invalid("theme", "must be \"dark\" or \"light\"");
    session.setTheme(theme.value());
    return done();
  });
  methods.add("broker.setAdvancedMode", [&session](const nlohmann::json& params) {
    auto on = boolArg(params, "on");
    if (!on) return readyTask<nlohmann::json>(on.error());
    session.setAdvancedMode(on.value());
    return done();
  });
  methods.add("broker.setNav", [&session](const nlohmann::json& params) {
    auto page = textArg(params, "page");
    if (!page) return readyTask<nlohmann::json>(page.error());
    // An empty page name fails InvalidArgs.
    if (page.value().empty()) return invalid("page", "must not be empty");
    session.setNav(page.value());
    return done();
  });
  methods.add("broker.setPendingSymbol", [&session](const nlohmann::json& params) {
    const nlohmann::json* given = memberAt(params, "symbol");
    // An absent or null symbol clears the pending symbol instead of failing.
    if (given == nullptr || given->is_null()) {
      session.setPendingSymbol(std::nullopt);
      return done();
    }
    auto symbol = textArg(params, "symbol");
    if (!symbol) return readyTask<nlohmann::json>(symbol.error());
    session.setPendingSymbol(symbol.value());
    return done();
  });
  methods.add("broker.setAnyLiveSession", [&session](const nlohmann::json& params) {
    auto active = boolArg(params, "active");
    if (!active) return readyTask<nlohmann::json>(active.error());
    session.setAnyLiveSession(active.value());
    return done();
  });
  methods.add("broker.restoreSession",
              [&session](const nlohmann::json&) { return afterwards(session.restoreSession()); });
  methods.add("broker.switchAccount", [&session](const nlohmann::json& params) {
    auto loginid = textArg(params, "loginid");
    if (!loginid) return readyTask<nlohmann::json>(loginid.error());
    return afterwards(session.switchAccount(loginid.value()));
  });
  methods.add("broker.refreshBalance", [&session](const nlohmann::json& params) {
    auto loginid = textArg(params, "loginid");
    if (!loginid) return readyTask<nlohmann::json>(loginid.error());
    session.refreshBalance(loginid.value());
    return done();
  });
  methods.add("broker.setBalanceValue", [&session](const nlohmann::json& params) {
    auto loginid = textArg(params, "loginid");
    if (!loginid) return readyTask<nlohmann::json>(loginid.error());
    const nlohmann::json* given = memberAt(params, "balance");
    // loginid is still checked first, so a bad loginid fails even when balance is missing.
    if (given == nullptr || given->is_null()) return done();  // a missing value is ignored
    auto balance = numberArg(params, "balance");
    if (!balance) return readyTask<nlohmann::json>(balance.error());
    session.setBalanceValue(loginid.value(), balance.value());
    return done();
  });
  methods.add("broker.logout", [&session](const nlohmann::json&) { return afterwards(session.logout()); });
  methods.add("broker.disconnectDeriv", [&session](const nlohmann::json&) { return session.disconnectDeriv(); });
  methods.add("broker.toast", [&session](const nlohmann::json& params) { return showToast(session, params); });
  methods.add("broker.dismissToast", [&session](const nlohmann::json& params) {
    const nlohmann::json* given = memberAt(params, "id");
    // Unlike broker.toast, an absent id is an error here; a present value, null included, goes
    // through toastIdFromJson.
    std::optional<ToastId> id = given != nullptr ? toastIdFromJson(*given) : std::nullopt;
    if (!id) return invalid("id", "must be a string or a whole number");
    session.dismissToast(*id);
    return done();
  });
  // The sign-in calls are registered last, in the same table.
  addSignInMethods(methods, session);
}

}  // namespace quillon
