/*
 * Builds the client core's parts, then fills the bridge method table and turns each part's change
 * events into page states. For each screen the constructor subscribes to changes first and then
 * publishes the current snapshot, so the page has a value before the first change arrives. start()
 * begins the work that depends on the host: the window's close handler, the service session's
 * restore, the broker callback watch and the page-reload watch. Watches that start asynchronously
 * are stored through keepWatch, which uses the weak factory to tell whether the core still exists
 * when they resolve.
 */
#include "core/app/client_core.h"

#include "core/app/app_identity.h"
#include "core/app/app_methods.h"
#include "core/app/chart_methods.h"
#include "core/app/frame_methods.h"
#include "core/app/host_events.h"
#include "core/app/market_methods.h"
#include "core/app/service_session_methods.h"
#include "core/app/support_methods.h"

namespace quillon {

// Members are built in their declaration order, not the order of this list, so each one may only
// use members declared above it. For example, serviceSession_ reads *localStore_ and
// sessionStore_, both declared earlier. ownNetwork_ gets its own GIO monitor on the broker's
// public address only when the transports bring no network status; otherwise it stays null.
ClientCore::ClientCore(Scheduler& scheduler, HostServices& host, Transports transports, AppConfig config,
                       std::unique_ptr<KeyValueStore> localStore, Outlets outlets)
    : scheduler_(scheduler),
      config_(std::move(config)),
      outlets_(std::move(outlets)),
      host_(host),
      localStore_(std::move(localStore)),
      states_(scheduler, outlets_.state),
      syntheticMarket_(scheduler, marketRandom_),
      broker_(scheduler, transports.sockets, {config_.derivWsUrl, config_.derivPublicWsUrl}),
      priceFeed_(scheduler, broker_),
      service_(scheduler, transports.http, config_.serviceBaseUrl, &serviceTokens_),
      serviceSession_(scheduler, service_, {*localStore_, sessionStore_}, host_.platformName()),
      // The terms card's acceptance moves the frame's gate on.
      accountMethods_({scheduler, transports.http, config_.serviceBaseUrl, service_, serviceSession_, *localStore_},
                      [this] { frameGate_.termsAccepted(); }),
      supportChat_(scheduler, service_, *localStore_),
      ownNetwork_(transports.network != nullptr ? nullptr
                                                : std::make_unique<GioNetworkStatus>(config_.derivPublicWsUrl)),
      brokerSession_(brokerDeps(transports),
                     BrokerSessionConfig{{config_.derivOauthTokenUrl, config_.derivRestBase, config_.derivClientId,
                                          config_.derivRedirectUri},
                                         config_.derivOauthAuthUrl},
                     brokerServiceSide()),
      updateCheck_({scheduler, service_, sessionStore_, identity::kVersion, host_.platformName(),
                    [this](const std::string& url) { return openExternalLink(host_, url); }}),
      reviewImages_(scheduler, transports.http, service_),
      simEngine_(scheduler, syntheticMarket_, broker_, service_, *localStore_),
      records_(scheduler, *localStore_, &service_),
      tradeScreen_(TradeScreen::Deps{scheduler, liveEngine_, simEngine_, records_, service_, brokerSession_, states_,
                                     [this](const std::string& sound) { playTradeSound(sound); },
                                     [this](const std::string& symbol, const std::string& direction) {
                                       syntheticMarket_.simForceSpike(symbol, direction);
                                     },
                                     *localStore_, bots_, syntheticMarket_, priceFeed_, broker_}),
      videoThumbs_(scheduler, transports.http, videoAddresses()) {
  // The page hears the records' change events under their own names.
  recordEvents_ = ScopedUnsubscribe(
      records_.onChange([this](const std::string& event) { emitToPage(event, nlohmann::json(nullptr)); }));
  addMethods();
  addRecordMethods();
  addMarketMethods(methods_,
                   MarketSources{syntheticMarket_, priceFeed_,
                                 [this]() -> std::optional<std::string> {
                                   // The role is read on every call, so the market methods follow
                                   // sign-ins and sign-outs without being registered again. No
                                   // signed-in user gives no role.
                                   const std::optional<ServiceUser>& user = serviceSession_.user();
                                   return user ? std::optional<std::string>(user->role) : std::nullopt;
                                 }},
                   streams_, outlets_.event);
  addChartMethods(methods_, chartStore_);
  addAppMethods(methods_, host_, config_.telegramChannelUrl);
  addServiceSessionMethods(methods_, serviceSession_);
  addFrameMethods(methods_, frameGate_, firstPaint_);
  accountMethods_.addTo(methods_);
  serviceSessionChanges_ = ScopedUnsubscribe(
      serviceSession_.onChange([this] { states_.publish("serviceSession", serviceSessionSnapshot(serviceSession_)); }));
  // Published once now, so a state.get for serviceSession answers before any change has fired.
  states_.publish("serviceSession", serviceSessionSnapshot(serviceSession_));
  addSupportMethods(methods_, supportChat_);
  supportChanges_ =
      ScopedUnsubscribe(supportChat_.onChange([this] { states_.publish("support", supportChat_.snapshot()); }));
  supportSounds_ = ScopedUnsubscribe(supportChat_.onSound([this](const std::string& sound) {
    emitToPage("support://sound", {{"sound", sound}});
  }));
  states_.publish("support", supportChat_.snapshot());
  // The chat lives while the main frame is shown: a new user never sees the last one's messages.
  supportFollowsFrame_ = ScopedUnsubscribe(frameGate_.onMainFrame([this](bool shown) {
    if (shown) {
      supportChat_.enterMainFrame();
    } else {
      supportChat_.leaveMainFrame();
    }
  }));
  // The listener only hears later switches, so a main frame that is already shown during
  // construction is entered here.
  if (frameGate_.mainFrameShown()) supportChat_.enterMainFrame();
  wireBrokerSession();
  // The Signals screen: its methods, its snapshot, and the configuration version it reloads on.
  addSignalsMethods(methods_, signals_, [this] { return serviceSession_.configVersion(); });
  signalsChanges_ = ScopedUnsubscribe(signals_.onChange([this] { states_.publish("signals", signals_.snapshot()); }));
  // Each service session change hands the board the current configuration version, whether or not
  // that version moved.
  signalsVersionWatch_ = ScopedUnsubscribe(
      serviceSession_.onChange([this] { signals_.configVersionChanged(serviceSession_.configVersion()); }));
  states_.publish("signals", signals_.snapshot());
  // The wiring order matters: the Trade screen is wired before positions, then reviews, dashboard
  // and bots.
  wireTradeScreen();
  wirePositions();  // after the Trade screen: its watches see the sessions the screen's just started
  wireReviews();
  wireDashboard();
  wireBots();
}

ClientCore::~ClientCore() = default;

void ClientCore::addMethods() {
  methods_.add("core.about", [this](const nlohmann::json&) {
    return readyTask(nlohmann::json{
        {"name", identity::kProductName}, {"version", identity::kVersion}, {"platform", host_.platformName()}});
  });
  // Publishes its value as the "diagnostics" state: lets support and the bridge
  // benchmark see a core→page state message on demand.
  methods_.add("diagnostics.echoState", [this](const nlohmann::json& params) {
    // A missing `value` publishes null, so an echo with empty params still sends a state message.
    const nlohmann::json* value = memberAt(params, "value");
    states_.publish("diagnostics", value != nullptr ? *value : nlohmann::json(nullptr));
    return readyTask(nlohmann::json(nullptr));
  });
  methods_.add("state.get", [this](const nlohmann::json& params) {
    auto name = textArg(params, "name");
    // A missing or non-text name answers with the argument error instead of a state.
    if (!name) return readyTask<nlohmann::json>(name.error());
    return readyTask(states_.latest(name.value()));
  });
}

void ClientCore::addRecordMethods() {
  methods_.add("records.tradeHistory", [this](const nlohmann::json&) { return readyTask(records_.tradeHistory()); });
  methods_.add("records.sessions", [this](const nlohmann::json&) { return readyTask(records_.sessions()); });
  methods_.add("records.todaysSessions",
               [this](const nlohmann::json&) { return readyTask(records_.todaysSessions()); });
  methods_.add("records.tradePrefs", [this](const nlohmann::json& params) {
    auto symbol = textArg(params, "symbol");
    if (!symbol) return readyTask<nlohmann::json>(symbol.error());
    return readyTask(records_.tradePrefs(symbol.value()));
  });
  methods_.add("records.setTradePrefs", [this](const nlohmann::json& params) {
    auto symbol = textArg(params, "symbol");
    if (!symbol) return readyTask<nlohmann::json>(symbol.error());
    const nlohmann::json* prefs = objectAt(params, "prefs");
    // Nothing is written unless `prefs` is an object; a symbol alone is rejected.
    if (prefs == nullptr) {
      return readyTask<nlohmann::json>(Error::make("InvalidArgs", "argument `prefs` must be an object"));
    }
    records_.writeTradePrefs(symbol.value(), *prefs);
    return readyTask(nlohmann::json(nullptr));
  });
}

void ClientCore::start() {
  publishApp();
  // The farewell runs before the window goes; a close after the core is gone just closes.
  host_.onWindowCloseRequested([self = weak_.weak()]() -> Task<Unit> {
    // When the core is still alive, closeTask stops the bot, waits for its session record and says
    // the service farewell, then completes within five seconds in any case.
    if (!self) return readyTask(Unit{});
    return closeTask(self);
  });
  // The restore runs on its own; start does not wait for it before setting up the watches.
  Task<Unit> restoring = serviceSession_.restore();
  (void)restoring;
  // Each broker callback link the host catches is handed to the broker session, which completes
  // the login from it.
  Task<Unsubscribe> callbacks =
      host_.watchDerivCallback([this](const std::string& url) { brokerSession_.linkArrived(url); });
  // The member pointer names the slot that will own the watch once the host's task resolves.
  keepWatch(callbacks, &ClientCore::callbackWatch_);
  Task<Unsubscribe> reloads = host_.listen(hostEvents::kPageReloaded, [this](const nlohmann::json&) { resetPage(); });
  keepWatch(reloads, &ClientCore::pageReloadWatch_);
}

// Keeps a watch that starts asynchronously; one that starts after the core is gone is stopped at once.
void ClientCore::keepWatch(Task<Unsubscribe> watching, ScopedUnsubscribe ClientCore::*slot) {
  // A failed start leaves the slot untouched. Once the core is destroyed the weak reference tests
  // false, and the watch that has just started is stopped by calling its Unsubscribe at once,
  // since no slot remains to own it.
  watching.then([self = weak_.weak(), slot](const Result<Unsubscribe>& result) {
    if (!result.ok()) return;
    if (self) {
      (*self).*slot = ScopedUnsubscribe(result.value());
    } else {
      result.value()();
    }
  });
}

void ClientCore::resetPage() {
  // Every stream the old document opened is left before the first-paint log is told that a new
  // page has loaded.
  streams_.leaveAll();
  firstPaint_.pageLoaded();
}

void ClientCore::publishApp() {
  // The app state carries only the version and the platform; it is published each time start runs.
  states_.publish("app", {{"version", identity::kVersion}, {"platform", host_.platformName()}});
}

}  // namespace quillon
