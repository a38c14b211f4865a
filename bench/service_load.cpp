// Load figures for quillon-service on loopback, each bounded in count and time:
//  1. a burst of many signed-in devices sending presence beats and polling their
//     session log at once: throughput and 99th percentile, no request failed and no
//     beat lost (every device is present afterwards);
//  2. with the real password-hashing cost, how long a sign-in takes for a known
//     address (wrong password) and for an unknown one: the two should be equal, so
//     timing does not reveal who has an account;
//  3. with the real hashing cost, presence beats paced beside a burst of sign-ins
//     from many devices at once: the beats' 99th percentile with and without the
//     burst, as a ratio (hashing off the main loop keeps it near 1).
// Usage: service_load SERVICE_BIN [DEVICES] [REQUESTS_PER_DEVICE] [SIGN_INS]
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/service/service_client.h"
#include "core/service/soup_http_transport.h"
#include "core/testing/standin_process.h"

using namespace quillon;

namespace {

using Clock = std::chrono::steady_clock;

// The clients' timers run on the main loop, like the app's.
quillon::GLibScheduler& mainLoopClock() {
  static quillon::GLibScheduler scheduler;
  return scheduler;
}

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, int percent) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

std::filesystem::path freshDir(const char* name) {
  return std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
}

bool signIn(ServiceClient& client, const std::string& password) {
  auto login = client.login("trader@quillon.local", password);
  quillon::testing::runUntil([&] { return login.done(); }, 30000);
  if (!login.done() || !login.result().ok()) return false;
  client.useToken(login.result().value()["token"].get<std::string>());
  return true;
}

// 1. Many devices at once, with a cheap hashing cost (sign-in is not what is measured).
bool burst(const char* serviceBin, int devices, int perDevice) {
  const auto dir = freshDir("quillon-load");
  int failures = 0;
  std::vector<double> millis;
  double seconds = 0;
  nlohmann::json present;
  {
    quillon::testing::StandInProcess service(serviceBin,
                                             {"--data", dir.string(), "--seed", "--seed-password", "load-pass-1"},
                                             {"QUILLON_SERVICE_KDF_ITERATIONS=1000"});
    SoupHttpTransport http(10);
    ServiceClient client(mainLoopClock(), http, service.httpBase() + "/api", nullptr);
    if (!signIn(client, "load-pass-1")) {
      std::fprintf(stderr, "cannot sign in\n");
      return false;
    }
    int outstanding = 0;
    auto start = Clock::now();
    for (int round = 0; round < perDevice; ++round) {
      for (int device = 0; device < devices; ++device) {
        const auto sent = Clock::now();
        Task<nlohmann::json> call =
            round % 2 == 0 ? client.presenceBeat("device-" + std::to_string(device), "active", std::nullopt)
                           : client.getSessionLog(10);
        ++outstanding;
        call.then([&, sent](const Result<nlohmann::json>& result) {
          --outstanding;
          if (!result.ok()) ++failures;
          millis.push_back(millisSince(sent));
        });
      }
    }
    quillon::testing::runUntil([&] { return outstanding == 0; }, 120000);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    present = service.control("presence");
  }
  std::filesystem::remove_all(dir);
  const size_t total = millis.size();
  std::printf(
      "service burst: %zu requests from %d devices in %.2f s: %.0f requests/s, p99 %.2f ms, %d failed, %s devices "
      "present\n",
      total, devices, seconds, static_cast<double>(total) / seconds, percentile(millis, 99), failures,
      present["count"].dump().c_str());
  return failures == 0 && present["count"] == devices && static_cast<int>(total) == devices * perDevice;
}

// One sign-in, waited for; answers its time in ms, or a negative number when it did not answer.
double timedSignIn(ServiceClient& client, const std::string& email, const std::string& password) {
  const auto start = Clock::now();
  auto login = client.login(email, password);
  quillon::testing::runUntil([&] { return login.done(); }, 30000);
  return login.done() ? millisSince(start) : -1;
}

// 2. Known and unknown addresses, alternating; each known address stays under the throttle's free tries.
bool signInTiming(ServiceClient& client) {
  std::vector<double> known, unknown;
  const char* addresses[] = {"trader@quillon.local", "demo@quillon.local", "admin@quillon.local"};
  for (int round = 0; round < 4; ++round) {
    for (const char* address : addresses) {
      known.push_back(timedSignIn(client, address, "not-the-password"));
      unknown.push_back(timedSignIn(client, "nobody-" + std::to_string(round) + address, "not-the-password"));
    }
  }
  if (std::count_if(known.begin(), known.end(), [](double ms) { return ms < 0; }) > 0 ||
      std::count_if(unknown.begin(), unknown.end(), [](double ms) { return ms < 0; }) > 0) {
    std::fprintf(stderr, "a sign-in did not answer\n");
    return false;
  }
  const double knownMedian = percentile(known, 50), unknownMedian = percentile(unknown, 50);
  std::printf(
      "sign-in timing (real hashing cost, %zu each): known address %.1f ms, unknown address %.1f ms (median), "
      "unknown/known %.3f\n",
      known.size(), knownMedian, unknownMedian, unknownMedian / knownMedian);
  return true;
}

// Paced presence beats (5 every 100 ms, as from a few thousand computers beating every 45 s) until `keepGoing` says
// stop; answers their latencies.
std::vector<double> pacedBeats(ServiceClient& client, const std::function<bool(int sent)>& keepGoing, int& failures) {
  std::vector<double> millis;
  int sent = 0, outstanding = 0;
  bool sending = true;
  std::function<void()> tick = [&] {
    for (int i = 0; i < 5; ++i) {
      const auto start = Clock::now();
      auto beat = client.presenceBeat("beat-device-" + std::to_string(i), "active", std::nullopt);
      ++sent;
      ++outstanding;
      beat.then([&, start](const Result<nlohmann::json>& result) {
        --outstanding;
        if (!result.ok()) ++failures;
        millis.push_back(millisSince(start));
      });
    }
  };
  guint timer = g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_CONTINUE;
      },
      &tick);
  quillon::testing::runUntil(
      [&] {
        if (sending && !keepGoing(sent)) {
          g_source_remove(timer);
          sending = false;
        }
        return !sending && outstanding == 0;
      },
      120000);
  if (sending) g_source_remove(timer);
  return millis;
}

// 3. Beats alone, then beside a burst of sign-ins with the real hashing cost. Each
// device has a session (and so connections) of its own, as separate computers would.
bool beatsBesideSignIns(const std::string& base, int signIns) {
  SoupHttpTransport beatsHttp(30);
  ServiceClient beats(mainLoopClock(), beatsHttp, base, nullptr);
  if (!signIn(beats, "load-pass-1")) {
    std::fprintf(stderr, "cannot sign in\n");
    return false;
  }
  int failures = 0;
  const std::vector<double> quiet = pacedBeats(
      beats, [](int sent) { return sent < 100; }, failures);

  std::vector<std::unique_ptr<SoupHttpTransport>> transports;
  std::vector<std::unique_ptr<ServiceClient>> devices;
  std::vector<Task<nlohmann::json>> logins;
  const auto start = Clock::now();
  for (int i = 0; i < signIns; ++i) {
    transports.push_back(std::make_unique<SoupHttpTransport>(60));
    devices.push_back(std::make_unique<ServiceClient>(mainLoopClock(), *transports.back(), base, nullptr));
    logins.push_back(devices.back()->login("trader@quillon.local", "load-pass-1"));
  }
  auto signInsLeft = [&] {
    return std::count_if(logins.begin(), logins.end(), [](const Task<nlohmann::json>& t) { return !t.done(); });
  };
  const std::vector<double> busy = pacedBeats(
      beats, [&](int sent) { return sent < 100 || signInsLeft() > 0; }, failures);
  const double burstSeconds = millisSince(start) / 1000;
  const auto refused = std::count_if(logins.begin(), logins.end(),
                                     [](const Task<nlohmann::json>& t) { return !t.done() || !t.result().ok(); });
  for (const auto& login : logins) {
    if (login.done() && !login.result().ok()) {
      std::fprintf(stderr, "a sign-in failed: %d %s\n", login.result().error().status.value_or(0),
                   login.result().error().message.c_str());
      break;
    }
  }
  const double quietP99 = percentile(quiet, 99), busyP99 = percentile(busy, 99);
  std::printf(
      "presence beats beside %d sign-ins (real hashing cost, done in %.2f s, %ld refused): p99 %.2f ms quiet, "
      "%.2f ms during the burst, ratio %.2f (%zu and %zu beats, %d failed)\n",
      signIns, burstSeconds, static_cast<long>(refused), quietP99, busyP99, busyP99 / quietP99, quiet.size(),
      busy.size(), failures);
  return failures == 0 && refused == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: service_load SERVICE_BIN [DEVICES] [REQUESTS_PER_DEVICE] [SIGN_INS]\n");
    return 2;
  }
  const int devices = argc > 2 ? std::atoi(argv[2]) : 50;
  const int perDevice = argc > 3 ? std::atoi(argv[3]) : 40;
  const int signIns = argc > 4 ? std::atoi(argv[4]) : 40;
  bool ok = burst(argv[1], devices, perDevice);

  // The real hashing cost: the service's default, no lowering through the environment.
  const auto dir = freshDir("quillon-signin-load");
  {
    quillon::testing::StandInProcess service(argv[1],
                                             {"--data", dir.string(), "--seed", "--seed-password", "load-pass-1"});
    SoupHttpTransport http(30);
    const std::string base = service.httpBase() + "/api";
    ServiceClient client(mainLoopClock(), http, base, nullptr);
    ok = signInTiming(client) && ok;
    ok = beatsBesideSignIns(base, signIns) && ok;
  }
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
