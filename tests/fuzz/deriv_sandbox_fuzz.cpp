// libFuzzer target over the Deriv stand-in's message handling, in-process and without
// a socket. The first byte picks what the input is: text frames (one per line) from a
// legacy, public or signed-in OTP connection, or a control action (first line) with
// its JSON body (the rest) — or, for the actions "/oauth2/auth", "/oauth2/decide" and
// "/oauth2/token", the authorisation server's query or form text; its high bits move the virtual clock afterwards, so
// ticks, delayed answers and proposal expiry run too. In a frame, "$P" stands for the last proposal id the connection
// was given and "$C" for the last contract it bought, so inputs can reach buying, watching and selling. Whatever the
// input, the server must answer and never crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/scheduler.h"
#include "core/util/json_read.h"
#include "sandbox/deriv/deriv_sandbox.h"

namespace {

using quillon::DerivSandbox;

// One stand-in shared by many inputs, rebuilt now and then so state stays small.
struct World {
  World() : server(soup_server_new(nullptr, nullptr)) { sandbox.emplace(server, recorder, scheduler); }
  ~World() {
    sandbox.reset();
    g_object_unref(server);
  }
  quillon::VirtualScheduler scheduler;
  SoupServer* server;
  quillon::standin::Recorder recorder{std::nullopt};
  std::optional<DerivSandbox> sandbox;
  int inputs = 0;
};

void replaceAll(std::string& text, std::string_view from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<World> world;
  if (!world || ++world->inputs > 2000) {
    world.reset();
    world = std::make_unique<World>();
  }
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  DerivSandbox& sandbox = *world->sandbox;

  if (mode % 5 == 4) {
    const size_t newline = rest.find('\n');
    const std::string action(rest.substr(0, newline));
    const std::string_view text = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    // The authorisation server's entry points take raw query or form text.
    if (action == "/oauth2/auth") {
      (void)sandbox.oauth().authorize(text);
    } else if (action == "/oauth2/decide") {
      (void)sandbox.oauth().decide(text);
    } else if (action == "/oauth2/token") {
      (void)sandbox.oauth().token("application/x-www-form-urlencoded", text);
    } else {
      const auto body = quillon::parseJson(text);
      auto answered = sandbox.control(action, body ? *body : nlohmann::json::object());
      (void)answered;
    }
  } else {
    const auto stream = mode % 5 == 0   ? DerivSandbox::Stream::Legacy
                        : mode % 5 == 1 ? DerivSandbox::Stream::Public
                                        : DerivSandbox::Stream::Otp;
    std::optional<std::string> loginid;
    if (mode % 5 >= 2) loginid = mode % 5 == 2 ? "VRTC1000001" : "CR1000001";
    std::string lastProposal = "none", lastContract = "0";
    auto id = sandbox.openLocal(stream, loginid, [&](const std::string& frame) {
      auto message = quillon::parseJson(frame);
      if (!message) return;
      if (const auto* proposal = quillon::objectAt(*message, "proposal")) {
        lastProposal = quillon::textAt(*proposal, "id").value_or(lastProposal);
      }
      if (const auto* bought = quillon::objectAt(*message, "buy")) {
        if (auto contract = quillon::intAt(*bought, "contract_id")) lastContract = std::to_string(*contract);
      }
    });
    size_t start = 0;
    while (start <= rest.size()) {
      size_t end = rest.find('\n', start);
      if (end == std::string_view::npos) end = rest.size();
      std::string frame(rest.substr(start, end - start));
      replaceAll(frame, "$P", lastProposal);
      replaceAll(frame, "$C", lastContract);
      sandbox.receiveText(id, frame);
      start = end + 1;
    }
    world->scheduler.advance((mode >> 3) * 1000);
    sandbox.closeConnection(id);
  }
  world->scheduler.advance(0);
  return 0;
}
