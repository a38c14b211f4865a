// The broker client and the price feed against the real deriv-sandbox on loopback,
// through the libsoup transport and the GLib main loop. Every message of the run is
// recorded by the sandbox and then checked against the options API's schemas.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "core/async/combinators.h"
#include "core/broker/deriv_ws.h"
#include "core/broker/soup_websocket.h"
#include "core/market/price_feed.h"
#include "core/market/symbol_catalogue.h"
#include "core/testing/standin_process.h"
#include "core/trading/live_engine.h"
#include "core/trading/stake_sizing.h"
#include "core/util/numbers.h"

namespace quillon {
namespace {

using testing::await;
using testing::runUntil;

// One deriv-sandbox process for a test, recording every message, killed at the end.
class Sandbox : public testing::StandInProcess {
 public:
  explicit Sandbox(const std::string& recordPath)
      : StandInProcess(QUILLON_DERIV_SANDBOX_BIN, {"--record", recordPath}) {}
  std::string publicUrl() const { return "ws://" + hostPort() + "/trading/v1/options/ws/public"; }
};

// Checks every message of a stand-in record against the options API's schemas.
bool recordMatchesSchemas(const std::string& record) {
  const std::string command = "node " QUILLON_SOURCE_DIR "/tests/contract/validate-deriv.mjs " + record + " " +
                              QUILLON_SOURCE_DIR "/tests/contract/deriv-schemas";
  return std::system(command.c_str()) == 0;
}

struct SymbolLog {
  int ticks = 0;
  int histories = 0;
  size_t lastHistorySize = 0;
  int loadingTrue = 0;
};

// Each test gets a folder for the stand-in's record; the record is checked at the end.
class DerivSandboxIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quillon-deriv-" + std::to_string(getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    record_ = (dir_ / "record.jsonl").string();
  }
  void TearDown() override {
    EXPECT_TRUE(recordMatchesSchemas(record_));
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::string record_;
};

TEST_F(DerivSandboxIntegration, StreamsArriveSurviveDroppedSocketsAndMatchTheSchemas) {
  const std::string& record = record_;
  {
    Sandbox sandbox(record);
    ASSERT_FALSE(sandbox.hostPort().empty());
    GLibScheduler scheduler;
    SoupWebSocketFactory sockets;
    DerivWS ws(scheduler, sockets, {"ws://" + sandbox.hostPort() + "/websockets/v3?app_id=1", sandbox.publicUrl()});
    PriceFeed feed(scheduler, ws);
    std::vector<std::string> statuses;
    Unsubscribe offStatus = ws.onStatus([&](const std::string& s) { statuses.push_back(s); });
    ws.connectPublic();

    std::map<std::string, SymbolLog> logs;
    std::vector<Unsubscribe> leaves;
    for (const SymbolInfo& symbol : symbolCatalogue()) {
      const std::string code(symbol.code);
      leaves.push_back(feed.subscribeTicks(code, [&logs, code](double, int64_t, int64_t) { ++logs[code].ticks; }));
      leaves.push_back(
          feed.subscribeCandles(code, 60,
                                {[&logs, code](const nlohmann::json& m) {
                                   if (m.contains("candles")) {
                                     ++logs[code].histories;
                                     logs[code].lastHistorySize = m["candles"].size();
                                   }
                                 },
                                 [&logs, code](bool loading) { logs[code].loadingTrue += loading ? 1 : 0; }}));
    }
    auto everySymbol = [&](const std::function<bool(const SymbolLog&)>& test) {
      if (logs.size() != 6) return false;
      for (const auto& [code, log] : logs) {
        if (!test(log)) return false;
      }
      return true;
    };
    ASSERT_TRUE(runUntil(
        [&] { return everySymbol([](const SymbolLog& l) { return l.ticks >= 2 && l.histories == 1; }); }, 10'000));
    for (const auto& [code, log] : logs) EXPECT_EQ(log.lastHistorySize, 200u) << code;

    // Every socket dropped: the client reconnects, ticks flow again, candles restart with fresh histories.
    std::map<std::string, int> ticksBefore;
    for (const auto& [code, log] : logs) ticksBefore[code] = log.ticks;
    auto dropped = sandbox.control("drop-sockets");
    EXPECT_EQ(dropped["dropped"], 1);
    ASSERT_TRUE(runUntil(
        [&] {
          return everySymbol([](const SymbolLog& l) { return l.histories == 2; }) &&
                 std::all_of(logs.begin(), logs.end(),
                             [&](const auto& item) { return item.second.ticks >= ticksBefore[item.first] + 2; });
        },
        15'000));
    for (const auto& [code, log] : logs) {
      EXPECT_EQ(log.lastHistorySize, 200u) << code;
      EXPECT_GE(log.loadingTrue, 2) << code;
    }
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "connected"), 2);
    auto connections = sandbox.control("connections");
    EXPECT_EQ(connections["count"], 1);

    for (auto& leave : leaves) leave();
    runUntil([] { return false; }, 300);  // let the forgets go out
  }
}

// The broker subscriptions that streamed during a stretch of the stand-in's record: for
// every stream kind and symbol, the distinct subscription ids its messages carried.
std::map<std::string, std::set<std::string>> streamedSubscriptions(const std::string& record, std::streamoff from) {
  std::map<std::string, std::set<std::string>> out;
  std::ifstream in(record);
  in.seekg(from);
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded() || entry.value("dir", "") != "out") continue;
    const nlohmann::json& message = entry["message"];
    if (!message.contains("subscription") || !message.contains("echo_req")) continue;
    const std::string kind = message.value("msg_type", "");
    const nlohmann::json& echo = message["echo_req"];
    const std::string symbol = echo.contains("ticks") ? echo.value("ticks", "") : echo.value("ticks_history", "");
    out[kind + " " + symbol].insert(message["subscription"].value("id", ""));
  }
  return out;
}

TEST_F(DerivSandboxIntegration, EveryStreamFlowsOnceAgainAfterManyDropsAtShortRandomIntervals) {
  Sandbox sandbox(record_);
  ASSERT_FALSE(sandbox.hostPort().empty());
  GLibScheduler scheduler;
  SoupWebSocketFactory sockets;
  DerivWS ws(scheduler, sockets, {"ws://" + sandbox.hostPort() + "/websockets/v3?app_id=1", sandbox.publicUrl()});
  PriceFeed feed(scheduler, ws);
  ws.connectPublic();

  struct Heard {
    int ticks = 0;
    int candles = 0;  // histories and updates
  };
  std::map<std::string, Heard> heard;
  std::vector<Unsubscribe> leaves;
  for (const SymbolInfo& symbol : symbolCatalogue()) {
    const std::string code(symbol.code);
    leaves.push_back(feed.subscribeTicks(code, [&heard, code](double, int64_t, int64_t) { ++heard[code].ticks; }));
    leaves.push_back(
        feed.subscribeCandles(code, 60, {[&heard, code](const nlohmann::json&) { ++heard[code].candles; }, {}}));
  }
  auto everySymbolSince = [&](const std::map<std::string, Heard>& before, int more) {
    if (heard.size() != 6) return false;
    for (const auto& [code, now] : heard) {
      const Heard was = before.count(code) ? before.at(code) : Heard{};
      if (now.ticks < was.ticks + more || now.candles < was.candles + more) return false;
    }
    return true;
  };
  ASSERT_TRUE(runUntil([&] { return everySymbolSince({}, 1); }, 10'000));

  // About half of the drops land on a live socket, the others while the client reconnects
  // or re-establishes its streams; slow first answers widen the window of the latter.
  sandbox.control("delay", {{"call", "ticks"}, {"ms", 150}});
  sandbox.control("delay", {{"call", "ticks_history"}, {"ms", 150}});
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause(50, 400);
  for (int drop = 0; drop < 40; ++drop) {
    runUntil([] { return false; }, pause(random));
    sandbox.control("drop-sockets");
  }

  sandbox.control("reset");
  const std::map<std::string, Heard> afterDrops = heard;
  ASSERT_TRUE(runUntil([&] { return everySymbolSince(afterDrops, 2); }, 20'000));
  EXPECT_EQ(ws.status(), "connected");
  EXPECT_EQ(sandbox.control("connections")["count"], 1);

  // Over a quiet stretch, each of the twelve streams arrives under exactly one broker subscription.
  const std::streamoff mark = std::filesystem::file_size(record_);
  runUntil([] { return false; }, 3'500);
  auto streamed = streamedSubscriptions(record_, mark);
  EXPECT_EQ(streamed.size(), 12u);
  for (const auto& [stream, ids] : streamed) EXPECT_EQ(ids.size(), 1u) << stream;
  for (const SymbolInfo& symbol : symbolCatalogue()) {
    EXPECT_TRUE(streamed.count("tick " + std::string(symbol.code))) << symbol.code;
    EXPECT_TRUE(streamed.count("ohlc " + std::string(symbol.code))) << symbol.code;
  }

  for (auto& leave : leaves) leave();
  runUntil([] { return false; }, 300);  // let the forgets go out
}

TEST_F(DerivSandboxIntegration, LiveEngineTradesOnAnOtpStream) {
  const std::string& record = record_;
  {
    Sandbox sandbox(record);
    ASSERT_FALSE(sandbox.hostPort().empty());
    GLibScheduler scheduler;
    SoupWebSocketFactory sockets;
    nlohmann::json firstContract, soldContract;
    {
      DerivWS ws(scheduler, sockets, {"", sandbox.publicUrl()});
      ws.connectOtp(sandbox.control("otp")["url"].get<std::string>());
      LiveEngine engine(ws);

      auto multipliers = await(fetchMultipliers(ws, "BOOM500"));
      ASSERT_TRUE(multipliers.ok()) << multipliers.error().message;
      EXPECT_EQ(multipliers.value(), (std::vector<double>{100, 200, 300, 400, 500}));

      auto refused = await(engine.previewProposal(Order{"BOOM500", "Buy", 0.5, 100, "USD", {}, {}, {}}));
      ASSERT_FALSE(refused.ok());
      auto bound = parseStakeBound(refused.error().message);
      ASSERT_TRUE(bound && bound->min);
      EXPECT_EQ(*bound->min, 1.0);
      EXPECT_TRUE(await(engine.previewProposal(Order{"BOOM500", "Buy", 10, 100, "USD", {}, {}, {}})).ok());

      // A Sell on Boom 500 gains as the price drifts down; a take profit of 0.01 closes it at the server.
      auto placed = await(engine.placeMultiplierContract(Order{"BOOM500", "Sell", 10, 100, "USD", 0.01, 5.0, {}}));
      ASSERT_TRUE(placed.ok()) << placed.error().message;
      firstContract = placed.value().contractId;
      EXPECT_TRUE(placed.value().tpPrice.has_value());
      EXPECT_TRUE(placed.value().slPrice.has_value());
      ASSERT_TRUE(placed.value().balanceAfter.has_value());
      nlohmann::json last;
      auto watching = await(engine.subscribeContractUpdates(firstContract, [&](const nlohmann::json& r) { last = r; }));
      ASSERT_TRUE(watching.ok());
      // A downward spike on the next tick takes the price through the take profit whatever the drift did.
      EXPECT_EQ(sandbox.control("spike", {{"symbol", "BOOM500"}, {"direction", "down"}})["ok"], true);
      ASSERT_TRUE(runUntil([&] { return last.value("is_sold", 0) == 1; }, 10'000)) << last.dump();
      EXPECT_EQ(last["status"], "won");
      EXPECT_GE(readNumber(last["profit"]).value(), 0.01);
      watching.value()();

      auto second = await(engine.placeMultiplierContract(Order{"CRASH500", "Buy", 5, 200, "USD", {}, {}, {}}));
      ASSERT_TRUE(second.ok());
      soldContract = second.value().contractId;
      auto balance = await(engine.sellContract(soldContract));
      ASSERT_TRUE(balance.ok());
      EXPECT_TRUE(balance.value().has_value());
      auto again = await(engine.sellContract(soldContract));
      EXPECT_FALSE(again.ok());  // already sold: the broker's error

      auto untradable = await(engine.placeMultiplierContract(Order{"BOOM300N", "Buy", 5, 100, "USD", {}, {}, {}}));
      ASSERT_FALSE(untradable.ok());
      EXPECT_EQ(untradable.error().code, "InvalidInputAsset");
    }
    auto third = nlohmann::json();
    {
      // A restarted client: a fresh stream finds what is open and how the others ended.
      DerivWS ws(scheduler, sockets, {"", sandbox.publicUrl()});
      ws.connectOtp(sandbox.control("otp")["url"].get<std::string>());
      LiveEngine engine(ws);
      auto placed = await(engine.placeMultiplierContract(Order{"BOOM1000", "Buy", 3, 300, "USD", {}, {}, {}}));
      ASSERT_TRUE(placed.ok());
      third = placed.value().contractId;
      auto open =
          await(withRetry<std::vector<nlohmann::json>>(scheduler, [&] { return engine.fetchOpenContractIds(); }));
      ASSERT_TRUE(open.ok());
      EXPECT_EQ(open.value(), std::vector<nlohmann::json>{third});
      auto final = await(engine.fetchFinalContractState(firstContract));
      ASSERT_TRUE(final.ok());
      EXPECT_EQ(final.value()["is_sold"], 1);
      EXPECT_GE(readNumber(final.value()["profit"]).value(), 0.01);
      auto unknown = await(engine.fetchFinalContractState(123));
      EXPECT_FALSE(unknown.ok());
    }
  }
}

}  // namespace
}  // namespace quillon
