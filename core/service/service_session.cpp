/*
 * Keeps the sign-in state on top of ServiceClient: the current user, the account JSON, an optional
 * administrator impersonation, presence and periodic refreshes. restore() runs once at start to
 * bring back a stored sign-in, and login, registerAccount, logout and the impersonation calls
 * change that sign-in later. epoch_ is raised on every sign-in, sign-out and impersonation start.
 * Async work records the epoch before awaiting and drops its answer if the epoch moved meanwhile.
 * Coroutines take a WeakRef to the session and return early after an await if the session is gone.
 * Listeners hear of ready, sign-in, sign-out, account changes and any change.
 */
#include "core/service/service_session.h"

#include "core/async/combinators.h"
#include "core/util/json_read.h"
#include "core/util/log.h"

namespace quillon {
namespace {

// Local-store key that restore reads, for a token kept by an earlier installation.
constexpr const char* kLegacyTokenKey = "quillon_jwt";
constexpr const char* kUserKey = "quillon_user";
// Session-store keys that hold the administrator's own token and user while viewing as another
// user.
constexpr const char* kAdminTokenKey = "quillon_imp_admin_jwt";
constexpr const char* kAdminUserKey = "quillon_imp_admin_user";

// A numeric id becomes its decimal text, so {"id":1} gives "1". Otherwise a text id is used, or an
// empty string. Missing fields read as empty strings.
ServiceUser readUser(const nlohmann::json& user) {
  ServiceUser out;
  const auto number = intAt(user, "id");
  out.id = number ? std::to_string(*number) : textAt(user, "id").value_or("");
  out.name = textAt(user, "name").value_or("");
  out.email = textAt(user, "email").value_or("");
  out.role = textAt(user, "role").value_or("");
  return out;
}

Error invalidAnswer(const std::string& what) {
  return Error::make("InvalidAnswer", "The Quillon server's sign-in answer has no " + what);
}

}  // namespace

ServiceSession::ServiceSession(Scheduler& scheduler, ServiceClient& service, Stores stores, std::string platformName)
    : scheduler_(scheduler),
      service_(service),
      stores_(stores),
      platformName_(std::move(platformName)),
      presence_(scheduler, service) {}

// A listener added after restore has finished is called at once, so it cannot miss the ready
// event. It is registered as well.
Unsubscribe ServiceSession::onReady(std::function<void()> listener) {
  if (ready_) listener();
  return readyListeners_.add(std::move(listener));
}
Unsubscribe ServiceSession::onSignIn(std::function<void(const ServiceUser&)> listener) {
  return signInListeners_.add(std::move(listener));
}
Unsubscribe ServiceSession::onSignOut(std::function<void()> listener) {
  return signOutListeners_.add(std::move(listener));
}
Unsubscribe ServiceSession::onAccountChange(std::function<void(const nlohmann::json&)> listener) {
  return accountListeners_.add(std::move(listener));
}
Unsubscribe ServiceSession::onChange(std::function<void()> listener) {
  return changeListeners_.add(std::move(listener));
}

// The first call starts the restore, and every later call returns that same task, finished or not.
Task<Unit> ServiceSession::restore() {
  if (!restoring_.valid()) restoring_ = restoreTask(weak_.weak());
  return restoring_;
}

Task<Unit> ServiceSession::restoreTask(WeakRef<ServiceSession> self) {
  // Recorded so that a sign-in or sign-out during the store's answer can be detected afterwards.
  const uint64_t epoch = self->epoch_;
  std::optional<std::string> token;
  if (auto legacy = self->stores_.local.get(kLegacyTokenKey); legacy && !legacy->empty()) {
    // An earlier installation kept the token in the local store: it leaves there only
    // once the secure store holds it.
    Task<Unit> moving = self->service_.setToken(*legacy);
    auto moved = co_await moving;
    // The session was destroyed while the store was writing.
    if (!self) co_return Unit{};
    if (moved.ok()) {
      (void)self->stores_.local.remove(kLegacyTokenKey);
      token = *legacy;
    } else {
      logWarn("[Quillon] the stored sign-in could not be moved to the secure store; signed out until the next start");
      // The token is cleared only if nothing signed in meanwhile.
      if (self->epoch_ == epoch) self->service_.useToken(std::nullopt);
    }
  } else {
    Task<std::optional<std::string>> loading = self->service_.loadToken();
    auto loaded = co_await loading;
    if (!self) co_return Unit{};
    // A failed load leaves the session signed out without an error.
    if (loaded.ok()) token = loaded.value();
  }
  // A sign-in or sign-out while the store answered knows better than the store did.
  if (token && self->epoch_ == epoch) {
    // The user saved at the last sign-in. A non-object turns into null, which leaves user_ empty
    // while the token is still tried.
    const nlohmann::json stored = self->stores_.local.readJson(kUserKey, nullptr);
    // false: the user came from the store, so it is not written back.
    self->beginSignIn(stored.is_object() ? stored : nlohmann::json(), false);
    // Awaited, so ready fires with the account already fetched or defaulted.
    Task<Unit> refreshing = self->refreshAccount();
    co_await refreshing;
    if (!self) co_return Unit{};
  }
  self->ready_ = true;
  logWarn(std::string("[Quillon] service session ready, ") + (self->user_ ? "signed in" : "signed out"));
  self->changed();
  self->readyListeners_.notify();
  co_return Unit{};
}

Task<nlohmann::json> ServiceSession::login(const std::string& email, const std::string& password) {
  return signInTask(weak_.weak(), service_.login(email, password));
}

Task<nlohmann::json> ServiceSession::registerAccount(const std::string& email, const std::string& firstName,
                                                     const std::string& lastName, const std::string& password) {
  return signInTask(weak_.weak(), service_.registerAccount(email, firstName, lastName, password));
}

Task<nlohmann::json> ServiceSession::signInTask(WeakRef<ServiceSession> self, Task<nlohmann::json> asking) {
  auto answer = co_await asking;
  if (!answer.ok()) co_return answer.error();
  // An answer without a non-empty token or a user object fails without touching the current
  // sign-in.
  const auto token = textAt(answer.value(), "token");
  if (!token || token->empty()) co_return invalidAnswer("token");
  const nlohmann::json* user = objectAt(answer.value(), "user");
  if (user == nullptr) co_return invalidAnswer("user");
  // Copied before the liveness check, because the answer is not needed after it.
  nlohmann::json signedIn = *user;
  if (!self) co_return Error::make("Cancelled", "The program is closing");
  // A real sign-in ends any impersonation in progress.
  self->forgetImpersonation();
  Task<Unit> storing = self->service_.setToken(*token);
  // The store write is not awaited: the sign-in goes on, and a failed write is only logged.
  storing.then([](const Result<Unit>& stored) {
    if (!stored.ok()) {
      logWarn("[Quillon] the sign-in could not be kept in the secure store and lasts until the program ends: " +
              stored.error().message);
    }
  });
  self->beginSignIn(signedIn, true);
  // Awaited, so the returned task finishes after the account status has come back or been
  // defaulted.
  Task<Unit> refreshing = self->refreshAccount();
  co_await refreshing;
  co_return signedIn;
}

void ServiceSession::beginSignIn(nlohmann::json user, bool storeUser) {
  // Any refresh or restore answer still in flight now belongs to an earlier sign-in.
  ++epoch_;
  if (storeUser && user.is_object()) {
    if (Status kept = stores_.local.writeJson(kUserKey, user); !kept.ok()) {
      logWarn("[Quillon] the signed-in user could not be kept: " + kept.error().message);
    }
  }
  setUser(std::move(user));
  setAccount(nullptr);
  // Starts the refresh and config timers, and fetches the config version once right away.
  startFreshness();
  syncPresence();
  changed();
  // Sign-in listeners hear only when the JSON held a user object.
  if (user_) signInListeners_.notify(*user_);
}

Task<nlohmann::json> ServiceSession::logout() {
  Task<Unit> clearing = signOutLocally();
  TaskSource<nlohmann::json> done;
  // A secure store that cannot erase is no reason to stay signed in: ignored.
  clearing.then([done](const Result<Unit>&) { done.complete(nlohmann::json(nullptr)); });
  return done.task();
}

Task<Unit> ServiceSession::signOutLocally() {
  // Raised first so that answers already in flight are dropped.
  ++epoch_;
  forgetImpersonation();
  // Started before the local state is cleared. The caller gets this task to wait on the
  // secure-store erase.
  Task<Unit> clearing = service_.clearToken();
  (void)stores_.local.remove(kUserKey);
  refreshTimer_.cancel();
  configTimer_.cancel();
  setUser(nullptr);
  setAccount(nullptr);
  syncPresence();
  changed();
  signOutListeners_.notify();
  return clearing;
}

// Any non-object value, such as a string or an array, is stored as null and leaves no user.
void ServiceSession::setUser(nlohmann::json user) {
  userJson_ = std::move(user);
  if (userJson_.is_object()) {
    user_ = readUser(userJson_);
  } else {
    userJson_ = nullptr;
    user_.reset();
  }
}

void ServiceSession::setAccount(nlohmann::json account) {
  // An unchanged account notifies nobody, so repeated identical refreshes stay silent.
  if (account == account_) return;
  account_ = std::move(account);
  accountListeners_.notify(account_);
  changed();
}

Task<Unit> ServiceSession::refreshAccount() { return refreshTask(weak_.weak()); }

Task<Unit> ServiceSession::refreshTask(WeakRef<ServiceSession> self) {
  // Without a token, or while viewing as another user, there is nothing to refresh.
  if (!self->service_.token() || self->impersonating()) co_return Unit{};
  const uint64_t epoch = self->epoch_;
  const DeviceFacts facts = self->deviceFacts();
  Task<nlohmann::json> asking = self->service_.accountStatus(self->deviceId(), facts.platform, facts.label);
  auto answer = co_await asking;
  // An answer made for an earlier sign-in belongs to nobody now.
  if (!self || self->epoch_ != epoch) co_return Unit{};
  if (answer.ok() && answer.value().is_object()) {
    self->setAccount(answer.value());
  } else if (!answer.ok() && answer.error().status == 401) {
    logWarn("[Quillon] the service ended the sign-in; signed out");
    Task<Unit> clearing = self->signOutLocally();
    (void)clearing;
  } else if (self->account_.is_null()) {
    // The frame goes on with an empty state; the next focus, tick or version retries.
    self->setAccount(nlohmann::json::object());
  }
  co_return Unit{};
}

void ServiceSession::startFreshness() {
  refreshTimer_ = scheduler_.every(kRefreshIntervalMs, [this] { (void)refreshAccount(); });
  // Both timers call through this, so they must be cancelled before the session goes away.
  // signOutLocally does that.
  configTimer_ = scheduler_.every(kConfigPollMs, [this] { pollConfigVersion(); });
  pollConfigVersion();
}

void ServiceSession::pollConfigVersion() {
  Task<double> asking = service_.metaVersion();
  asking.then([self = weak_.weak()](const Result<double>& version) {
    // Only a strictly greater version counts: 7 after 7 does nothing, and 8 after 7 marks a change
    // and refreshes the account.
    if (!self || !version.ok() || version.value() <= self->configVersion_) return;
    self->configVersion_ = version.value();
    self->changed();
    (void)self->refreshAccount();
  });
}

void ServiceSession::syncPresence() {
  const bool wanted = user_.has_value() && !impersonating();
  if (wanted) {
    // Called on every sign-in, so each new user restarts presence with this device's id.
    presence_.start(deviceId());  // a new user starts over
  } else {
    presence_.stop();
  }
}

Task<nlohmann::json> ServiceSession::dismissBroadcast(nlohmann::json broadcastId) {
  return dismissTask(weak_.weak(), std::move(broadcastId));
}

Task<nlohmann::json> ServiceSession::dismissTask(WeakRef<ServiceSession> self, nlohmann::json broadcastId) {
  Task<nlohmann::json> telling = self->service_.broadcastDismiss(broadcastId);
  auto told = co_await telling;
  (void)told;  // dismissed here whatever the service said
  if (!self) co_return nlohmann::json(nullptr);
  const nlohmann::json* list = arrayAt(self->account_, "broadcasts");
  if (list != nullptr) {
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& broadcast : *list) {
      const nlohmann::json* id = memberAt(broadcast, "id");
      // Entries with no id are kept, and every entry whose id equals broadcastId is dropped. With
      // no broadcasts array, the account is left as it is.
      if (id == nullptr || *id != broadcastId) kept.push_back(broadcast);
    }
    nlohmann::json account = self->account_;
    account["broadcasts"] = std::move(kept);
    self->setAccount(std::move(account));
  }
  co_return nlohmann::json(nullptr);
}

void ServiceSession::setFavoriteSymbol(const std::string& symbol) {
  // A non-object account is replaced by an object that holds only the favourite.
  nlohmann::json account = account_.is_object() ? account_ : nlohmann::json::object();
  account["favorite_symbol"] = symbol;
  setAccount(std::move(account));
  Task<nlohmann::json> telling = service_.dashboardFavoriteSymbol(symbol);
  (void)telling;  // the favourite stays set here whatever the service said
}

// The checks run in order: signed-in administrator with a token, not already impersonating, user
// is an object, token is not empty. Only after all pass is anything stored.
Status ServiceSession::startImpersonating(nlohmann::json user, std::string token, nlohmann::json accountState) {
  if (!user_ || user_->role != "admin" || !service_.token()) {
    return Error::make("NotAllowed", "Only a signed-in administrator can view the product as another user");
  }
  if (impersonating()) return Error::make("NotAllowed", "Already viewing the product as another user");
  if (!user.is_object()) return Error::make("InvalidArgs", "the user to view as must be an object");
  if (token.empty()) return Error::make("InvalidArgs", "the user to view as needs a sign-in token");
  (void)stores_.session.set(kAdminTokenKey, *service_.token());
  (void)stores_.session.writeJson(kAdminUserKey, userJson_);
  adminUser_ = userJson_;
  // In memory only: the stored sign-in stays the administrator's.
  service_.useToken(std::move(token));
  ++epoch_;
  setUser(std::move(user));
  syncPresence();
  // The viewed user's account comes from the caller. refreshAccount skips while impersonating, so
  // it is not fetched here.
  setAccount(accountState.is_object() ? std::move(accountState) : nlohmann::json::object());
  changed();
  signInListeners_.notify(*user_);
  return okStatus();
}

Status ServiceSession::stopImpersonating() {
  if (!impersonating()) return Error::make("NotAllowed", "Not viewing the product as another user");
  // Read before forgetImpersonation erases them.
  const std::optional<std::string> token = stores_.session.get(kAdminTokenKey);
  const nlohmann::json admin = stores_.session.readJson(kAdminUserKey, nullptr);
  forgetImpersonation();
  // Without a saved administrator, the session signs out fully and still reports success.
  if (!token || token->empty() || !admin.is_object()) {
    Task<Unit> clearing = signOutLocally();
    (void)clearing;
    return okStatus();
  }
  service_.useToken(*token);
  beginSignIn(admin, true);
  (void)refreshAccount();
  return okStatus();
}

void ServiceSession::forgetImpersonation() {
  (void)stores_.session.remove(kAdminTokenKey);
  (void)stores_.session.remove(kAdminUserKey);
  adminUser_ = nullptr;
}

std::string ServiceSession::deviceId() {
  // Computed from the local store on the first call and cached for the session's life.
  if (!deviceId_) deviceId_ = quillon::deviceId(stores_.local);
  return *deviceId_;
}

void ServiceSession::reportPage(bool visible, bool focused) {
  presence_.setVisible(visible);
  // Only a switch from unfocused to focused refreshes. The first report only records focus,
  // because focused_ starts empty.
  const bool regained = focused_.has_value() && !*focused_ && focused;
  focused_ = focused;
  if (regained) (void)refreshAccount();
}

void ServiceSession::setBrokerSummary(std::optional<nlohmann::json> deriv) {
  presence_.setBrokerSummary(std::move(deriv));
}

Task<Unit> ServiceSession::sayGoodbye() {
  // While impersonating, this device beats for nobody: there is nobody to say goodbye for.
  if (!service_.token() || impersonating()) return readyTask(Unit{});
  presence_.stop();
  Task<nlohmann::json> bye = service_.presenceBye(deviceId());
  Task<nlohmann::json> bounded =
      withTimeout(scheduler_, bye, kFarewellWaitMs, Error::make("Timeout", "no farewell answer in time"));
  TaskSource<Unit> done;
  bounded.then([done](const Result<nlohmann::json>&) { done.complete(Unit{}); });
  return done.task();
}

}  // namespace quillon
