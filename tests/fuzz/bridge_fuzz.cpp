// libFuzzer target over the bridge dispatch: the page's call, method name and
// params both from the fuzzer, through ClientCore's method table as the host runs
// it, with a fake host, fake transports and the virtual clock. Every call must
// complete with a value or an error and never throw or crash; the streams it opens
// run for a bounded stretch of virtual time and are left with the page.
//
// Input: the method name, a newline, then the params as JSON text (text that is not
// JSON is passed as a JSON string, as a careless page might).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/app/client_core.h"
#include "core/app/fake_host_services.h"
#include "core/app/host_events.h"
#include "core/broker/fake_websocket.h"
#include "core/util/fake_http_transport.h"
#include "core/util/json_read.h"

namespace {

using namespace quillon;

// One run of one call: a fresh core, so no input depends on an earlier one.
void runCall(const std::string& method, const nlohmann::json& params) {
  VirtualScheduler clock;
  FakeHostServices host;
  FakeWebSocketFactory sockets;
  FakeHttpTransport http;
  auto store = LocalStore::open(":memory:");
  if (!store) std::abort();
  ClientCore core(
      clock, host, ClientCore::Transports{sockets, http}, AppConfig::defaults(), std::move(store).value(),
      ClientCore::Outlets{[](const std::string&, const nlohmann::json& value) { (void)dumpJson(value); },
                          [](const std::string&, const nlohmann::json& payload) { (void)dumpJson(payload); }});
  core.start();
  core.broker().connectPublic();  // the broker session opens it for a signed-in user
  sockets.last().accept();

  Task<nlohmann::json> call = core.methods().call(method, params);
  clock.advance(3000);
  if (!call.done()) std::abort();  // every method answers within the stretch
  if (call.result().ok()) (void)dumpJson(call.result().value());

  host.deliver(hostEvents::kPageReloaded, nullptr);
  clock.advance(1000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string method = input.substr(0, newline);
  const std::string text = newline == std::string::npos ? "" : input.substr(newline + 1);
  nlohmann::json params = parseJson(text).value_or(nlohmann::json(text));
  runCall(method, params);
  return 0;
}
