/*
 * Registers the market bridge methods on BridgeMethods. Each streaming method checks its arguments
 * through streamArgs: a symbol, a subscription id not yet in StreamRegistry, and a source. It then
 * builds a listener that emits page events tagged with that id, and files the source's
 * subscription in the registry under the id, where market.leave ends it. The handlers copy
 * MarketSources, which holds references, and hold the registry by reference. Both markets and the
 * registry must therefore outlive the registered methods. Every answer is an already completed
 * task: an argument error, null, or a small object.
 */
#include "core/app/market_methods.h"

#include <memory>

#include "core/market/symbol_catalogue.h"

namespace quillon {
namespace {

// Handlers answer synchronously; done answers JSON null.
Task<nlohmann::json> failed(const Error& error) { return readyTask<nlohmann::json>(error); }
Task<nlohmann::json> done() { return readyTask(nlohmann::json(nullptr)); }

struct StreamArgs {
  std::string symbol;
  std::string subscription;
  bool sim = false;
};

// "broker" (the default) or "sim"; true for the synthetic market. With `account`, also
// "account": the simulator for a "demo" service user, the broker otherwise.
Result<bool> simSource(const nlohmann::json& params, const MarketSources* account = nullptr) {
  // A missing source means "broker"; a failed read of the argument passes its error through.
  auto source = optionalTextArg(params, "source", "broker");
  if (!source) return source.error();
  // "account" is accepted only when account sources are given. It means the simulator only for the
  // role "demo"; an absent userRole or role, or a role such as "admin", means the broker.
  if (account != nullptr && source.value() == "account") {
    std::optional<std::string> role = account->userRole ? account->userRole() : std::nullopt;
    return role == std::optional<std::string>("demo");
  }
  // Without account sources, "account" falls through to this error, whose message lists only the
  // two plain sources.
  if (source.value() != "broker" && source.value() != "sim") {
    return Error::make("InvalidArgs", account != nullptr
                                          ? "argument `source` must be \"broker\", \"sim\" or \"account\""
                                          : "argument `source` must be \"broker\" or \"sim\"");
  }
  return source.value() == "sim";
}

// The arguments every stream method takes: the symbol, a fresh subscription id, the source.
Result<StreamArgs> streamArgs(const nlohmann::json& params, const StreamRegistry& streams,
                              const MarketSources* account = nullptr) {
  auto symbol = textArg(params, "symbol");
  if (!symbol) return symbol.error();
  auto id = textArg(params, "subscription");
  if (!id) return id.error();
  // A duplicate id is refused before the source is looked at, so an existing stream under that id
  // is never replaced.
  if (streams.has(id.value())) return Error::make("InvalidArgs", "subscription id already in use");
  auto sim = simSource(params, account);
  if (!sim) return sim.error();
  return StreamArgs{symbol.value(), id.value(), sim.value()};
}

// Candle widths the broker serves, in seconds; 60 when not given.
Result<int> granularityArg(const nlohmann::json& params) {
  // Only these widths pass: an absent argument gives 60, while 240 is refused because it is not
  // listed.
  static constexpr int kGranularities[] = {60, 120, 180, 300, 600, 900, 1800, 3600, 7200, 14400, 28800, 86400};
  auto granularity = optionalIntArg(params, "granularity", 60);
  if (!granularity) return granularity.error();
  for (int allowed : kGranularities) {
    if (granularity.value() == allowed) return allowed;
  }
  return Error::make("InvalidArgs", "argument `granularity` must be a candle width the broker serves, such as 60");
}

}  // namespace

void addMarketMethods(BridgeMethods& methods, MarketSources sources, StreamRegistry& streams, PageEventSink emit) {
  // The catalogue is rebuilt on each call from symbolCatalogue and the default lists.
  methods.add("market.catalogue", [](const nlohmann::json&) {
    nlohmann::json symbols = nlohmann::json::array();
    for (const SymbolInfo& symbol : symbolCatalogue()) {
      symbols.push_back(
          {{"code", symbol.code}, {"label", symbol.label}, {"spikes", symbol.spikes}, {"avg", symbol.avg}});
    }
    nlohmann::json untradable = nlohmann::json::array();
    for (std::string_view code : untradableByDefault()) untradable.push_back(code);
    return readyTask(
        nlohmann::json{{"symbols", symbols}, {"defaultSymbol", defaultSymbol()}, {"untradableByDefault", untradable}});
  });

  methods.add("market.subscribeTicks", [sources, &streams, emit](const nlohmann::json& params) {
    auto args = streamArgs(params, streams);
    if (!args) return failed(args.error());
    const StreamArgs a = args.value();
    // The listener holds its own copy of the arguments, so it stays valid after the handler
    // returns.
    TickListener listener = [emit, a](double price, int64_t at, int64_t seq) {
      emit("market://tick",
           {{"subscription", a.subscription}, {"symbol", a.symbol}, {"price", price}, {"at", at}, {"seq", seq}});
    };
    // Whatever the chosen source's subscribe call returns is kept in the registry under the page's
    // id until market.leave.
    streams.add(a.subscription, a.sim ? sources.sim.simSubscribeTicks(a.symbol, listener)
                                      : sources.broker.subscribeTicks(a.symbol, listener));
    return done();
  });

  auto loadingListener = [emit](const std::string& subscription) {
    return [emit, subscription](bool loading) {
      emit("market://loading", {{"subscription", subscription}, {"loading", loading}});
    };
  };
  // Picks the simulator or the broker for a candle stream once the source has been resolved.
  auto joinCandles = [sources](const StreamArgs& a, int granularity, CandleListener listener) {
    return a.sim ? sources.sim.simSubscribeCandles(a.symbol, granularity, std::move(listener))
                 : sources.broker.subscribeCandles(a.symbol, granularity, std::move(listener));
  };

  // Raw candle messages go to the page unchanged; only bindChart keeps a series.
  methods.add("market.subscribeCandles", [&streams, emit, loadingListener, joinCandles](const nlohmann::json& params) {
    auto args = streamArgs(params, streams);
    if (!args) return failed(args.error());
    auto granularity = granularityArg(params);
    if (!granularity) return failed(granularity.error());
    const StreamArgs a = args.value();
    CandleListener listener{[emit, a](const nlohmann::json& message) {
                              emit("market://candles", {{"subscription", a.subscription}, {"message", message}});
                            },
                            loadingListener(a.subscription)};
    streams.add(a.subscription, joinCandles(a, granularity.value(), std::move(listener)));
    return done();
  });

  methods.add("market.bindChart",
              [sources, &streams, emit, loadingListener, joinCandles](const nlohmann::json& params) {
                // Passing the sources lets this method alone accept "account".
                auto args = streamArgs(params, streams, &sources);
                if (!args) return failed(args.error());
                auto granularity = granularityArg(params);
                if (!granularity) return failed(granularity.error());
                const StreamArgs a = args.value();
                // Each bound chart gets its own series, which the listener's copies share and keep
                // alive for as long as the subscription holds the listener.
                auto series = std::make_shared<ChartSeries>();
                CandleListener listener{[emit, a, series](const nlohmann::json& message) {
                                          ChartSeries::Change change = series->apply(message);
                                          // A message that leaves the series unchanged emits
                                          // nothing.
                                          if (change.kind == ChartSeries::Change::Kind::kNone) return;
                                          nlohmann::json payload = series->toJson(change);
                                          payload["subscription"] = a.subscription;
                                          emit("market://chart", payload);
                                        },
                                        loadingListener(a.subscription)};
                streams.add(a.subscription, joinCandles(a, granularity.value(), std::move(listener)));
                // The answer names the resolved source, so the page learns what "account" turned
                // into.
                return readyTask(nlohmann::json{{"source", a.sim ? "sim" : "broker"}});
              });

  methods.add("market.latestPrice", [sources](const nlohmann::json& params) {
    auto symbol = textArg(params, "symbol");
    if (!symbol) return failed(symbol.error());
    // No account sources are passed here, so "account" is refused. This method only reads a price
    // and never starts a stream.
    auto sim = simSource(params);
    if (!sim) return failed(sim.error());
    auto price =
        sim.value() ? sources.sim.simLatestPrice(symbol.value()) : sources.broker.getLatestPrice(symbol.value());
    // A source that has no price yet answers null.
    return readyTask(price ? nlohmann::json(*price) : nlohmann::json(nullptr));
  });

  methods.add("market.leave", [&streams](const nlohmann::json& params) {
    auto id = textArg(params, "subscription");
    if (!id) return failed(id.error());
    // The registry ends the stream filed under this id; the answer is null.
    streams.leave(id.value());
    return done();
  });
}

}  // namespace quillon
