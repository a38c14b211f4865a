/*
 * Wires the broker sign-in. The constructor builds a REST client, token refresh, the sign-in flow
 * and the connect panel, whose snapshots are published as the "brokerConnect" state. A login
 * finishes from a callback link the host delivers or from pasted text; both go through finish.
 * finish awaits the token exchange, checks the same service user is still signed in, stores the
 * set and hands it over. Links that arrive before the service users are ready wait for
 * serviceReady, and serviceSignedOut drops such a link and the attempt.
 */
#include "core/app/broker_connect.h"

#include "core/async/combinators.h"
#include "core/util/log.h"

namespace quillon {

BrokerConnect::BrokerConnect(Scheduler& scheduler, HostBridge& host, KeyValueStore& local, HttpTransport& http,
                             const AppConfig& config, StateHub& states, ServiceUsers users,
                             BrokerCredentials::Telemetry telemetry)
    : host_(host),
      states_(states),
      users_(std::move(users)),
      secrets_(host),
      rest_(scheduler, http,
            DerivRestConfig{config.derivOauthTokenUrl, config.derivRestBase, config.derivClientId,
                            config.derivRedirectUri}),
      credentials_(secrets_, local, std::move(telemetry)),
      refresh_(rest_,
               [this](const std::string& userId, const nlohmann::json& tokenSet) {
                 // Refreshed tokens are stored for the user; the saved value is dropped, keeping
                 // only success or failure.
                 return mapResult(credentials_.saveTokenSet(userId, tokenSet),
                                  [](const std::string&) -> Result<Unit> { return Unit{}; });
               }),
      signIn_(
          scheduler, local, rest_,
          [this](const std::string& url) {
            // The sign-in flow opens its authorization page through the host's
            // "oauth_open_browser" command, keeping only whether that worked.
            return mapResult(host_.invoke("oauth_open_browser", {{"url", url}}),
                             [](const nlohmann::json&) -> Result<Unit> { return Unit{}; });
          },
          config.derivOauthAuthUrl),
      panel_(scheduler,
             ConnectPanel::Actions{[this] { return signIn_.beginLogin(); }, [this] { signIn_.cancelLogin(); },
                                   [this] { return signIn_.hasPendingLogin(); },
                                   [this](const std::string& text) { return completeFromPaste(text); }},
             config.derivRedirectUri,
             [this](const nlohmann::json& snapshot) { states_.publish("brokerConnect", snapshot); }) {
  // The panel hears every ended attempt; the subscription ends with this object.
  attemptWatch_ = ScopedUnsubscribe(signIn_.onAttemptEnded([this] { panel_.attemptEnded(); }));
}

BrokerConnect::~BrokerConnect() = default;

void BrokerConnect::start() {
  // The panel's first snapshot is published before the link watch is even requested.
  states_.publish("brokerConnect", panel_.snapshot());
  Task<Unsubscribe> watching = host_.watchDerivCallback([this](const std::string& url) { linkArrived(url); });
  // The watch may start on a later turn; one that starts after this is gone is stopped at once.
  watching.then([self = weak_.weak()](const Result<Unsubscribe>& started) {
    // A watch that fails to start leaves no subscription and reports nothing.
    if (!started.ok()) return;
    if (self) {
      self->linkWatch_ = ScopedUnsubscribe(started.value());
    } else {
      started.value()();
    }
  });
}

void BrokerConnect::addMethods(BridgeMethods& methods) {
  methods.add("broker.beginLogin", [this](const nlohmann::json&) {
    return mapResult(panel_.login(), [](const Unit&) -> Result<nlohmann::json> { return nlohmann::json(nullptr); });
  });
  methods.add("broker.cancelLogin", [this](const nlohmann::json&) {
    panel_.cancel();
    return readyTask(nlohmann::json(nullptr));
  });
  methods.add("broker.completeLogin", [this](const nlohmann::json& params) {
    auto text = optionalTextArg(params, "text", "");
    if (!text) return readyTask<nlohmann::json>(text.error());
    return mapResult(panel_.submitPaste(text.value()),
                     [](const Unit&) -> Result<nlohmann::json> { return nlohmann::json(nullptr); });
  });
}

void BrokerConnect::linkArrived(const std::string& url) {
  if (!users_.ready()) {
    // The restore decides who is signed in; the link completes after it.
    waitingLink_ = url;
    return;
  }
  runLink(url);
}

void BrokerConnect::serviceReady() {
  if (!waitingLink_) return;
  // std::exchange clears the waiting link before running it, so a second serviceReady does
  // nothing.
  std::string url = std::exchange(waitingLink_, std::nullopt).value();
  runLink(url);
}

void BrokerConnect::serviceSignedOut() {
  waitingLink_.reset();
  // Signing out of the service cancels any broker login in progress and forgets refresh state, so
  // nothing of the old user carries on.
  signIn_.cancelLogin();
  refresh_.forget();
  panel_.reset();
}

void BrokerConnect::runLink(const std::string& url) {
  std::optional<ServiceUsers::User> user = users_.user();
  // A link with no signed-in user or no pending login is dropped without a word.
  if (!user || !signIn_.hasPendingLogin()) return;
  // The user is captured now so that finish can tell whether someone else signed in while the code
  // was exchanged.
  panel_.trackLink([this, url, user = *user] { return finish(weak_.weak(), signIn_.completeLoginFromUrl(url), user); });
}

Task<std::string> BrokerConnect::completeFromPaste(const std::string& text) {
  std::optional<ServiceUsers::User> user = users_.user();
  if (!user) return readyTask<std::string>(Error::make("NotSignedIn", "Sign in to Quillon first."));
  return finish(weak_.weak(), signIn_.completeLoginFromPaste(text), *user);
}

Task<std::string> BrokerConnect::finish(WeakRef<BrokerConnect> self, Task<nlohmann::json> completion,
                                        ServiceUsers::User user) {
  // This object may be destroyed during either await, so `self` is checked after each one before
  // any use.
  auto tokens = co_await completion;
  if (!tokens.ok()) co_return tokens.error();
  std::optional<ServiceUsers::User> now = self ? self->users_.user() : std::nullopt;
  if (!now || now->id != user.id) {
    // Signed out (or someone else signed in) while the code was exchanged: the set is nobody's now.
    co_return Error::make("SignedOut", "");
  }
  Task<std::string> saving = self->credentials_.saveTokenSet(user.id, tokens.value());
  auto saved = co_await saving;
  // The set still serves this run from memory; the next sign-in stores it again.
  if (!saved.ok()) logWarn("[Quillon] could not store the Deriv token set: " + saved.error().message);
  // If this object was destroyed during the save, nothing is handed over and the caller sees
  // "SignedOut".
  if (!self) co_return Error::make("SignedOut", "");
  // The hand-over is optional; when set, it receives the tokens and the user id.
  if (self->handOver_) self->handOver_(tokens.value(), user.id);
  // An empty user name reads as "you" in the message.
  co_return "Signed in as " + (user.name.empty() ? std::string("you") : user.name);
}

}  // namespace quillon
