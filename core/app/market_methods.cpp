#include "core/app/market_methods.h"

#include "core/market/symbol_catalogue.h"

namespace quillon {
namespace {

Result<std::string> textArg(const nlohmann::json& params, const char* name) {
  if (!params.is_object() || !params.contains(name) || !params[name].is_string() ||
      params[name].get_ref<const std::string&>().empty()) {
    return Error::make("InvalidArgs", std::string("missing text argument `") + name + "`");
  }
  return params[name].get<std::string>();
}

Task<nlohmann::json> failed(const Error& error) { return readyTask<nlohmann::json>(error); }

}  // namespace

void addMarketMethods(BridgeMethods& methods, SyntheticMarket& market, StreamRegistry& streams, PageEventSink emit) {
  methods.add("market.catalogue", [](const nlohmann::json&) {
    nlohmann::json symbols = nlohmann::json::array();
    for (const SymbolInfo& symbol : symbolCatalogue()) {
      symbols.push_back({{"code", symbol.code}, {"label", symbol.label}, {"spikes", symbol.spikes}, {"avg", symbol.avg}});
    }
    nlohmann::json untradable = nlohmann::json::array();
    for (std::string_view code : untradableByDefault()) untradable.push_back(code);
    return readyTask(nlohmann::json{
        {"symbols", symbols}, {"defaultSymbol", defaultSymbol()}, {"untradableByDefault", untradable}});
  });

  methods.add("market.simSubscribeTicks", [&market, &streams, emit](const nlohmann::json& params) {
    auto symbol = textArg(params, "symbol");
    if (!symbol) return failed(symbol.error());
    auto id = textArg(params, "subscription");
    if (!id) return failed(id.error());
    if (streams.has(id.value())) return failed(Error::make("InvalidArgs", "subscription id already in use"));
    const std::string subscription = id.value();
    const std::string code = symbol.value();
    streams.add(subscription, market.simSubscribeTicks(code, [emit, subscription, code](double price, int64_t at,
                                                                                        int64_t seq) {
      emit("market://tick",
           {{"subscription", subscription}, {"symbol", code}, {"price", price}, {"at", at}, {"seq", seq}});
    }));
    return readyTask(nlohmann::json(nullptr));
  });

  methods.add("market.simSubscribeCandles", [&market, &streams, emit](const nlohmann::json& params) {
    auto symbol = textArg(params, "symbol");
    if (!symbol) return failed(symbol.error());
    auto id = textArg(params, "subscription");
    if (!id) return failed(id.error());
    if (streams.has(id.value())) return failed(Error::make("InvalidArgs", "subscription id already in use"));
    int granularity = params.value("granularity", 60);
    const std::string subscription = id.value();
    CandleListener listener{
        [emit, subscription](const nlohmann::json& message) {
          emit("market://candles", {{"subscription", subscription}, {"message", message}});
        },
        [emit, subscription](bool loading) {
          emit("market://loading", {{"subscription", subscription}, {"loading", loading}});
        }};
    streams.add(subscription, market.simSubscribeCandles(symbol.value(), granularity, std::move(listener)));
    return readyTask(nlohmann::json(nullptr));
  });

  methods.add("market.simLatestPrice", [&market](const nlohmann::json& params) {
    auto symbol = textArg(params, "symbol");
    if (!symbol) return failed(symbol.error());
    auto price = market.simLatestPrice(symbol.value());
    return readyTask(price ? nlohmann::json(*price) : nlohmann::json(nullptr));
  });

  methods.add("market.leave", [&streams](const nlohmann::json& params) {
    auto id = textArg(params, "subscription");
    if (!id) return failed(id.error());
    streams.leave(id.value());
    return readyTask(nlohmann::json(nullptr));
  });
}

}  // namespace quillon
