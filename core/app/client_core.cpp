#include "core/app/client_core.h"

#include "core/app/app_identity.h"
#include "core/app/market_methods.h"

namespace quillon {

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
      simEngine_(scheduler, syntheticMarket_, broker_, service_, *localStore_),
      records_(scheduler, *localStore_, &service_) {
  // The page hears the records' change events under their own names.
  recordEvents_ = ScopedUnsubscribe(
      records_.onChange([this](const std::string& event) { emitToPage(event, nlohmann::json(nullptr)); }));
  addMethods();
  addRecordMethods();
  addMarketMethods(methods_, MarketSources{syntheticMarket_, priceFeed_}, streams_, outlets_.event);
}

ClientCore::~ClientCore() { *alive_ = false; }

void ClientCore::addMethods() {
  methods_.add("core.about", [this](const nlohmann::json&) {
    return readyTask(nlohmann::json{
        {"name", identity::kProductName}, {"version", identity::kVersion}, {"platform", host_.platformName()}});
  });
  // Publishes its value as the "diagnostics" state: lets support and the bridge
  // benchmark see a core→page state message on demand.
  methods_.add("diagnostics.echoState", [this](const nlohmann::json& params) {
    states_.publish("diagnostics", params.value("value", nlohmann::json(nullptr)));
    return readyTask(nlohmann::json(nullptr));
  });
  methods_.add("state.get", [this](const nlohmann::json& params) {
    if (!params.contains("name") || !params["name"].is_string()) {
      return readyTask<nlohmann::json>(Error::make("InvalidArgs", "state.get needs a state name"));
    }
    return readyTask(states_.latest(params["name"].get<std::string>()));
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
    if (!params.contains("prefs") || !params["prefs"].is_object()) {
      return readyTask<nlohmann::json>(Error::make("InvalidArgs", "records.setTradePrefs needs prefs"));
    }
    records_.writeTradePrefs(symbol.value(), params["prefs"]);
    return readyTask(nlohmann::json(nullptr));
  });
}

void ClientCore::start() {
  publishApp();
  Task<std::optional<std::string>> loadingToken = service_.loadToken();
  (void)loadingToken;
  // FIXME: the broker session chooses the stream once it exists; until then the
  // public options stream serves market data.
  broker_.connectPublic();
  Task<Unsubscribe> watching = host_.watchDerivCallback([this](const std::string& url) {
    brokerCallback_ = url;
    publishApp();
  });
  watching.then([this, alive = alive_](const Result<Unsubscribe>& result) {
    if (!result.ok()) return;
    if (*alive) {
      callbackWatch_ = ScopedUnsubscribe(result.value());
    } else {
      result.value()();
    }
  });
}

void ClientCore::publishApp() {
  states_.publish("app", {{"version", identity::kVersion},
                          {"platform", host_.platformName()},
                          {"brokerCallback", brokerCallback_ ? nlohmann::json(*brokerCallback_) : nullptr}});
}

}  // namespace quillon
