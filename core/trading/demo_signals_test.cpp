/*
 * Tests DemoSignals on a hand-moved clock and a fake HTTP transport. The `Signals` fixture answers
 * every poll with its `offered` trigger, records the bodies of consume requests, and counts spikes
 * and change notifications. Its holdsLiveTrade hook matches only BOOM500 Buy while `holding` is
 * set. The tests cover the arming window, replacement of an armed signal, rejected triggers and
 * failed polls, and symbol labels.
 */
#include "core/trading/demo_signals.h"

#include <gtest/gtest.h>

#include "core/util/fake_http_transport.h"
#include "core/util/json_read.h"

namespace quillon {
namespace {

// A service that offers one trigger at a time and keeps what was consumed.
struct Signals {
  VirtualScheduler clock;
  FakeHttpTransport http;
  ServiceClient service{clock, http, "https://service.test/api", nullptr};
  ScriptedRandom random;
  nlohmann::json offered = nullptr;
  std::vector<nlohmann::json> consumed;
  std::vector<std::string> spikes;
  bool holding = false;  // the trade list holds a matching live trade
  int changes = 0;
  std::unique_ptr<DemoSignals> signals;

  Signals() {
    // Requests whose URL contains the consume path are recorded; every other request is treated as
    // the poll and gets the current `offered`.
    http.answer = [this](const HttpRequest& request) -> Result<HttpResponse> {
      if (request.url.find("/demo/trigger/consume") != std::string::npos) {
        // A body that does not parse is recorded as null.
        consumed.push_back(parseJson(request.body).value_or(nullptr));
        return HttpResponse{200, "{}"};
      }
      return HttpResponse{200, nlohmann::json{{"trigger", offered}}.dump()};
    };
    service.useToken("token");
    signals = std::make_unique<DemoSignals>(
        clock, random, service,
        DemoSignals::Hooks{[this](const std::string& symbol, const std::string& side) {
                             // Only an "up" signal on BOOM500 can ever match, so a CRASH500 "down"
                             // signal, which needs a Sell, never arms.
                             return holding && symbol == "BOOM500" && side == "Buy";
                           },
                           [this](const std::string& symbol, const std::string& direction) {
                             spikes.push_back(symbol + " " + direction);
                           },
                           [this] { ++changes; }});
  }
};

TEST(DemoSignals, ArmsOnAMatchingTradeAndSpikesWithinTheWindowOnce) {
  // Each draw maps to a fire time of 8000 + draw × 7000 ms after arming: 0 gives 8000, 0.5 gives
  // 11500, and 0.9999 gives 14999.3, truncated to 14999.
  struct Case {
    double draw;
    int64_t firesAt;
  } cases[] = {{0.0, 8000}, {0.5, 11500}, {0.9999, 14999}};
  for (const Case& c : cases) {
    Signals s;
    s.random.push(c.draw);
    s.offered = {{"id", 41}, {"symbol", "BOOM500"}, {"direction", "up"}};
    s.signals->start();
    // The fake transport answers within `start`, so the first poll has already delivered the
    // signal here.
    ASSERT_TRUE(s.signals->current());
    EXPECT_EQ(s.signals->card()["title"], "Signal — Boom 500");
    EXPECT_EQ(s.signals->card()["text"],
              "Conditions building for a possible upward spike (Boom). Select Boom 500 and place a Buy trade to "
              "position for the move.");
    // Two more polls re-offer id 41; because it is the current id, the signal stays as it is and
    // unarmed.
    s.clock.advance(20'000);  // no matching trade: nothing is armed
    EXPECT_FALSE(s.signals->armed());

    s.holding = true;
    s.signals->tradesChanged();
    const int64_t armedAt = s.clock.now();
    ASSERT_TRUE(s.signals->armed());
    EXPECT_EQ(s.signals->card()["title"], "Spike incoming — Boom 500");
    // One millisecond before the computed time there must be no spike, and at that exact time
    // there must be one.
    s.clock.advance(c.firesAt - 1);
    EXPECT_TRUE(s.spikes.empty()) << c.draw;
    s.clock.advance(1);
    EXPECT_EQ(s.spikes, std::vector<std::string>{"BOOM500 up"}) << c.draw << " armed at " << armedAt;
    EXPECT_FALSE(s.signals->current());
    EXPECT_TRUE(s.signals->card().is_null());
    ASSERT_EQ(s.consumed.size(), 1u);
    // The consume request carries the trigger id under "trigger_id".
    EXPECT_EQ(s.consumed[0]["trigger_id"], 41);

    // The service still offers the used trigger: it is not taken up again.
    s.clock.advance(30'000);
    EXPECT_FALSE(s.signals->current());
    EXPECT_EQ(s.spikes.size(), 1u);
  }
}

TEST(DemoSignals, ANewerSignalReplacesTheArmedOneAndItsTimer) {
  Signals s;
  // 8000 + 0.9999 × 7000 = 14999 ms, which is later than the poll at 10000 ms.
  s.random.push(0.9999);  // would fire at 14999 ms, after the next poll
  s.holding = true;
  s.offered = {{"id", 1}, {"symbol", "BOOM500"}, {"direction", "up"}};
  s.signals->start();
  // `holding` is set before the first offer, so the signal arms inside `start` itself.
  ASSERT_TRUE(s.signals->armed());
  s.offered = {{"id", 2}, {"symbol", "CRASH500"}, {"direction", "down"}};
  s.clock.advance(DemoSignals::kPollMs);  // the poll brings the newer one before the first fires
  EXPECT_EQ(s.signals->card()["label"], "Crash 500");
  EXPECT_EQ(s.signals->card()["side"], "Sell");
  EXPECT_FALSE(s.signals->armed());  // no Sell on CRASH500 is held
  // Time now reaches 30000 ms, well past 14999; no spike proves the old arm timer was cancelled.
  s.clock.advance(20'000);
  EXPECT_TRUE(s.spikes.empty());
  EXPECT_TRUE(s.signals->current());
}

TEST(DemoSignals, UnreadableTriggersAndFailedPollsChangeNothing) {
  // The three triggers are rejected for different reasons: an unknown direction, a missing id, and
  // a trigger that is not an object.
  for (const nlohmann::json& trigger :
       {nlohmann::json{{"id", 3}, {"symbol", "BOOM500"}, {"direction", "sideways"}},
        nlohmann::json{{"symbol", "BOOM500"}, {"direction", "up"}}, nlohmann::json("soon")}) {
    Signals s;
    s.offered = trigger;
    s.signals->start();
    EXPECT_FALSE(s.signals->current()) << trigger;
  }
  Signals failing;
  failing.http.answer = nullptr;  // unreachable
  failing.signals->start();
  EXPECT_FALSE(failing.signals->current());
  // A failed poll must not call the changed hook.
  EXPECT_EQ(failing.changes, 0);
}

TEST(DemoSignals, LabelsOfTheSixIndicesAndOthersAsTheyAre) {
  EXPECT_EQ(signalSymbolLabel("BOOM1000"), "Boom 1000");
  EXPECT_EQ(signalSymbolLabel("CRASH300"), "Crash 300");
  EXPECT_EQ(signalSymbolLabel("R_100"), "R_100");
}

}  // namespace
}  // namespace quillon
