// The broker session's connections: connecting with a token set, the OTP refresher,
// the simulated session, restoring with its back-off, switching accounts and logging
// out.
#include <algorithm>

#include "core/broker/broker_session.h"
#include "core/util/json_read.h"
#include "core/util/log.h"

namespace quillon {
namespace {

// Work that a newer connection, a sign-out or another user made pointless.
Error superseded() { return Error::make("Superseded", "The Deriv connection was replaced"); }

// Falls back to the given text when the error carries an empty message, so a failed-switch toast
// is never blank.
std::string messageOr(const Error& error, const char* fallback) {
  return error.message.empty() ? fallback : error.message;
}

}  // namespace

// Gives the wait before the next restore or OTP retry after a number of failures: the first step
// is doubled once per earlier failure and capped at the maximum. With the 1 s first step and 30 s
// cap that the tests' retry timings show, failures 0, 1 and 4 give 1 s, 2 s and 16 s, and 5 or
// more give 30 s. The early return keeps the shift from growing with large counts. A negative
// count is treated as zero.
int64_t BrokerSession::restoreBackoffMs(int failures) {
  if (failures >= 5) return kRestoreBackoffMaxMs;
  return std::min(kRestoreBackoffFirstMs << std::max(failures, 0), kRestoreBackoffMaxMs);
}

// Decides whether an error means the token set can never authorise again, which ends restoring or
// reconnecting instead of retrying. An unreadable store entry counts as refused. An error without
// an HTTP status, such as an unreachable host, never does. For example, 401 and 403 are refused,
// while 408, 429 and 503 are retried.
bool BrokerSession::refusedTokenSet(const Error& error) {
  if (error.code == "TokenSetUnreadable") return true;
  if (!error.status) return false;
  const int status = *error.status;
  // Time-outs and Deriv's rate limit pass; every other client error means the set no longer serves.
  return status >= 400 && status <= 499 && status != 408 && status != 429;
}

// Connecting with a token set.

Task<nlohmann::json> BrokerSession::connectWithTokenSet(nlohmann::json tokenSet) {
  // Connecting needs a signed-in user. Without one, the returned task has already failed and no
  // counter moves.
  std::optional<BrokerUser> current = user();
  if (!current) return readyTask<nlohmann::json>(Error::make("NotSignedIn", "Sign in to Quillon first."));
  // connecting_ is raised for the whole attempt and lowered in the continuation below. attempt_ is
  // bumped so that any earlier connectTask still running finds itself stale and ends with
  // Superseded.
  ++connecting_;
  const uint64_t attempt = ++attempt_;
  Task<nlohmann::json> connecting = connectTask(weak_.weak(), std::move(tokenSet), *current, attempt);
  // The decrement is skipped once the epoch has moved on since the start, so a new epoch's count
  // is never lowered by old work, and the count never drops below zero.
  connecting.then([self = weak_.weak(), epoch = epoch_](const Result<nlohmann::json>&) {
    if (self && self->epoch_ == epoch && self->connecting_ > 0) --self->connecting_;
  });
  return connecting;
}

Task<nlohmann::json> BrokerSession::connectTask(WeakRef<BrokerSession> self, nlohmann::json tokenSet, BrokerUser who,
                                                uint64_t attempt) {
  // Each await below is followed by a stale check. A destroyed session, a new epoch or a newer
  // connect attempt stops this one with Superseded before it touches the accounts, balances or
  // stream.
  const uint64_t epoch = self->epoch_;
  auto stale = [&] { return !self || self->epoch_ != epoch || self->attempt_ != attempt; };
  // The listing runs through the token refresh helper, which may retry with refreshed tokens. The
  // set it finally used comes back with the accounts and is the one kept.
  TokenRefresh::Operation<std::vector<BrokerAccount>> list =
      [rest = self](const std::string& access) -> Task<std::vector<BrokerAccount>> {
    if (!rest) return readyTask<std::vector<BrokerAccount>>(superseded());
    return rest->rest_.fetchAccounts(access);
  };
  Task<WithTokens<std::vector<BrokerAccount>>> listing =
      self->refresh_.withTokenRefresh<std::vector<BrokerAccount>>(std::move(tokenSet), who.id, list);
  auto listed = co_await listing;
  if (stale()) co_return superseded();
  if (!listed.ok()) co_return listed.error();
  std::vector<BrokerAccount> accounts = listed.value().value;
  nlohmann::json used = listed.value().tokenSet;
  // An empty list fails here, before anything is stored or connected.
  if (accounts.empty()) co_return Error::make("NoAccounts", kNoAccountsText);

  // The set is kept in memory before the store is written, so a failed save below only logs and
  // the connection still goes ahead.
  self->tokenSet_ = used;
  Task<std::string> saving = self->credentials_.saveTokenSet(who.id, used);
  auto saved = co_await saving;
  if (!saved.ok()) logWarn("[Quillon] could not store the Deriv token set: " + saved.error().message);
  if (stale()) co_return superseded();
  // The configured client id is stored next to the set. A later restore passes the same id to
  // identityMismatch before using the stored set.
  Task<std::string> naming = self->credentials_.saveIdentity(who.id, self->config_.rest.clientId);
  auto named = co_await naming;
  if (!named.ok()) logWarn("[Quillon] could not store the Deriv identity: " + named.error().message);
  if (stale()) co_return superseded();

  // The first non-demo account becomes active; when every account is demo, the first listed one is
  // used. Its stream address is fetched before the accounts, balances or stream change, so a
  // failure here leaves the previous connection as it was.
  auto real = std::find_if(accounts.begin(), accounts.end(), [](const BrokerAccount& a) { return !a.demo(); });
  const std::string active = real != accounts.end() ? real->accountId : accounts.front().accountId;
  Task<std::string> asking = otpUrlTask(self, self->tokenSet_.value_or(used), who.id, active);
  auto url = co_await asking;
  if (stale()) co_return superseded();
  if (!url.ok()) co_return url.error();

  // The accounts, the active one and its stream change in one turn.
  self->balances_.clear();
  BrokerAuth auth;
  // Every listed account gets a balance entry and a reference in the account list, in listing
  // order. A missing balance is read as 0.
  for (const BrokerAccount& account : accounts) {
    self->balances_[account.accountId] = BalanceEntry{account.balance.value_or(0), account.currency, account.demo()};
    auth.accountList.push_back(BrokerAccountRef{account.accountId, account.demo(), account.currency});
  }
  self->auth_ = std::move(auth);
  self->setActive(active);
  self->connectionClientId_ = self->config_.rest.clientId;
  self->simulated_ = false;
  // A pending restore retry is cancelled and the failure count reset, so a retry falling due later
  // cannot replace this connection's socket.
  self->retryTimer_.cancel();
  self->restoreFailures_ = 0;
  self->clearPrompts();
  // Bumping the serial supersedes refreshers and switches tied to the previous stream. It has to
  // come before refresherFor, which captures the current serial.
  ++self->connectSerial_;
  self->broker_.connectOtp(url.value(), self->refresherFor(who.id, active));
  // The balance stream is started only when it is not already running, so a reconnect keeps the
  // running one.
  if (!self->balance_.running()) self->balance_.start(BalanceStreamKind::kOtp, accounts.size());
  self->changed();

  // The report goes out only when a real account exists and the sync hook is set. demo_balance is
  // null when the login has no demo account. The returned task is dropped, so the connect result
  // never waits on the report.
  if (real != accounts.end() && self->service_.derivSync) {
    auto demo = std::find_if(accounts.begin(), accounts.end(), [](const BrokerAccount& a) { return a.demo(); });
    nlohmann::json report = {
        {"loginid", real->accountId},
        {"real_balance", real->balance.value_or(0)},
        {"real_currency", real->currency},
        {"demo_balance", demo != accounts.end() ? nlohmann::json(demo->balance.value_or(0)) : nlohmann::json(nullptr)}};
    Task<nlohmann::json> syncing = self->service_.derivSync(report);
    (void)syncing;  // a failure changes nothing here
  }
  co_return brokerAuthJson(*self->auth_);
}

// One account's OTP stream address, with the token refresh.
Task<std::string> BrokerSession::otpUrlTask(WeakRef<BrokerSession> self, nlohmann::json tokenSet, std::string userId,
                                            std::string loginid) {
  // Resolves to the address or to an error. A successful answer without an address becomes
  // NoOtpUrl rather than an empty string.
  if (!self) co_return superseded();
  TokenRefresh::Operation<std::optional<std::string>> op =
      [rest = self, loginid](const std::string& access) -> Task<std::optional<std::string>> {
    if (!rest) return readyTask<std::optional<std::string>>(superseded());
    return rest->rest_.fetchOtpUrl(loginid, access);
  };
  Task<WithTokens<std::optional<std::string>>> asking =
      self->refresh_.withTokenRefresh<std::optional<std::string>>(std::move(tokenSet), userId, op);
  auto answer = co_await asking;
  if (!answer.ok()) co_return answer.error();
  if (!answer.value().value) co_return Error::make("NoOtpUrl", "Deriv did not return a stream address");
  co_return *answer.value().value;
}

OtpRefresher BrokerSession::refresherFor(const std::string& userId, const std::string& loginid) {
  // The refresher remembers the connect serial current when it is built. Once a later connect,
  // switch or simulated start bumps the serial, it answers Superseded instead of an address.
  return [self = weak_.weak(), userId, loginid, serial = connectSerial_] {
    return refresherTask(self, userId, loginid, serial);
  };
}

// The OTP refresher reads the stored set again (a refresh may have replaced it) and asks
// for the same account's address. Outages are waited out on the restore back-off; only a
// refused set or a newer connection ends the broker client's reconnection.
Task<std::string> BrokerSession::refresherTask(WeakRef<BrokerSession> self, std::string userId, std::string loginid,
                                               uint64_t serial) {
  if (!self) co_return superseded();
  // The scheduler is taken while the session is known to be alive. After each await, including the
  // sleep, the loop checks the session and serial again before using either.
  Scheduler* scheduler = &self->scheduler_;
  // failures counts unsuccessful address requests in this run only, so each run of the refresher
  // starts its waits at the first step: 1 s, then 2 s, then 4 s with the tests' constants.
  for (int failures = 0;; ++failures) {
    if (!self || self->connectSerial_ != serial) co_return superseded();
    Task<std::optional<nlohmann::json>> loading = loadTask(self, userId);
    auto loaded = co_await loading;
    if (!self || self->connectSerial_ != serial) co_return superseded();
    if (!loaded.ok()) co_return loaded.error();
    // With neither a stored nor an in-memory set there is nothing to ask with, so reconnection
    // ends with the reconnect text.
    if (!loaded.value()) co_return Error::make("NoTokenSet", kReconnectText);
    Task<std::string> asking = otpUrlTask(self, *loaded.value(), userId, loginid);
    auto url = co_await asking;
    if (!self || self->connectSerial_ != serial) co_return superseded();
    if (url.ok()) co_return url.value();
    // Only a refused set ends the loop with an error. Anything else, such as a 503 or an
    // unreachable host, waits on the back-off and tries again.
    if (refusedTokenSet(url.error())) co_return url.error();
    const int64_t delay = restoreBackoffMs(failures);
    logWarn("[Quillon] Deriv stream address not renewed (" + url.error().message + ") - retrying in " +
            std::to_string(delay / 1000) + "s");
    Task<Unit> waiting = scheduler->sleep(delay);
    co_await waiting;
  }
}

// The user's stored set; the one in memory when the store has none or cannot be read.
// An entry that can never authorise is reported as such.
Task<std::optional<nlohmann::json>> BrokerSession::loadTask(WeakRef<BrokerSession> self, std::string userId) {
  if (!self) co_return std::optional<nlohmann::json>();
  Task<std::optional<nlohmann::json>> loading = self->credentials_.loadTokenSet(userId);
  auto loaded = co_await loading;
  // A stored entry wins because a refresh may have replaced it. An unreadable entry is passed on
  // as an error, so callers treat it as refused. A missing entry or any other read failure falls
  // back to tokenSet_, which may itself be empty.
  if (loaded.ok() && loaded.value()) co_return loaded.value();
  if (!loaded.ok() && loaded.error().code == "TokenSetUnreadable") co_return loaded.error();
  if (!self) co_return std::optional<nlohmann::json>();
  co_return self->tokenSet_;
}

// The simulated session.

void BrokerSession::startSimulated() {
  // Nothing changes without a simAccount hook, or when the hook yields anything but an object with
  // non-empty real and demo loginids.
  nlohmann::json sim = service_.simAccount ? service_.simAccount() : nlohmann::json();
  if (!sim.is_object()) return;
  std::optional<std::string> real = textAt(sim, "real_loginid");
  std::optional<std::string> demo = textAt(sim, "demo_loginid");
  if (!real || !demo || real->empty() || demo->empty()) return;
  const std::string currency = textAt(sim, "currency").value_or("");
  // Balances are refreshed on every successful call. Both accounts share the one currency, and a
  // missing balance is read as 0.
  balances_ = {{*real, BalanceEntry{numberAt(sim, "real_balance").value_or(0), currency, false}},
               {*demo, BalanceEntry{numberAt(sim, "demo_balance").value_or(0), currency, true}}};
  // Only when the session is not already simulated does this build the account list, make the demo
  // account active and connect the public stream; otherwise only the balances change. Dropping the
  // token set and bumping the serial ends any refresher from an earlier connection.
  if (!simulated_) {
    auth_ =
        BrokerAuth{*demo, true, {BrokerAccountRef{*real, false, currency}, BrokerAccountRef{*demo, true, currency}}};
    activeLogin_ = *demo;
    simulated_ = true;
    tokenSet_.reset();
    retryTimer_.cancel();
    restoreFailures_ = 0;
    ++connectSerial_;
    broker_.connectPublic();
  }
  changed();
}

// Restoring.

Task<Unit> BrokerSession::restoreSession() {
  // While a restore is running, a further call completes at once and does nothing. restoring_ is
  // cleared only at the end of restoreTask.
  if (restoring_) return readyTask(Unit{});
  restoring_ = true;
  return restoreTask(weak_.weak());
}

Task<Unit> BrokerSession::restoreTask(WeakRef<BrokerSession> self) {
  const uint64_t epoch = self->epoch_;
  auto stale = [&] { return !self || self->epoch_ != epoch; };
  std::optional<BrokerUser> who = self->user();
  Result<Unit> outcome = Unit{};
  // A demo user gets the simulated accounts. Any other user is restored only when no login is
  // connected or connecting. With no user neither branch runs, and the outcome stays a success.
  if (who && who->role == "demo") {
    self->startSimulated();
  } else if (who && !self->loginConnectedOrConnecting()) {
    Task<Unit> attempt = attemptTask(self, *who);
    outcome = co_await attempt;
  }
  if (stale()) co_return Unit{};
  // Superseded outcomes are ignored because newer work owns the state. who is set here, since a
  // failed outcome can only come from attemptTask.
  if (!outcome.ok() && outcome.error().code != "Superseded") {
    // A refused set is discarded and the expiry shown as a persistent toast with a fixed id, and
    // no retry is scheduled. Any other failure goes to the back-off retry.
    if (refusedTokenSet(outcome.error())) {
      logWarn("[Quillon] stored Deriv token set refused: " + outcome.error().message);
      Task<Unit> discarding = self->credentials_.discardRefusedTokenSet(who->id);
      co_await discarding;
      if (stale()) co_return Unit{};
      self->derivSessionExpired_ = true;
      ToastOptions options;
      options.id = std::string(kExpiredToastId);
      options.persistent = true;
      self->toasts_.show(kExpiredText, ToastKind::kBad, options);
    } else {
      self->scheduleRetry(outcome.error());
    }
  }
  // Both flags are cleared after each finished attempt, which keeps the restoring indicator off
  // between retries.
  self->restoring_ = false;
  self->derivRestoring_ = false;
  self->changed();
  co_return Unit{};
}

// Steps of one restore attempt up to the connection; fails with what should be sorted.
Task<Unit> BrokerSession::attemptTask(WeakRef<BrokerSession> self, BrokerUser who) {
  const uint64_t epoch = self->epoch_;
  auto stale = [&] { return !self || self->epoch_ != epoch; };
  // Migrating and claiming run first, and their results are not checked. Only a stale session
  // stops the attempt here.
  Task<Unit> migrating = self->credentials_.migrateBrokerSecrets(who.id);
  co_await migrating;
  if (stale()) co_return superseded();
  Task<Unit> claiming = self->credentials_.claimBrokerOwnership(who.id);
  co_await claiming;
  if (stale()) co_return superseded();
  Task<std::optional<nlohmann::json>> loading = self->credentials_.loadTokenSet(who.id);
  auto loaded = co_await loading;
  if (stale()) co_return superseded();
  if (!loaded.ok()) co_return loaded.error();
  if (!loaded.value()) co_return Unit{};  // nothing stored: the connect screen
  // When the recorded client id does not match the configured one, the stored set is not used. The
  // reconcile prompt is raised and the attempt ends without an error, so no retry follows.
  Task<bool> checking = self->credentials_.identityMismatch(who.id, self->config_.rest.clientId);
  auto mismatch = co_await checking;
  if (stale()) co_return superseded();
  if (!mismatch.ok()) co_return mismatch.error();
  if (mismatch.value()) {
    self->derivReconcilePending_ = true;
    self->changed();
    co_return Unit{};
  }
  if (self->loginConnectedOrConnecting()) co_return Unit{};  // a sign-in got there first
  // derivRestoring_ is raised just before the connect, so the indicator shows only while a stored
  // set is actually being tried.
  self->derivRestoring_ = true;
  self->changed();
  Task<nlohmann::json> connecting = self->connectWithTokenSet(*loaded.value());
  auto connected = co_await connecting;
  // Connect errors are passed up unchanged, and restoreTask sorts them into refused or retryable.
  if (!connected.ok()) co_return connected.error();
  co_return Unit{};
}

void BrokerSession::scheduleRetry(const Error& error) {
  // The delay uses the count from before this failure. With the tests' constants, the first
  // failure waits 1 s, the second 2 s, and so on up to the cap. Assigning retryTimer_ replaces any
  // earlier timer handle.
  const int64_t delay = restoreBackoffMs(restoreFailures_);
  ++restoreFailures_;
  logWarn("[Quillon] Deriv restore failed (" + error.message + ") - retrying in " + std::to_string(delay / 1000) + "s");
  retryTimer_ = scheduler_.after(delay, [this] {
    // A login connected (or connecting) meanwhile must not have its socket replaced.
    if (loginConnectedOrConnecting()) return;
    Task<Unit> again = restoreSession();
    (void)again;
  });
}

// Switching.

Task<Unit> BrokerSession::switchAccount(const std::string& loginid) {
  // Nothing happens without accounts, or for a loginid outside the current list.
  if (!auth_) return readyTask(Unit{});
  const auto& list = auth_->accountList;
  if (std::none_of(list.begin(), list.end(), [&](const BrokerAccountRef& a) { return a.loginid == loginid; })) {
    return readyTask(Unit{});
  }
  // Simulated accounts share the public stream, so switching only moves the active login.
  if (simulated_) {
    setActive(loginid);
    changed();
    return readyTask(Unit{});
  }
  std::optional<BrokerUser> current = user();
  if (!current) return readyTask(Unit{});
  // Each call takes a new switch id, so a later switch makes any earlier one that is still running
  // stale.
  return switchTask(weak_.weak(), *current, loginid, ++switches_);
}

Task<Unit> BrokerSession::switchTask(WeakRef<BrokerSession> self, BrokerUser who, std::string loginid, uint64_t id) {
  // The switch is stale once the stream serial, the connect attempt or the switch id has changed
  // since it began. A stale switch changes nothing and shows nothing.
  const uint64_t serial = self->connectSerial_;
  const uint64_t attempt = self->attempt_;
  auto stale = [&] {
    return !self || self->connectSerial_ != serial || self->attempt_ != attempt || self->switches_ != id;
  };
  Task<std::optional<nlohmann::json>> loading = loadTask(self, who.id);
  auto loaded = co_await loading;
  if (stale()) co_return Unit{};
  // A failed load (the unreadable case) falls back to the set in memory; loadTask has already done
  // that for a missing entry.
  std::optional<nlohmann::json> tokenSet = loaded.ok() ? loaded.value() : self->tokenSet_;
  if (!tokenSet) {
    self->toasts_.show(kReconnectText, ToastKind::kBad);
    co_return Unit{};
  }
  Task<std::string> asking = otpUrlTask(self, *tokenSet, who.id, loginid);
  auto url = co_await asking;
  if (stale()) co_return Unit{};
  if (!url.ok()) {
    // The old account stays active and keeps its stream.
    self->toasts_.show(messageOr(url.error(), kSwitchFailedText), ToastKind::kBad);
    co_return Unit{};
  }
  // The new login is active in the same turn its stream replaces the old one.
  ++self->connectSerial_;
  self->setActive(loginid);
  // The new refresher captures the serial bumped above, so the old stream's refresher answers
  // Superseded from now on.
  self->broker_.connectOtp(url.value(), self->refresherFor(who.id, loginid));
  self->changed();
  co_return Unit{};
}

// Logging out.

Task<Unit> BrokerSession::logout() {
  std::optional<BrokerUser> current = user();
  // The refresh state and the local session end before the store is touched, so the session is
  // over whatever the deletion does.
  refresh_.forget();
  localEnd();
  // Without a signed-in user there is no stored set to delete.
  if (!current) return readyTask(Unit{});
  return credentials_.deleteCredentials(current->id);
}

Task<nlohmann::json> BrokerSession::disconnectDeriv() {
  // Without the service hook, the disconnect fails at once and nothing is ended.
  if (!service_.derivDisconnect) return readyTask<nlohmann::json>(Error::make("Unavailable", "No service"));
  return disconnectTask(weak_.weak(), service_.derivDisconnect());
}

Task<nlohmann::json> BrokerSession::disconnectTask(WeakRef<BrokerSession> self, Task<nlohmann::json> telling) {
  // The service is told first. If it refuses, its error is returned and the local session and
  // stored set stay as they were.
  auto told = co_await telling;
  if (!told.ok()) co_return told.error();
  // A session destroyed meanwhile has nothing left to log out, so the call still succeeds.
  if (!self) co_return nlohmann::json(nullptr);
  // The logout's own result is not checked. The disconnect succeeds once the service has accepted
  // it.
  Task<Unit> ending = self->logout();
  co_await ending;
  co_return nlohmann::json(nullptr);
}

}  // namespace quillon
