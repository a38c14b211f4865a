// Restore-to-connected against the Deriv stand-in on loopback: a fresh broker session
// restores from the stored token set (owner rule, identity check, accounts, OTP
// address, stream open) until its OTP stream is "connected". Beside it, in the same
// run, the raw work it cannot avoid: the two REST calls and one socket open. Prints
// the medians and their ratio. Usage: broker_restore SANDBOX_BIN [COUNT]
#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/sandbox_launch.h"
#include "core/broker/broker_session.h"
#include "core/broker/fake_broker_secret_store.h"
#include "core/broker/fake_network_status.h"
#include "core/broker/soup_websocket.h"
#include "core/service/soup_http_transport.h"

using namespace quillon;
using Clock = std::chrono::steady_clock;

namespace {

// Blocks by running the default GLib main context until the task is done. Whatever completes the
// task must therefore be driven by that context. The result is returned by reference into the
// task.
template <typename T>
const Result<T>& wait(const Task<T>& task) {
  while (!task.done()) g_main_context_iteration(nullptr, TRUE);
  return task.result();
}
// Spins the same main context until the predicate holds; it has no timeout.
void waitFor(const std::function<bool()>& condition) {
  while (!condition()) g_main_context_iteration(nullptr, TRUE);
}

// Makes a blocking request. The body is sent as JSON only when it is non-empty. With follow false,
// a redirect is not followed, so the returned text is the 3xx Location header, or empty when there
// is none. The response body is discarded.
std::pair<int, std::string> call(SoupSession* session, const char* method, const std::string& url,
                                 const std::string& body = "", bool follow = true) {
  SoupMessage* message = soup_message_new(method, url.c_str());
  if (!follow) soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  if (!body.empty()) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(message, "application/json", bytes);
    g_bytes_unref(bytes);
  }
  GBytes* answer = soup_session_send_and_read(session, message, nullptr, nullptr);
  const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
  std::string text = location != nullptr ? location : "";
  if (answer != nullptr) g_bytes_unref(answer);
  const int status = static_cast<int>(soup_message_get_status(message));
  g_object_unref(message);
  return {status, text};
}

// Takes a copy and sorts it. An even size picks the upper middle, so four values return the one at
// index 2. Needs a non-empty vector.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: broker_restore SANDBOX_BIN [COUNT]\n");
    return 2;
  }
  // At least 1, so median never gets an empty vector; "0" or a non-number gives 1.
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  std::optional<bench::SandboxProcess> sandbox = bench::launchSandbox(argv[1]);
  if (!sandbox) return 1;
  const std::string host = sandbox->host;
  const std::string base = "http://" + host;
  const std::string redirect = "http://127.0.0.1:9/deriv/callback";

  SoupSession* control = soup_session_new();
  // Registers the client and sets automatic approval, so the auth URL redirects straight to the
  // callback.
  call(control, "POST", base + "/_control/oauth/client",
       nlohmann::json{{"client_id", "bench"}, {"redirect_uri", redirect}}.dump());
  call(control, "POST", base + "/_control/oauth/auto", R"({"mode":"approve"})");

  GLibScheduler scheduler;
  SoupHttpTransport http(10);
  SoupWebSocketFactory sockets;
  FakeBrokerSecretStore secrets;
  SessionStore local;
  FakeNetworkStatus network;
  ServiceSide side;
  side.ready = [] { return true; };
  side.user = [] { return BrokerUser{"1", "Bench", "user"}; };
  const BrokerSessionConfig config{{base + "/oauth2/token", base, "bench", redirect}, base + "/oauth2/auth"};
  std::string link;
  auto makeSession = [&](DerivWS& ws) {
    return std::make_unique<BrokerSession>(
        BrokerSessionDeps{scheduler, ws, http, secrets, local, network,
                          [&](const std::string& url) {
                            // Fetches the auth URL without following the redirect, then builds the
                            // app link from the query of its Location. The Location must carry a
                            // '?'.
                            const std::string location = call(control, "GET", url, "", false).second;
                            link = "quillon://deriv-callback" + location.substr(location.find('?'));
                            return readyTask(Unit{});
                          }},
        config, side);
  };
  const DerivWS::Endpoints endpoints{"ws://" + host + "/websockets/v3?app_id=1",
                                     "ws://" + host + "/trading/v1/options/ws/public"};

  // One sign-in stores the token set every restore starts from.
  {
    DerivWS ws(scheduler, sockets, endpoints);
    auto session = makeSession(ws);
    // Login triggers the link callback, which fills `link`; linkArrived then completes the
    // sign-in.
    wait(session->panel().login());
    session->linkArrived(link);
    waitFor([&] { return session->auth().has_value() && ws.status() == "connected"; });
  }
  // at() throws if the sign-in stored no token set under this key.
  const nlohmann::json tokenSet = nlohmann::json::parse(secrets.values.at("deriv_token_set:1"));
  const std::string access = tokenSet.at("access_token").get<std::string>();

  std::vector<double> restores, raws;
  DerivRest rest(scheduler, http, config.rest);
  for (int i = 0; i < count; ++i) {
    {
      // Fresh socket and session each run, destroyed at the end of the block, so runs share no
      // connection.
      DerivWS ws(scheduler, sockets, endpoints);
      auto session = makeSession(ws);
      const auto start = Clock::now();
      // The task is kept alive but not awaited; timing stops on auth plus a connected stream, not
      // on task completion.
      Task<Unit> restoring = session->restoreSession();
      waitFor([&] { return session->auth().has_value() && ws.status() == "connected"; });
      restores.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    {
      DerivWS ws(scheduler, sockets, endpoints);
      const auto start = Clock::now();
      // The same two REST calls made directly with the stored access token, using the last
      // account's id for the OTP address.
      auto accounts = wait(rest.fetchAccounts(access));
      auto url = wait(rest.fetchOtpUrl(accounts.value().back().accountId, access));
      ws.connectOtp(*url.value());
      waitFor([&] { return ws.status() == "connected"; });
      raws.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  // Above 1.00 means the restore costs more than the unavoidable calls.
  const double restore = median(restores), raw = median(raws);
  std::printf(
      "restore to connected: median %.2f ms; raw REST calls + socket open: median %.2f ms; ratio %.2f (%d runs)\n",
      restore, raw, restore / raw, count);
  g_object_unref(control);
  sandbox->stop();
  return 0;
}
