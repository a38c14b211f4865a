// libFuzzer target over the broker client's message handling: any text as frames
// from the broker, through the fake socket, into DerivWS with requests pending,
// live subscriptions, the price feed's tick and candle feeds and a chart series
// reading what arrives. A byte 0x01 starts a new frame; a byte 0x02 drops the
// socket and opens the next one (re-establishing every subscription), so frames
// also land on re-establishments. Nothing may crash or throw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/broker/deriv_ws.h"
#include "core/broker/fake_websocket.h"
#include "core/market/price_feed.h"

namespace {

using namespace quillon;

Request member(const char* name, const nlohmann::json& value) {
  Request request;
  request[name] = value;
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  VirtualScheduler clock;
  FakeWebSocketFactory sockets;
  DerivWS ws(clock, sockets, {"wss://legacy", "wss://public"});
  PriceFeed feed(clock, ws);
  ChartSeries chart;
  ws.connectPublic();
  sockets.last().accept();

  // Request ids 1 to 6 are in use when the frames arrive.
  std::vector<Task<nlohmann::json>> requests;
  requests.push_back(ws.send(member("ping", 1)));
  requests.push_back(ws.send(member("portfolio", 1)));
  std::vector<Unsubscribe> leaves;
  leaves.push_back(feed.subscribeTicks("BOOM500", [](double, int64_t, int64_t) {}));
  leaves.push_back(feed.subscribeCandles("CRASH500", 60, {[&chart](const nlohmann::json& m) { chart.apply(m); }, {}}));
  Task<Unsubscribe> balance = ws.subscribe(
      member("balance", 1), [](const nlohmann::json&) {}, [](const Error&) {});

  size_t start = 0;
  for (size_t i = 0; i <= input.size(); ++i) {
    if (i < input.size() && input[i] != '\x01' && input[i] != '\x02') continue;
    sockets.last().pushText(input.substr(start, i - start));
    if (i < input.size() && input[i] == '\x02') {
      sockets.last().drop();
      clock.advance(15'000);
      sockets.last().accept();
    }
    start = i + 1;
  }
  clock.advance(1'000);
  if (balance.done() && balance.result().ok()) balance.result().value()();
  for (auto& leave : leaves) leave();
  return 0;
}
