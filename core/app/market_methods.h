// The market's bridge methods: the symbol catalogue and the simulated price
// streams. The page names each stream with an id of its own choosing and
// receives its data as events carrying that id:
//   market.catalogue → {symbols: [{code, label, spikes, avg}], defaultSymbol, untradableByDefault}
//   market.simSubscribeTicks {symbol, subscription}        → events "market://tick" {subscription, symbol, price, at, seq}
//   market.simSubscribeCandles {symbol, granularity, subscription}
//                                                          → events "market://candles" {subscription, message}
//                                                            and "market://loading" {subscription, loading}
//   market.simLatestPrice {symbol}                          → number or null
//   market.leave {subscription}                             → null
#pragma once

#include <functional>

#include "core/app/bridge_methods.h"
#include "core/app/stream_registry.h"
#include "core/market/synthetic_market.h"

namespace quillon {

using PageEventSink = std::function<void(const std::string& event, const nlohmann::json& payload)>;

void addMarketMethods(BridgeMethods& methods, SyntheticMarket& market, StreamRegistry& streams, PageEventSink emit);

}  // namespace quillon
