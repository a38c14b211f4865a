// A bounded burst against quillon-service on loopback: many signed-in devices
// sending presence beats and polling their session log at once. Reports the
// throughput and the 99th percentile, and checks that no request failed and no
// beat was lost (every device is present afterwards).
// Usage: service_load SERVICE_BIN [DEVICES] [REQUESTS_PER_DEVICE]
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/service/service_client.h"
#include "core/service/soup_http_transport.h"
#include "core/testing/standin_process.h"

using namespace quillon;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: service_load SERVICE_BIN [DEVICES] [REQUESTS_PER_DEVICE]\n");
    return 2;
  }
  const int devices = argc > 2 ? std::atoi(argv[2]) : 50;
  const int perDevice = argc > 3 ? std::atoi(argv[3]) : 40;
  const auto dir = std::filesystem::temp_directory_path() / ("quillon-load-" + std::to_string(getpid()));
  int failures = 0;
  std::vector<double> millis;
  double seconds = 0;
  nlohmann::json present;
  {
    quillon::testing::StandInProcess service(argv[1],
                                             {"--data", dir.string(), "--seed", "--seed-password", "load-pass-1"},
                                             {"QUILLON_SERVICE_KDF_ITERATIONS=1000"});
    SoupHttpTransport http(10);
    quillon::GLibScheduler clock;
    ServiceClient client(clock, http, service.httpBase() + "/api", nullptr);
    auto login = client.login("trader@quillon.local", "load-pass-1");
    quillon::testing::runUntil([&] { return login.done(); }, 10000);
    if (!login.done() || !login.result().ok()) {
      std::fprintf(stderr, "cannot sign in\n");
      return 1;
    }
    client.useToken(login.result().value()["token"].get<std::string>());

    int outstanding = 0;
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < perDevice; ++round) {
      for (int device = 0; device < devices; ++device) {
        const auto sent = std::chrono::steady_clock::now();
        Task<nlohmann::json> call =
            round % 2 == 0 ? client.presenceBeat("device-" + std::to_string(device), "active", std::nullopt)
                           : client.getSessionLog(10);
        ++outstanding;
        call.then([&, sent](const Result<nlohmann::json>& result) {
          --outstanding;
          if (!result.ok()) ++failures;
          millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        });
      }
    }
    quillon::testing::runUntil([&] { return outstanding == 0; }, 120000);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    present = service.control("presence");
  }
  std::filesystem::remove_all(dir);
  std::sort(millis.begin(), millis.end());
  const size_t total = millis.size();
  std::printf(
      "service burst: %zu requests from %d devices in %.2f s: %.0f requests/s, p99 %.2f ms, %d failed, %s devices "
      "present\n",
      total, devices, seconds, static_cast<double>(total) / seconds,
      total ? millis[std::min(total - 1, total * 99 / 100)] : 0.0, failures, present["count"].dump().c_str());
  return failures == 0 && present["count"] == devices && static_cast<int>(total) == devices * perDevice ? 0 : 1;
}
