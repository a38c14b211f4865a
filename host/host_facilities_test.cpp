/*
 * Drives HostFacilities and MessageChannel through the channel's own dispatch, the path the page's
 * calls take, with a fixture that records window hold and destroy requests instead of acting on a
 * window. The tests check that every registered method and every host command rejects non-object
 * or wrong-typed params with InvalidArgs. They also check that the page is refused the host's
 * reserved event names and sees broker callback links without their query, while core listeners
 * get the full link. Finally they check that resetPage drops the page's hub listeners, and how
 * channel errors are coded and serialized.
 */
#include "host/host_facilities.h"

#include <gtest/gtest.h>

#include <set>

#include "host/host_commands.h"

namespace quillon {
namespace {

// The facilities on a channel without a web view: calls go through the channel's
// dispatch exactly as the page's do, and replies are collected.
struct FacilitiesFixture {
  EventHub events;
  DeepLinkState deepLinks;
  // Created here and released in the destructor. It is declared before channel, so it exists when
  // the channel is built from it.
  WebKitUserContentManager* contentManager = webkit_user_content_manager_new();
  MessageChannel channel{contentManager};
  std::vector<bool> holdCloses;
  int destroyed = 0;
  // Declared after holdCloses and destroyed, so the lambdas capture a fixture whose counters are
  // already constructed.
  HostFacilities facilities{
      channel, events, deepLinks,
      HostFacilities::WindowControl{[this](bool held) { holdCloses.push_back(held); }, [this] { ++destroyed; }}};

  ~FacilitiesFixture() { g_object_unref(contentManager); }

  // Only a reply given before dispatch returns is seen; a handler that replies later reads as a
  // NoAnswer error here.
  Result<nlohmann::json> call(const std::string& method, const nlohmann::json& params) {
    std::optional<Result<nlohmann::json>> answer;
    channel.dispatch(method, params, [&answer](Result<nlohmann::json> result) { answer.emplace(std::move(result)); });
    if (!answer) return Error::make("NoAnswer", "the call was not answered");
    return *answer;
  }
};

TEST(HostFacilities, EveryFacilityAndCommandAnswersWrongTypedAndNonObjectParamsWithAnError) {
  FacilitiesFixture f;
  const nlohmann::json notObjects[] = {"text", 5, -1.5, true, nlohmann::json::array({1, "a"})};
  // methodNames lists only what the facilities registered, since no core methods are exposed on
  // this channel.
  for (const std::string& name : f.channel.methodNames()) {
    for (const nlohmann::json& params : notObjects) {
      auto answer = f.call(name, params);
      ASSERT_FALSE(answer.ok()) << name << " " << params;
      EXPECT_EQ(answer.error().code, "InvalidArgs") << name << " " << params;
    }
  }

  struct Case {
    const char* method;
    nlohmann::json params;
  };
  const Case wrong[] = {
      {"event.listen", {{"event", 5}}},
      {"event.unlisten", {{"id", "1"}}},
      {"event.unlisten", {{"id", 1.5}}},
      {"event.emit", {{"event", {"x"}}}},
      {"event.emitTo", {{"target", 1}, {"event", "x"}}},
      {"event.emitTo", {{"target", "main"}, {"event", nullptr}}},
      {"opener.openUrl", {{"url", 5}}},
      {"window.holdClose", {{"held", "yes"}}},
      {"window.holdClose", {{"held", 1}}},
  };
  // These five count as covered without a wrong-typed case; the equality check below then fails
  // whenever a new method lacks a case in the table.
  std::set<std::string> covered = {// These read no member.
                                   "app.info", "os.facts", "host.hostName", "deepLink.getCurrent", "window.destroy"};
  for (const Case& c : wrong) {
    covered.insert(c.method);
    auto answer = f.call(c.method, c.params);
    ASSERT_FALSE(answer.ok()) << c.method << " " << c.params;
    EXPECT_EQ(answer.error().code, "InvalidArgs") << c.method << " " << c.params;
  }
  const auto names = f.channel.methodNames();
  EXPECT_EQ(covered, std::set<std::string>(names.begin(), names.end()));
  // The rejected window.holdClose and window.destroy calls must never reach the window control
  // callbacks.
  EXPECT_TRUE(f.holdCloses.empty());
  EXPECT_EQ(f.destroyed, 0);

  MemorySecureStore store;
  HostCommands commands(store);
  for (const char* command :
       {"secure_store_get", "secure_store_set", "secure_store_delete", "open_external_url", "oauth_open_browser"}) {
    // A string, null, an array, and an object whose key, value and url members all have the wrong
    // types.
    for (const nlohmann::json& args : {nlohmann::json("key"), nlohmann::json(nullptr), nlohmann::json::array(),
                                       nlohmann::json{{"key", 1}, {"value", nullptr}, {"url", {{"a", 1}}}}}) {
      auto answer = commands.run(command, args);
      ASSERT_FALSE(answer.ok()) << command << " " << args;
      EXPECT_EQ(answer.error().code, "InvalidArgs") << command << " " << args;
    }
  }
}

TEST(HostFacilities, ThePageCannotEmitTheHostsOwnEvents) {
  FacilitiesFixture f;
  std::vector<std::string> heard;
  for (const char* event :
       {"deep-link://new-url", "window://close-requested", "window://page-reloaded", "app://note"}) {
    // Hub listeners registered directly, as the core would; they record which emits actually got
    // through.
    f.events.listen(event, std::nullopt, [&heard, event](const nlohmann::json&) { heard.push_back(event); });
  }
  const nlohmann::json forged = {"quillon://deriv-callback?code=forged&state=x"};
  EXPECT_EQ(f.call("event.emit", {{"event", "deep-link://new-url"}, {"payload", forged}}).error().code, "NotAllowed");
  EXPECT_EQ(f.call("event.emitTo", {{"target", "main"}, {"event", "window://close-requested"}}).error().code,
            "NotAllowed");
  EXPECT_EQ(f.call("event.emit", {{"event", "window://page-reloaded"}}).error().code, "NotAllowed");
  EXPECT_TRUE(f.call("event.emit", {{"event", "app://note"}, {"payload", 1}}).ok());
  EXPECT_EQ(heard, std::vector<std::string>{"app://note"});
}

TEST(HostFacilities, ThePageSeesBrokerCallbackLinksWithoutTheSignInAnswer) {
  FacilitiesFixture f;
  std::vector<nlohmann::json> coreHeard;
  f.events.listen("deep-link://new-url", std::nullopt, [&](const nlohmann::json& urls) { coreHeard.push_back(urls); });
  // The core listener gets the link whole, query and fragment included.
  f.facilities.intakeDeepLink({"quillon", "quillon://deriv-callback?code=c0de&state=s7#x"});
  ASSERT_EQ(coreHeard.size(), 1u);
  EXPECT_EQ(coreHeard[0], nlohmann::json::array({"quillon://deriv-callback?code=c0de&state=s7#x"}));
  // The page's view of the same callback link loses both the query and the fragment.
  EXPECT_EQ(f.call("deepLink.getCurrent", nullptr).value(), nlohmann::json::array({"quillon://deriv-callback"}));

  f.facilities.intakeDeepLink({"quillon", "quillon://other/path?keep=1"});
  // Links other than the broker callback keep their query for the page.
  EXPECT_EQ(f.call("deepLink.getCurrent", nullptr).value(), nlohmann::json::array({"quillon://other/path?keep=1"}));
}

TEST(HostFacilities, APageResetDropsThePagesListenersAndHoldsNothing) {
  FacilitiesFixture f;
  ASSERT_TRUE(f.call("event.listen", {{"event", "window://close-requested"}}).ok());
  ASSERT_TRUE(f.call("event.listen", {{"event", "trade://sound"}}).ok());
  // One hub listener per event name, however many page listeners share it.
  EXPECT_EQ(f.events.listenerCount("window://close-requested"), 1u);
  // Null params hold the close, recorded as true.
  ASSERT_TRUE(f.call("window.holdClose", nullptr).ok());
  EXPECT_EQ(f.holdCloses, std::vector<bool>{true});

  f.facilities.resetPage();
  EXPECT_EQ(f.events.listenerCount("window://close-requested"), 0u);
  EXPECT_EQ(f.events.listenerCount("trade://sound"), 0u);
  // An id from the old page is harmless.
  EXPECT_TRUE(f.call("event.unlisten", {{"id", 1}}).ok());
}

// A handler that throws on a missing member is answered as InternalError rather than escaping
// dispatch; an unregistered name answers UnknownMethod.
TEST(MessageChannel, AHandlerThatThrowsAnswersAnInternalErrorAndErrorsKeepTheMarketDataFlag) {
  FacilitiesFixture f;
  f.channel.addMethod("x.throws", [](const nlohmann::json& params, MessageChannel::Reply) {
    (void)params.at("missing").get<std::string>();
  });
  EXPECT_EQ(f.call("x.throws", nullptr).error().code, "InternalError");
  EXPECT_EQ(f.call("nope.nothing", nullptr).error().code, "UnknownMethod");

  Error market = Error::make("NoPrice", "Could not get a live price - try again");
  market.marketData = true;
  EXPECT_EQ(MessageChannel::replyJson(market)["error"],
            (nlohmann::json{
                {"message", "Could not get a live price - try again"}, {"code", "NoPrice"}, {"marketData", true}}));
  // marketData is written only when set, not as false.
  EXPECT_FALSE(MessageChannel::replyJson(Error::make("X", "y"))["error"].contains("marketData"));
}

}  // namespace
}  // namespace quillon
