// ClientCore's wiring of the broker session: what it reads of the service session and
// the service client, where its states go, and its bridge methods.
#include "core/app/broker_methods.h"
#include "core/app/client_core.h"
#include "core/async/combinators.h"

namespace quillon {

// The browser opener forwards the URL to the host's "oauth_open_browser" call and throws away the
// JSON reply, so the broker session only learns whether the call failed.
BrokerSessionDeps ClientCore::brokerDeps(const Transports& transports) {
  // When the caller passes no network status, the core's own ownNetwork_ is used, so that pointer
  // must be non-null in that case.
  NetworkStatus& network = transports.network != nullptr ? *transports.network : *ownNetwork_;
  return BrokerSessionDeps{
      scheduler_, broker_, transports.http, brokerSecrets_, *localStore_, network, [this](const std::string& url) {
        return mapResult(host_.invoke("oauth_open_browser", {{"url", url}}),
                         [](const nlohmann::json&) -> Result<Unit> { return Unit{}; });
      }};
}

// Every lambda captures this and reads serviceSession_ or service_ when it is called, so the
// broker always sees the current service state rather than a copy.
ServiceSide ClientCore::brokerServiceSide() {
  ServiceSide side;
  side.ready = [this] { return serviceSession_.ready(); };
  side.user = [this]() -> std::optional<BrokerUser> {
    const std::optional<ServiceUser>& user = serviceSession_.user();
    if (!user) return std::nullopt;
    // Only id, name and role cross over to the broker; any other ServiceUser fields stay behind.
    return BrokerUser{user->id, user->name, user->role};
  };
  side.simAccount = [this] {
    // A missing or non-object "sim_account" gives a null JSON value, not an error.
    const nlohmann::json* sim = objectAt(serviceSession_.account(), "sim_account");
    return sim != nullptr ? *sim : nlohmann::json();
  };
  side.derivSync = [this](const nlohmann::json& report) {
    // Missing fields fall back to an empty login, zero real balance and empty currency;
    // demo_balance stays optional and is passed through as absent.
    return service_.derivSync(textAt(report, "loginid").value_or(""), numberAt(report, "real_balance").value_or(0),
                              textAt(report, "real_currency").value_or(""), numberAt(report, "demo_balance"));
  };
  side.derivDisconnect = [this] { return service_.derivDisconnect(); };
  side.telemetry = [this](const std::string& event, const nlohmann::json& details) {
    // The Task is dropped without being awaited, so no result or error from the log call is ever
    // seen.
    Task<nlohmann::json> sending = service_.telemetryLog(event, details);
    (void)sending;  // telemetry failures are ignored
  };
  side.setBrokerSummary = [this](std::optional<nlohmann::json> deriv) {
    serviceSession_.setBrokerSummary(std::move(deriv));
  };
  return side;
}

// Methods and watches are set up first; the closing publishes give the page both states even if no
// change ever fires.
void ClientCore::wireBrokerSession() {
  addBrokerMethods(methods_, brokerSession_);
  brokerWatches_.emplace_back(serviceSession_.onReady([this] { brokerSession_.serviceReady(); }));
  brokerWatches_.emplace_back(
      serviceSession_.onSignIn([this](const ServiceUser&) { brokerSession_.serviceUserChanged(); }));
  brokerWatches_.emplace_back(serviceSession_.onSignOut([this] { brokerSession_.serviceSignedOut(); }));
  brokerWatches_.emplace_back(
      serviceSession_.onAccountChange([this](const nlohmann::json&) { brokerSession_.serviceAccountChanged(); }));
  brokerWatches_.emplace_back(
      brokerSession_.onChange([this] { states_.publish("brokerSession", brokerSession_.snapshot()); }));
  brokerWatches_.emplace_back(brokerSession_.onPanelChange(
      [this](const nlohmann::json& snapshot) { states_.publish("brokerConnect", snapshot); }));
  states_.publish("brokerSession", brokerSession_.snapshot());
  states_.publish("brokerConnect", brokerSession_.panelSnapshot());
}

}  // namespace quillon
