// Placement round trip against the Deriv stand-in on loopback: proposal + buy
// through DerivWS and the live engine, sequential as a batch places them; prints
// the median and the 99th percentile. Usage: placement_latency SANDBOX_BIN [COUNT]
#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/sandbox_launch.h"
#include "core/broker/soup_websocket.h"
#include "core/trading/live_engine.h"

using namespace quillon;

// Iterates the default GLib main context, blocking each time, until the task finishes, because the
// task's continuations only run as the loop turns. The reference points into the task, so a caller
// holding a temporary task must copy the result, as `auto placed = wait(...)` does, before the
// statement ends.
template <typename T>
const Result<T>& wait(const Task<T>& task) {
  while (!task.done()) g_main_context_iteration(nullptr, TRUE);
  return task.result();
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: placement_latency SANDBOX_BIN [COUNT]\n");
    return 2;
  }
  // COUNT defaults to 200. A non-numeric COUNT reads as 0, so no placement runs, no samples are
  // kept and the program exits with 1.
  const int count = argc > 2 ? std::atoi(argv[2]) : 200;
  // launchSandbox has already printed why it failed when it returns nothing.
  std::optional<bench::SandboxProcess> sandbox = bench::launchSandbox(argv[1]);
  if (!sandbox) return 1;
  const std::string host = sandbox->host;

  // An OTP stream for the demo account, minted through the control API.
  SoupSession* session = soup_session_new();
  // Mints the one-time connection stream with a blocking POST of an empty JSON object, before any
  // main-loop client exists. The parsed answer must carry a "url" member for `connectOtp` below.
  SoupMessage* mint = soup_message_new("POST", ("http://" + host + "/_control/otp").c_str());
  GBytes* body = g_bytes_new_static("{}", 2);
  soup_message_set_request_body_from_bytes(mint, "application/json", body);
  g_bytes_unref(body);
  GError* error = nullptr;
  GBytes* answer = soup_session_send_and_read(session, mint, nullptr, &error);
  if (answer == nullptr) {
    std::fprintf(stderr, "cannot reach the stand-in: %s\n", error->message);
    return 1;
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
  auto otp = nlohmann::json::parse(std::string(data, size));
  g_bytes_unref(answer);
  g_object_unref(mint);
  g_object_unref(session);

  GLibScheduler scheduler;
  SoupWebSocketFactory sockets;
  std::vector<double> millis;
  {
    // The inner scope destroys the engine and the socket before the sandbox process is sent
    // SIGTERM.
    DerivWS ws(scheduler, sockets, {"", ""});
    ws.connectOtp(otp["url"].get<std::string>());
    LiveEngine engine(ws);
    const Order order{"BOOM1000", "Buy", 1, 100, "USD", {}, {}, {}};
    (void)wait(engine.previewProposal(order));  // warm the connection
    for (int i = 0; i < count; ++i) {
      // Each sample covers the whole placeMultiplierContract task (proposal and buy), including
      // the main-loop turns in `wait`.
      auto start = std::chrono::steady_clock::now();
      auto placed = wait(engine.placeMultiplierContract(order));
      auto end = std::chrono::steady_clock::now();
      // The first failed placement ends the run; the placements timed before it are still
      // reported.
      if (!placed.ok()) {
        std::fprintf(stderr, "placement failed: %s\n", placed.error().message.c_str());
        break;
      }
      millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
  }
  sandbox->stop();
  if (millis.empty()) return 1;
  std::sort(millis.begin(), millis.end());
  // With 200 samples the median is index 100 and the 99th percentile is index 198 (200*99/100).
  // With one sample both are index 0, because of the `min` with size-1.
  std::printf("placement round trip (proposal + buy) over %zu placements: median %.3f ms, p99 %.3f ms\n", millis.size(),
              millis[millis.size() / 2], millis[std::min(millis.size() - 1, millis.size() * 99 / 100)]);
  return 0;
}
