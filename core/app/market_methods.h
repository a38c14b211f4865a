// The market's bridge methods: the symbol catalogue and price streams from either
// source, the broker's price feed ("broker", the default) or the synthetic market
// ("sim"). The page names each stream with an id of its own choosing and receives
// its data as events carrying that id:
//   market.catalogue → {symbols: [{code, label, spikes, avg}], defaultSymbol, untradableByDefault}
//   market.subscribeTicks {symbol, source, subscription}
//       → events "market://tick" {subscription, symbol, price, at, seq}
//   market.subscribeCandles {symbol, granularity, source, subscription}
//       → events "market://candles" {subscription, message} and "market://loading" {subscription, loading}
//   market.bindChart {symbol, granularity, source, subscription} → {source: "broker"|"sim"}
//       → events "market://chart" {subscription, kind: "replace"|"update", candles|candle, lastClose}
//         and "market://loading". Source "account" also means the account's own market: the
//         simulator for a "demo" service user, the broker otherwise; the answer says which.
//         The chart's series holds at most 2,000 candles (see ChartSeries).
//   market.latestPrice {symbol, source} → number or null (never starts a stream)
//   market.leave {subscription} → null
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/app/bridge_methods.h"
#include "core/app/stream_registry.h"
#include "core/market/price_feed.h"
#include "core/market/synthetic_market.h"

namespace quillon {

using PageEventSink = std::function<void(const std::string& event, const nlohmann::json& payload)>;

struct MarketSources {
  SyntheticMarket& sim;
  PriceFeed& broker;
  /** The signed-in service user's role, if any: a "demo" user's charts follow the simulator. */
  std::function<std::optional<std::string>()> userRole;
};

void addMarketMethods(BridgeMethods& methods, MarketSources sources, StreamRegistry& streams, PageEventSink emit);

}  // namespace quillon
