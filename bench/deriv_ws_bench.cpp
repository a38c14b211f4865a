// Broker message dispatch: stream messages per second through DerivWS to 1, 10
// and 100 callbacks (fake transport, so only the client's own work is measured),
// and the core's share of one tick from the socket to the page: DerivWS, the
// price feed and the market bridge method building the page's event.
#include <benchmark/benchmark.h>

#include "core/app/client_core.h"
#include "core/app/fake_host_services.h"
#include "core/broker/fake_websocket.h"
#include "core/util/fake_http_transport.h"

namespace {

using namespace quillon;

const std::string kTick =
    R"({"echo_req":{"ticks":"BOOM500","subscribe":1},"msg_type":"tick","req_id":1,"subscription":{"id":"s1"},)"
    R"("tick":{"ask":2920.123,"bid":2920.123,"epoch":1700000000,"id":"s1","pip_size":3,"quote":2920.123,"symbol":"BOOM500"}})";

void BM_DispatchToCallbacks(benchmark::State& state) {
  VirtualScheduler clock;
  FakeWebSocketFactory sockets;
  DerivWS ws(clock, sockets, {"wss://legacy", "wss://public"});
  ws.connectPublic();
  FakeSocket& socket = sockets.last();
  socket.accept();
  Request request;
  request["ticks"] = "BOOM500";
  size_t heard = 0;
  std::vector<Task<Unsubscribe>> subscriptions;
  for (int i = 0; i < state.range(0); ++i) {
    subscriptions.push_back(ws.subscribe(request, [&heard](const nlohmann::json&) { ++heard; }));
    if (i == 0) socket.pushText(kTick);
  }
  for (auto _ : state) socket.pushText(kTick);
  benchmark::DoNotOptimize(heard);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchToCallbacks)->Arg(1)->Arg(10)->Arg(100);

void BM_TickFromSocketToPageEvent(benchmark::State& state) {
  VirtualScheduler clock;
  FakeHostServices host;
  FakeWebSocketFactory sockets;
  FakeHttpTransport http;
  size_t bytes = 0;
  ClientCore core(clock, host, ClientCore::Transports{sockets, http}, AppConfig::defaults(),
                  std::move(LocalStore::open(":memory:")).value(),
                  ClientCore::Outlets{[](const std::string&, const nlohmann::json&) {},
                                      [&bytes](const std::string&, const nlohmann::json& payload) {
                                        bytes += payload.dump().size();  // what the host would send to the page
                                      }});
  core.start();
  core.broker().connectPublic();  // the broker session opens it for a signed-in user
  FakeSocket& socket = sockets.last();
  socket.accept();
  auto subscribed = core.methods().call("market.subscribeTicks", {{"symbol", "BOOM500"}, {"subscription", "t"}});
  socket.pushText(kTick);
  for (auto _ : state) socket.pushText(kTick);
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TickFromSocketToPageEvent);

}  // namespace

BENCHMARK_MAIN();
