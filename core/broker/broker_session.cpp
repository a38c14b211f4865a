// The broker session's values, the service session's news, the sign-in it runs and
// the local end. Connecting, restoring, switching and logging out are in
// broker_session_connect.cpp.
#include "core/broker/broker_session.h"

#include "core/async/combinators.h"
#include "core/util/json_read.h"
#include "core/util/log.h"

namespace quillon {
namespace {

// Builds one account entry with the page's snake_case keys; brokerAuthJson uses it for each item
// of account_list.
nlohmann::json accountJson(const BrokerAccountRef& account) {
  return {{"loginid", account.loginid}, {"is_virtual", account.isVirtual}, {"currency", account.currency}};
}

}  // namespace

// Keeps accountList in the broker's order; because the list starts as an explicit JSON array, a
// login with no accounts gives "account_list": [] rather than null.
nlohmann::json brokerAuthJson(const BrokerAuth& auth) {
  nlohmann::json list = nlohmann::json::array();
  for (const BrokerAccountRef& account : auth.accountList) list.push_back(accountJson(account));
  return {{"loginid", auth.loginid}, {"is_virtual", auth.isVirtual}, {"account_list", std::move(list)}};
}

// Members are initialised in declaration order, so rest_ reads config_.rest after config_ has
// taken the moved config, and credentials_, refresh_ and signIn_ all receive a rest_ or local
// store that is already built. The hooks capture this and only run once the constructor has
// finished.
BrokerSession::BrokerSession(BrokerSessionDeps deps, BrokerSessionConfig config, ServiceSide service)
    : scheduler_(deps.scheduler),
      broker_(deps.broker),
      network_(deps.network),
      local_(deps.local),
      config_(std::move(config)),
      service_(std::move(service)),
      rest_(deps.scheduler, deps.http, config_.rest),
      credentials_(deps.secrets, deps.local,
                   [this](const std::string& event, const std::string& details) {
                     // Credentials report their details as plain text, so the text is wrapped as a
                     // JSON string value; the telemetry hook may be empty, and then nothing is
                     // sent.
                     if (service_.telemetry) service_.telemetry(event, nlohmann::json(details));
                   }),
      refresh_(rest_,
               [this](const std::string& userId, const nlohmann::json& tokenSet) {
                 // The merged set serves this run from memory too, should the store fail.
                 if (userId_ == userId) tokenSet_ = tokenSet;
                 // saveTokenSet completes with a backend label, which is dropped here; the
                 // refresher only learns whether the store write succeeded.
                 return mapResult(credentials_.saveTokenSet(userId, tokenSet),
                                  [](const std::string&) -> Result<Unit> { return Unit{}; });
               }),
      signIn_(deps.scheduler, deps.local, rest_, std::move(deps.openBrowser), config_.authUrl),
      panel_(deps.scheduler,
             ConnectPanel::Actions{[this] { return signIn_.beginLogin(); }, [this] { signIn_.cancelLogin(); },
                                   [this] { return signIn_.hasPendingLogin(); },
                                   [this](const std::string& text) { return completeFromPaste(text); }},
             config_.rest.redirectUri, [this](const nlohmann::json& snapshot) { onPanelSnapshot(snapshot); }),
      toasts_(deps.scheduler),
      balance_(deps.scheduler, deps.broker,
               BalanceStream::Hooks{[this](const BalanceUpdate& update) {
                                      // Notifies listeners only when applyBalanceUpdate returns
                                      // true, so an update that changes nothing causes no snapshot
                                      // churn.
                                      if (applyBalanceUpdate(balances_, update)) changed();
                                    },
                                    [this](const std::string& event, const nlohmann::json& details) {
                                      if (service_.telemetry) service_.telemetry(event, details);
                                    },
                                    {}}),
      health_(deps.scheduler, deps.broker, deps.network.online(),
              ConnectionHealth::Hooks{[this] { return auth_.has_value(); },
                                      [this](const std::string& msg, ToastKind kind, const ToastOptions& options) {
                                        toasts_.show(msg, kind, options);
                                      },
                                      [this](const ToastId& id) { toasts_.dismiss(id); }}) {
  // Only the exact texts "light" and "dark" are accepted; a missing or unknown stored value keeps
  // the default "dark".
  std::optional<std::string> theme = local_.get(kThemeKey);
  if (theme == "light" || theme == "dark") theme_ = *theme;
  // Advanced mode is on only when the stored text is exactly "1"; a missing or any other value
  // means off.
  advancedMode_ = local_.get(kAdvancedModeKey) == "1";
  // Records the user already signed in at start-up, so the network watcher below can restore that
  // user's session.
  if (std::optional<BrokerUser> current = user()) userId_ = current->id;
  panelSnapshot_ = panel_.snapshot();
  // Notices reach the page as toasts through onPanelSnapshot, so the stored panel state never
  // carries one.
  panelSnapshot_["notice"] = nullptr;
  statusWatch_ = ScopedUnsubscribe(broker_.onStatus([this](const std::string& status) {
    wsStatus_ = status;
    changed();
  }));
  networkWatch_ = ScopedUnsubscribe(network_.onChange([this](bool online) {
    health_.setNetworkOnline(online);
    changed();
    // Back online with nothing connected and nobody asked to sign in again: try the stored set.
    if (online && userId_ && !auth_ && !derivSessionExpired_ && !derivReconcilePending_) {
      // The restore runs on its own; this watcher neither waits for it nor reads its result.
      Task<Unit> restoring = restoreSession();
      (void)restoring;
    }
  }));
  toastWatch_ = ScopedUnsubscribe(toasts_.onChange([this] { changed(); }));
  healthWatch_ = ScopedUnsubscribe(health_.onChange([this] { changed(); }));
  // Forwards the end of every sign-in attempt to the panel.
  attemptWatch_ = ScopedUnsubscribe(signIn_.onAttemptEnded([this] { panel_.attemptEnded(); }));
}

BrokerSession::~BrokerSession() = default;

// The service session's news.

void BrokerSession::serviceReady() {
  if (!waitingLink_) return;
  // The waiting link is cleared before it runs, so a second serviceReady cannot run the same link
  // again.
  std::string url = std::exchange(waitingLink_, std::nullopt).value();
  runLink(url);
}

void BrokerSession::serviceUserChanged() {
  std::optional<BrokerUser> current = user();
  // For example, userId_ "a" with current user "b" (or with no user) triggers a full sign-out
  // first. When userId_ was still unset, as on a first sign-in, nothing is ended.
  if (userId_ && (!current || current->id != *userId_)) {
    // Another person: nothing of the previous one's broker session may serve them.
    serviceSignedOut();
  }
  // Set after the sign-out, because serviceSignedOut clears userId_.
  userId_ = current ? std::optional(current->id) : std::nullopt;
  // A new "demo" user may need the simulated session started at once.
  serviceAccountChanged();
}

void BrokerSession::serviceSignedOut() {
  // A link that arrived before the service was ready must not complete for whoever signs in next.
  waitingLink_.reset();
  signIn_.cancelLogin();
  refresh_.forget();
  panel_.reset();
  // localEnd moves the epoch on, so connects and refreshers still under way apply nothing
  // afterwards; the stored token set is left in place.
  localEnd();
  clearPrompts();
  health_.clearOfflineNotice();
  userId_.reset();
  changed();
}

void BrokerSession::serviceAccountChanged() {
  std::optional<BrokerUser> current = user();
  // Only service users whose role is exactly "demo" get simulated accounts.
  if (!current || current->role != "demo") return;
  // A simulated account that arrives after the restore still brings the session up.
  if (!auth_ || simulated_) startSimulated();
}

// Interface values.

void BrokerSession::setTheme(const std::string& theme) {
  // An unknown theme is dropped without storing it and without notifying.
  if (theme != "dark" && theme != "light") return;
  theme_ = theme;
  Status stored = local_.set(kThemeKey, theme);
  // A failed write is only logged; the new theme still applies for this run.
  if (!stored) logWarn("[Quillon] could not store the theme: " + stored.error().message);
  changed();
}

void BrokerSession::setAdvancedMode(bool on) {
  advancedMode_ = on;
  Status stored = local_.set(kAdvancedModeKey, on ? "1" : "0");
  if (!stored) logWarn("[Quillon] could not store the advanced mode: " + stored.error().message);
  changed();
}

void BrokerSession::setNav(const std::string& page) {
  // Selecting the page already shown changes nothing, so no notification is sent.
  if (page == nav_) return;
  nav_ = page;
  changed();
}

void BrokerSession::setPendingSymbol(std::optional<std::string> symbol) {
  pendingSymbol_ = std::move(symbol);
  changed();
}

void BrokerSession::setAnyLiveSession(bool active) {
  anyLiveSession_ = active;
  changed();
}

void BrokerSession::refreshBalance(const std::string& loginid) {
  // Simulated accounts have no broker balance; a request without a connection would only fail.
  if (!auth_ || simulated_) return;
  balance_.refreshBalance(loginid);
}

void BrokerSession::setBalanceValue(const std::string& loginid, double balance) {
  // try_emplace leaves an existing entry's currency and virtual flag alone. A new entry copies
  // them from the matching account, or keeps the defaults when there is no connection or no
  // matching loginid.
  auto [entry, added] = balances_.try_emplace(loginid);
  entry->second.balance = balance;
  if (added && auth_) {
    for (const BrokerAccountRef& account : auth_->accountList) {
      if (account.loginid != loginid) continue;
      entry->second.currency = account.currency;
      entry->second.isVirtual = account.isVirtual;
    }
  }
  changed();
}

ToastId BrokerSession::toast(std::string msg, ToastKind kind, ToastOptions options) {
  // The returned id is what dismissToast takes.
  return toasts_.show(std::move(msg), kind, std::move(options));
}

void BrokerSession::dismissToast(const ToastId& id) { toasts_.dismiss(id); }

// The snapshot and the presence summary.

nlohmann::json BrokerSession::snapshot() const {
  nlohmann::json balances = nlohmann::json::object();
  for (const auto& [loginid, entry] : balances_) {
    balances[loginid] = {{"balance", entry.balance}, {"currency", entry.currency}, {"is_virtual", entry.isVirtual}};
  }
  // An absent optional becomes JSON null rather than dropping the key.
  auto orNull = [](const std::optional<std::string>& text) { return text ? nlohmann::json(*text) : nlohmann::json(); };
  return {{"theme", theme_},
          {"advancedMode", advancedMode_},
          {"nav", nav_},
          {"wsStatus", wsStatus_},
          {"auth", auth_ ? brokerAuthJson(*auth_) : nlohmann::json()},
          {"balances", std::move(balances)},
          {"activeLogin", orNull(activeLogin_)},
          {"connectionState", connectionStateText(health_.state())},
          {"hasEverConnected", health_.hasEverConnected()},
          {"browserOnline", health_.networkOnline()},
          {"pendingSymbol", orNull(pendingSymbol_)},
          {"anyLiveSession", anyLiveSession_},
          {"derivReconcilePending", derivReconcilePending_},
          {"derivRestoring", derivRestoring_},
          {"derivSessionExpired", derivSessionExpired_},
          {"toasts", toasts_.toJson()}};
}

std::optional<nlohmann::json> BrokerSession::brokerSummary() const {
  if (!auth_) return std::nullopt;
  // Takes the first real account and the first virtual account in list order. For example, with
  // [VRTC1 virtual, CR2 real USD] and balances {CR2: 10, currency ""}, the summary is {loginid
  // CR2, real_balance 10, real_currency "USD" from the account list, demo_balance from VRTC1 or
  // null}.
  const BrokerAccountRef* real = nullptr;
  const BrokerAccountRef* demo = nullptr;
  for (const BrokerAccountRef& account : auth_->accountList) {
    if (!account.isVirtual && real == nullptr) real = &account;
    if (account.isVirtual && demo == nullptr) demo = &account;
  }
  // A login with only virtual accounts yields no summary.
  if (real == nullptr) return std::nullopt;
  nlohmann::json summary = {{"loginid", real->loginid}, {"real_balance", nullptr}, {"real_currency", nullptr}};
  if (auto entry = balances_.find(real->loginid); entry != balances_.end()) {
    summary["real_balance"] = entry->second.balance;
    // A currency from the balance entry takes precedence over the account list's currency.
    if (!entry->second.currency.empty()) summary["real_currency"] = entry->second.currency;
  }
  if (summary["real_currency"].is_null() && !real->currency.empty()) summary["real_currency"] = real->currency;
  summary["demo_balance"] = nullptr;
  if (demo != nullptr) {
    if (auto entry = balances_.find(demo->loginid); entry != balances_.end()) {
      summary["demo_balance"] = entry->second.balance;
    }
  }
  return summary;
}

void BrokerSession::changed() {
  std::optional<nlohmann::json> summary = brokerSummary();
  // The service is told only when the summary differs from the last one sent, including a change
  // to or from none. Snapshot listeners, by contrast, are notified on every call.
  if (summary != lastSummary_) {
    lastSummary_ = summary;
    if (service_.setBrokerSummary) service_.setBrokerSummary(summary);
  }
  changed_.notify();
}

// The sign-in.

void BrokerSession::linkArrived(const std::string& url) {
  // A ServiceSide without a ready hook counts as ready.
  if (service_.ready && !service_.ready()) {
    // The service restore decides who is signed in; the link completes after it.
    waitingLink_ = url;
    return;
  }
  runLink(url);
}

void BrokerSession::runLink(const std::string& url) {
  std::optional<BrokerUser> current = user();
  // A link is dropped when no service user is signed in or no sign-in is waiting.
  if (!current || !signIn_.hasPendingLogin()) return;
  panel_.trackLink(
      [this, url, who = *current] { return finishSignIn(weak_.weak(), signIn_.completeLoginFromUrl(url), who); });
}

Task<std::string> BrokerSession::completeFromPaste(const std::string& text) {
  std::optional<BrokerUser> current = user();
  // Fails at once, without starting any exchange.
  if (!current) return readyTask<std::string>(Error::make("NotSignedIn", "Sign in to Quillon first."));
  return finishSignIn(weak_.weak(), signIn_.completeLoginFromPaste(text), *current);
}

Task<std::string> BrokerSession::finishSignIn(WeakRef<BrokerSession> self, Task<nlohmann::json> completion,
                                              BrokerUser who) {
  // Runs detached from the session through the weak reference; after each await, self may be gone
  // or the user may have changed.
  auto tokens = co_await completion;
  if (!tokens.ok()) co_return tokens.error();
  std::optional<BrokerUser> now = self ? self->user() : std::nullopt;
  if (!now || now->id != who.id) {
    // Signed out (or someone else signed in) while the code was exchanged: the set is nobody's now.
    co_return Error::make("SignedOut", "");
  }
  Task<std::string> saving = self->credentials_.saveTokenSet(who.id, tokens.value());
  auto saved = co_await saving;
  // The set still serves this run from memory; the next sign-in stores it again.
  if (!saved.ok()) logWarn("[Quillon] could not store the Deriv token set: " + saved.error().message);
  // Checked again because the user may have signed out or changed while the store write was in
  // progress.
  if (!self || !self->userId_ || *self->userId_ != who.id) co_return Error::make("SignedOut", "");
  self->tokenSet_ = tokens.value();
  // A successful sign-in clears the expired prompt and its toast.
  self->setSessionExpired(false);
  Task<nlohmann::json> connecting = self->connectWithTokenSet(tokens.value());
  auto connected = co_await connecting;
  if (!connected.ok()) co_return connected.error();
  // A user with an empty name is greeted as "you".
  co_return "Signed in as " + (who.name.empty() ? std::string("you") : who.name);
}

// The panel's notices ("Signed in as …", a link's failure) are shown as toasts.
void BrokerSession::onPanelSnapshot(nlohmann::json snapshot) {
  const nlohmann::json* notice = objectAt(snapshot, "notice");
  if (notice != nullptr) {
    // A notice without an id reads as 0. Because only ids above lastNoticeId_ (which starts at 0)
    // count, such a notice is never shown, and a resent notice with the same id does not toast
    // twice.
    int64_t id = intAt(*notice, "id").value_or(0);
    if (id > lastNoticeId_) {
      lastNoticeId_ = id;
      // A missing or unknown kind is shown as an info toast.
      ToastKind kind = toastKindFromText(textAt(*notice, "kind").value_or("")).value_or(ToastKind::kInfo);
      toasts_.show(textAt(*notice, "msg").value_or(""), kind);
    }
  }
  snapshot["notice"] = nullptr;
  panelSnapshot_ = snapshot;
  panelChanged_.notify(panelSnapshot_);
}

// Ending.

void BrokerSession::localEnd() {
  // Moving the epoch and connectSerial_ on makes earlier connects and OTP refreshers give up.
  // Zeroing connecting_ means loginConnectedOrConnecting no longer counts their connects.
  ++epoch_;
  ++connectSerial_;
  connecting_ = 0;
  restoring_ = false;
  derivRestoring_ = false;
  restoreFailures_ = 0;
  retryTimer_.cancel();
  balance_.stop();
  // Closes the broker stream before the connection state is cleared.
  broker_.logout();
  auth_.reset();
  activeLogin_.reset();
  balances_.clear();
  tokenSet_.reset();
  connectionClientId_.reset();
  simulated_ = false;
  // The page falls back to the dashboard whenever the session ends.
  nav_ = "dashboard";
  changed();
}

void BrokerSession::clearPrompts() {
  derivReconcilePending_ = false;
  // Also dismisses the expired toast.
  setSessionExpired(false);
}

void BrokerSession::setSessionExpired(bool expired) {
  derivSessionExpired_ = expired;
  // Marking the session expired does not show a toast here; clearing it removes the toast by its
  // fixed id.
  if (!expired) toasts_.dismiss(std::string(kExpiredToastId));
}

void BrokerSession::setActive(const std::string& loginid) {
  // Does nothing without a connection. For a loginid that is not in the list, isVirtual keeps its
  // previous value. This method does not call changed() itself.
  if (!auth_) return;
  activeLogin_ = loginid;
  auth_->loginid = loginid;
  for (const BrokerAccountRef& account : auth_->accountList) {
    if (account.loginid == loginid) auth_->isVirtual = account.isVirtual;
  }
}

}  // namespace quillon
