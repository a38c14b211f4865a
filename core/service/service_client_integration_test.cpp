// The service client against the real quillon-service on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/service/service_client.h"
#include "core/service/soup_http_transport.h"
#include "core/testing/service_standin.h"

namespace quillon {
namespace {

using testing::await;

// The fixture supplies clock_ (passed as the Scheduler), http_ (the transport), base_, service_
// and signIn. Every client here gets a null token store, so its token lives only in memory and
// each client holds its own session.
class ServiceIntegration : public testing::ServiceStandInTest {};

// One flow covers a profile field, a wrong password, duplicate registration, the
// user/administrator boundary, and then suspension and deletion of the trader, in that order.
TEST_F(ServiceIntegration, AccountsSessionsAndRoles) {
  ServiceClient trader(clock_, http_, base_, nullptr);
  signIn(trader, "trader@quillon.local");
  // The status answer carries the account state, the stored favourite symbol and sim_account,
  // which is null for this trader and an object for the demo account below.
  auto state = await(trader.accountStatus("device-1", "linux", "desk"));
  ASSERT_TRUE(state.ok()) << state.error().message;
  EXPECT_EQ(state.value()["status"], "active");
  EXPECT_EQ(state.value()["favorite_symbol"], "BOOM500");
  EXPECT_TRUE(state.value()["sim_account"].is_null());
  ASSERT_TRUE(await(trader.dashboardFavoriteSymbol("CRASH500")).ok());
  // A second read after dashboardFavoriteSymbol shows the choice is stored by the service, not
  // only echoed by the call.
  EXPECT_EQ(await(trader.accountStatus("device-1", "linux", "desk")).value()["favorite_symbol"], "CRASH500");

  ServiceClient demo(clock_, http_, base_, nullptr);
  signIn(demo, "demo@quillon.local");
  EXPECT_EQ(await(demo.accountStatus("d", "linux", "x")).value()["sim_account"]["currency"], "USD");

  // A failed call hands back an error carrying the HTTP status, here 401 for a wrong password.
  auto wrong = await(trader.login("trader@quillon.local", "nope"));
  EXPECT_EQ(wrong.error().status, 401);

  // fresh is never signed in, so registration runs from a client with no token.
  ServiceClient fresh(clock_, http_, base_, nullptr);
  auto registered = await(fresh.registerAccount("new@quillon.local", "New", "Person", "longenough"));
  ASSERT_TRUE(registered.ok());
  EXPECT_EQ(registered.value()["user"]["role"], "user");
  // The same address in upper case is refused as email_taken, so addresses are compared without
  // regard to case.
  auto twice = await(fresh.registerAccount("NEW@quillon.local", "New", "Person", "longenough"));
  EXPECT_EQ(twice.error().code, "email_taken");

  // A user token on an administration operation is refused; an administrator's is not.
  auto refused = await(trader.adminUsers(std::nullopt));
  EXPECT_EQ(refused.error().status, 403);
  ServiceClient admin(clock_, http_, base_, nullptr);
  signIn(admin, "admin@quillon.local");
  // The search term "trader" matches exactly one user. Its id is kept as int64 for the suspend and
  // delete calls below.
  auto users = await(admin.adminUsers(std::string("trader")));
  ASSERT_TRUE(users.ok());
  ASSERT_EQ(users.value()["users"].size(), 1u);
  const int64_t traderId = users.value()["users"][0]["id"];

  // A suspended account: its session shows the state, everything else is refused, and it cannot sign in.
  ASSERT_TRUE(
      await(admin.admin("POST", "/users/suspend", nlohmann::json{{"user_id", traderId}, {"suspended", true}})).ok());
  // After the suspension, the status call still answers and reports the state, while the presence
  // beat fails with error code suspended.
  EXPECT_EQ(await(trader.accountStatus("device-1", "linux", "desk")).value()["status"], "suspended");
  EXPECT_EQ(await(trader.presenceBeat("device-1", "active", std::nullopt)).error().code, "suspended");
  // Signing in is refused with the same code even with the trader's correct seeded password.
  EXPECT_EQ(await(trader.login("trader@quillon.local", "pass-1234")).error().code, "suspended");
  // Once the account is deleted, its old token no longer authenticates at all: 401 rather than the
  // 403 of a known user without rights.
  EXPECT_EQ(await(admin.adminUserDelete(traderId)).ok(), true);
  EXPECT_EQ(await(trader.accountStatus("device-1", "linux", "desk")).error().status, 401);
}

TEST_F(ServiceIntegration, PasswordResetWithACodeThatExpires) {
  ServiceClient client(clock_, http_, base_, nullptr);
  ASSERT_TRUE(await(client.forgotPassword("trader@quillon.local")).ok());
  // Both forgotPassword calls succeed, so the answer alone never tells whether an address has an
  // account.
  ASSERT_TRUE(await(client.forgotPassword("nobody@quillon.local")).ok());  // same answer for unknown addresses
  // service_->call returns a pair of status and parsed body. The outbox control path exposes the
  // six-digit code sent to the address.
  const std::string code = service_->call("GET", "/_control/outbox?email=trader@quillon.local").second["code"];
  ASSERT_EQ(code.size(), 6u);
  // The wrong code is picked to differ from the real one: "000000", or "111111" when the real code
  // happens to be "000000". This way the check cannot pass by luck.
  EXPECT_EQ(await(client.verifyResetCode("trader@quillon.local", code == "000000" ? "111111" : "000000")).error().code,
            "invalid_code");
  auto verified = await(client.verifyResetCode("trader@quillon.local", code));
  ASSERT_TRUE(verified.ok());
  // The reset_token from the verified code is what resetPassword takes, and it works only once, as
  // the next two calls show.
  const std::string resetToken = verified.value()["reset_token"];
  ASSERT_TRUE(await(client.resetPassword(resetToken, "brand-new-pass")).ok());
  EXPECT_FALSE(await(client.resetPassword(resetToken, "again-new-pass")).ok());  // used up
  EXPECT_TRUE(await(client.login("trader@quillon.local", "brand-new-pass")).ok());

  ASSERT_TRUE(await(client.forgotPassword("trader@quillon.local")).ok());
  const std::string late = service_->call("GET", "/_control/outbox?email=trader@quillon.local").second["code"];
  service_->control("time", {{"advance_ms", 11 * 60'000}});
  EXPECT_EQ(await(client.verifyResetCode("trader@quillon.local", late)).error().code, "invalid_code");
}

TEST_F(ServiceIntegration, BadInputIsRefusedAndChangesNothing) {
  // Raw calls go around the client to send bodies it never builds: broken JSON, an array instead
  // of an object, and an object missing the password.
  EXPECT_EQ(service_->call("POST", "/api/auth/login", "{not json").first, 400);
  EXPECT_EQ(service_->call("POST", "/api/auth/login", "[1,2]").first, 400);
  EXPECT_EQ(service_->call("POST", "/api/auth/login", R"({"email":"trader@quillon.local"})").second["error"]["code"],
            "missing_field");
  // A body of 70 × 1024 = 71,680 spaces is refused with 413, so the service's body limit lies
  // below that size.
  EXPECT_EQ(service_->call("POST", "/api/auth/register", std::string(70 * 1024, ' ')).first, 413);
  EXPECT_EQ(service_->call("GET", "/api/nothing/here").first, 404);
  // A presence beat with no Authorization header is refused with 401.
  EXPECT_EQ(service_->call("POST", "/api/presence/beat", R"({"fingerprint":"x","state":"active"})").first, 401);

  // SQL metacharacters in every text field are stored as text and touch nothing else.
  ServiceClient client(clock_, http_, base_, nullptr);
  // The string mixes quotes, a statement terminator, a comment marker, LIKE wildcards and a
  // backslash.
  const std::string nasty = "x'); DROP TABLE users; --\"%_\\";
  // The address holds an apostrophe and a plus. The names are the raw string, and the password is
  // the string followed by "pw".
  auto registered = await(client.registerAccount("o'brien+test@quillon.local", nasty, nasty, nasty + "pw"));
  ASSERT_TRUE(registered.ok()) << registered.error().message;
  // The stored display name is the first and last name joined by one space, kept byte for byte.
  EXPECT_EQ(registered.value()["user"]["name"], nasty + " " + nasty);
  EXPECT_TRUE(await(client.login("o'brien+test@quillon.local", nasty + "pw")).ok());
  // The seeded trader still signs in after the odd registration, so other rows were left as they
  // were.
  EXPECT_TRUE(await(client.login("trader@quillon.local", "pass-1234")).ok());
  // A classic always-true condition used as both address and password does not sign anyone in.
  EXPECT_FALSE(await(client.login("' OR '1'='1", "' OR '1'='1")).ok());
  ServiceClient admin(clock_, http_, base_, nullptr);
  signIn(admin, "admin@quillon.local");
  // "%" is searched as the character: only the user whose name holds one matches.
  EXPECT_EQ(await(admin.adminUsers(std::string("%"))).value()["users"].size(), 1u);
  // Without a search term the list holds every user: the three seeded accounts plus the one
  // registered above.
  EXPECT_EQ(await(admin.adminUsers(std::nullopt)).value()["users"].size(), 4u);

  // The same text in the bot, broadcast and signal fields.
  client.useToken(registered.value()["token"].get<std::string>());
  ASSERT_TRUE(await(client.botEvent(nasty)).ok());
  auto broadcast = await(admin.admin("POST", "/broadcasts/create", nlohmann::json{{"title", nasty}, {"body", nasty}}));
  ASSERT_TRUE(broadcast.ok());
  // The broadcast title comes back unchanged from the list. The bot event text sent above shows as
  // the first entry of the telegram activity list.
  EXPECT_EQ(await(admin.admin("GET", "/broadcasts")).value()["broadcasts"][0]["title"], nasty);
  EXPECT_EQ(await(admin.admin("GET", "/vedodezo/telegram/activity")).value()["activity"][0]["text"], nasty);
  auto signal =
      await(admin.admin("POST", "/vedodezo/signals/entry",
                        nlohmann::json{{"symbol", nasty.substr(0, 20)}, {"direction", "up"}, {"trigger_epoch", 1}}));
  ASSERT_TRUE(signal.ok());
  EXPECT_EQ(await(client.vedodEzoSignalLookup(nasty.substr(0, 20), "up", 1)).value()["signal_event_id"],
            signal.value()["signal_event_id"]);
  // The user count is still four after all of this, so no user rows were lost or added.
  EXPECT_EQ(await(admin.admin("GET", "/stats")).value()["total_users"], 4);
}

TEST_F(ServiceIntegration, PresenceTelemetryAndMetaAnswers) {
  ServiceClient client(clock_, http_, base_, nullptr);
  signIn(client, "trader@quillon.local");
  ASSERT_TRUE(await(client.presenceBeat("device-1", "active", nlohmann::json{{"loginid", "CR1"}})).ok());
  // The presence control reports how many devices currently have a live beat. The bye for the same
  // fingerprint takes the count back to zero.
  EXPECT_EQ(service_->control("presence")["count"], 1);
  ASSERT_TRUE(await(client.presenceBye("device-1")).ok());
  EXPECT_EQ(service_->control("presence")["count"], 0);
  EXPECT_TRUE(await(client.telemetryLog("deriv_restore", nlohmann::json{{"ok", true}})).ok());
  // metaVersion yields a double, so the comparison is with 1.0.
  EXPECT_EQ(await(client.metaVersion()).value(), 1);
  EXPECT_EQ(await(client.metaDetectCountry()).value()["code"], "GB");
  EXPECT_TRUE(await(client.metaContacts()).value().contains("telegram"));
  // Nothing answers on this loopback port. The failed transport call becomes an error with status
  // 0 and the fixed message, the same shape the header describes for a request that runs out of
  // time.
  ServiceClient nowhere(clock_, http_, "http://127.0.0.1:9/api", nullptr);
  auto unreachable = await(nowhere.health());
  EXPECT_EQ(unreachable.error().message, "Could not reach the Quillon server");
  EXPECT_EQ(unreachable.error().status, 0);
}

// The demo account's simulated wallets start at 10000 (demo) and 1000 (real). Settlements are
// booked once per local_contract_id.
TEST_F(ServiceIntegration, SettlementSessionLogBroadcastsAndTheBrokerLink) {
  ServiceClient demo(clock_, http_, base_, nullptr);
  signIn(demo, "demo@quillon.local");
  EXPECT_EQ(await(demo.accountStatus("d", "linux", "x")).value()["sim_account"]["demo_balance"], 10000.0);

  // 10000 + 12.5 − 2.25 = 10010.25 on the demo wallet.
  auto settled =
      await(demo.simSettle("demo", nlohmann::json::array({{{"local_contract_id", "c-1"}, {"profit", 12.5}},
                                                          {{"local_contract_id", "c-2"}, {"profit", -2.25}}})));
  ASSERT_TRUE(settled.ok()) << settled.error().message;
  EXPECT_EQ(settled.value()["sim_account"]["demo_balance"], 10010.25);
  // Settling again books only what is new: nothing counts twice.
  auto again = await(demo.simSettle("demo", nlohmann::json::array({{{"local_contract_id", "c-2"}, {"profit", -2.25}},
                                                                   {{"local_contract_id", 7}, {"profit", 1}}})));
  // c-2 is already booked and is skipped. Only id 7 (a number, not a string) adds its profit of 1:
  // 10010.25 + 1 = 10011.25.
  EXPECT_EQ(again.value()["sim_account"]["demo_balance"], 10011.25);
  // The real wallet is kept apart from the demo one: 1000 − 40 = 960.
  auto real = await(demo.simSettle("real", nlohmann::json::array({{{"local_contract_id", "r-1"}, {"profit", -40}}})));
  EXPECT_EQ(real.value()["sim_account"]["real_balance"], 960.0);
  // A profit that is not a number refuses the whole batch with 400. The next status read shows the
  // demo balance still at 10011.25.
  auto bad = await(demo.simSettle("demo", nlohmann::json::array({{{"local_contract_id", "c-9"}, {"profit", "lots"}}})));
  EXPECT_EQ(bad.error().status, 400);
  EXPECT_EQ(await(demo.accountStatus("d", "linux", "x")).value()["sim_account"]["demo_balance"], 10011.25);
  // An unknown wallet name is refused even when there is nothing to settle.
  EXPECT_EQ(await(demo.simSettle("moon", nlohmann::json::array())).error().status, 400);

  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(await(demo.sessionLog("Boom 500", i, nlohmann::json{{"pl", i * 1.5}}, i == 2 ? "vedod-ezo" : "", i == 2,
                                      i == 2 ? nlohmann::json(41) : nlohmann::json()))
                    .ok());
    service_->control("time", {{"advance_ms", 1000}});
  }
  // A limit of 2 returns the two newest sessions: the third (3 trades), then the second, which
  // carries the bot sku and the signal id.
  auto log = await(demo.getSessionLog(2));
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(log.value()["sessions"].size(), 2u);
  EXPECT_EQ(log.value()["sessions"][0]["trades"], 3);  // newest first
  EXPECT_EQ(log.value()["sessions"][1]["bot_sku"], "vedod-ezo");
  EXPECT_EQ(log.value()["sessions"][1]["signal_event_id"], 41);
  EXPECT_GT(log.value()["sessions"][0]["time"].get<int64_t>(), log.value()["sessions"][1]["time"].get<int64_t>());

  // The control call returns the new broadcast's id, which broadcastDismiss takes as JSON. A
  // dismissed broadcast leaves this user's status.
  const int64_t broadcast = service_->control("broadcast", {{"title", "Maintenance"}, {"body", "Sunday"}})["id"];
  auto state = await(demo.accountStatus("d", "linux", "x"));
  ASSERT_EQ(state.value()["broadcasts"].size(), 1u);
  EXPECT_EQ(state.value()["broadcasts"][0]["title"], "Maintenance");
  ASSERT_TRUE(await(demo.broadcastDismiss(broadcast)).ok());
  EXPECT_TRUE(await(demo.accountStatus("d", "linux", "x")).value()["broadcasts"].empty());

  // The demo balance goes as an optional double. Passing none would send null for a login without
  // a demo account.
  EXPECT_TRUE(await(demo.derivSync("CR1000001", 1000, "USD", 10000)).ok());
  EXPECT_TRUE(await(demo.derivDisconnect()).ok());
}

// Each feature here is driven partly through control calls that stand in for outside events: an
// administrator's trigger, a new release, a Telegram confirmation.
TEST_F(ServiceIntegration, TriggersDocumentsUpdatesStatsAndTelegram) {
  ServiceClient demo(clock_, http_, base_, nullptr);
  signIn(demo, "demo@quillon.local");
  EXPECT_TRUE(await(demo.demoTriggerGet()).value()["trigger"].is_null());
  service_->control("demo-trigger", {{"email", "demo@quillon.local"}, {"symbol", "CRASH500"}, {"direction", "down"}});
  auto trigger = await(demo.demoTriggerGet()).value()["trigger"];
  EXPECT_EQ(trigger["symbol"], "CRASH500");
  // The trigger id is passed back exactly as received.
  ASSERT_TRUE(await(demo.demoTriggerConsume(trigger["id"])).ok());
  EXPECT_TRUE(await(demo.demoTriggerGet()).value()["trigger"].is_null());  // consumed once

  // The terms answer carries accepted and the current version. documentsAccept takes that version,
  // after which accepted reads true.
  auto terms = await(demo.documentsGet("terms")).value();
  EXPECT_EQ(terms["accepted"], false);
  ASSERT_TRUE(await(demo.documentsAccept(terms["version"])).ok());
  EXPECT_EQ(await(demo.documentsGet("terms")).value()["accepted"], true);
  // An unknown document key is refused with 404.
  EXPECT_EQ(await(demo.documentsGet("nope")).error().status, 404);

  service_->control("latest-version", {{"version", "0.4.0"}});
  // With 0.4.0 published and 0.3.0 reported as current, the answer names the newer version and a
  // download_url.
  auto update = await(demo.updatesCheck("0.3.0", "linux"));
  EXPECT_EQ(update.value()["version"], "0.4.0");
  EXPECT_TRUE(update.value().contains("download_url"));
  // The public count is the three seeded accounts.
  EXPECT_EQ(await(demo.statsPublic()).value()["total_users"], 3);

  // A first subscribe only returns a deep link naming the bot. The bot appears in subscriptions
  // only after the confirmation control call, and a later subscribe reports already_subscribed.
  auto first = await(demo.telegramSignalSubscribe("bot-boom-spike"));
  EXPECT_EQ(first.value()["already_subscribed"], false);
  EXPECT_NE(first.value()["deep_link"].get<std::string>().find("bot-boom-spike"), std::string::npos);
  EXPECT_TRUE(await(demo.telegramSignalSubscriptions()).value()["subscribed"].empty());
  service_->control("telegram-confirm", {{"email", "demo@quillon.local"}, {"bot_sku", "bot-boom-spike"}});
  EXPECT_EQ(await(demo.telegramSignalSubscriptions()).value()["subscribed"], nlohmann::json::array({"bot-boom-spike"}));
  EXPECT_EQ(await(demo.telegramSignalSubscribe("bot-boom-spike")).value()["already_subscribed"], true);
  // A sku outside the bot catalogue is refused with 404.
  EXPECT_EQ(await(demo.telegramSignalSubscribe("boom-hunter")).error().status, 404);  // not a catalogue bot
}

TEST_F(ServiceIntegration, BotCatalogueSignalRecordsAndTelegramInvite) {
  ServiceClient user(clock_, http_, base_, nullptr);
  signIn(user, "trader@quillon.local");
  auto manifest = await(user.botsManifest());
  ASSERT_TRUE(manifest.ok()) << manifest.error().message;
  const nlohmann::json& bots = manifest.value()["bots"];
  std::map<std::string, nlohmann::json> bySku;
  // The bots are keyed by sku, so duplicate skus would collapse. A size of 7 thus also checks that
  // the skus are unique.
  for (const auto& bot : bots) bySku[bot["sku"]] = bot;
  ASSERT_EQ(bySku.size(), 7u);
  // The expected strategy_type per sku. nullptr entries become JSON null, which marks a bot
  // without an automated strategy.
  const std::map<std::string, nlohmann::json> strategies = {
      {"bot-vedod-ezo", "spike_pro_auto"},    {"bot-boom-spike", nullptr},
      {"bot-crash-spike", nullptr},           {"bot-trend-rider", nullptr},
      {"bot-zavu-vazidada", "vizu_recovery"}, {"bot-deduv-uvire", "drift_rider"},
      {"bot-vurizid-arodo", "session_guard"}};
  for (const auto& [sku, strategy] : strategies) {
    const nlohmann::json& bot = bySku[sku];
    EXPECT_EQ(bot["type"], "bot") << sku;
    EXPECT_EQ(bot["strategy_type"], strategy) << sku;
    EXPECT_FALSE(bot["name"].get<std::string>().empty()) << sku;
    // rfind with position 0 is a prefix test: the icon must begin with "ti-".
    EXPECT_EQ(bot["icon"].get<std::string>().rfind("ti-", 0), 0u) << sku;
    // Signal robots say how often they signal; the automated bots don't.
    const bool signalRobot = sku == "bot-vedod-ezo" || strategy.is_null();
    EXPECT_EQ(bot.contains("signals_per_day"), signalRobot) << sku;
  }
  EXPECT_EQ(bySku["bot-zavu-vazidada"]["params"]["cooldownSeconds"], 300);
  EXPECT_EQ(bySku["bot-vedod-ezo"]["params"]["symbols"].size(), 4u);
  EXPECT_EQ(await(user.botsConfig("bot-deduv-uvire")).value()["bot"]["params"]["takeProfit"], 0.3);
  EXPECT_EQ(await(user.botsConfig("nope")).error().status, 404);
  ASSERT_TRUE(await(user.botEvent("Zavu Vazidada started on Boom 500")).ok());
  // An empty bot event text is refused with 400.
  EXPECT_EQ(await(user.botEvent("")).error().status, 400);

  // A signal the service recorded is found by symbol, direction and trigger epoch, and only by them.
  auto recorded =
      service_->control("signal-event", {{"symbol", "BOOM1000"}, {"direction", "up"}, {"trigger_epoch", 1797000060}});
  auto found = await(user.vedodEzoSignalLookup("BOOM1000", "up", 1797000060));
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(found.value()["signal_event_id"], recorded["id"]);
  // A wrong direction or a symbol carrying injected text finds nothing: the answer is a null id,
  // not an error.
  EXPECT_TRUE(await(user.vedodEzoSignalLookup("BOOM1000", "down", 1797000060)).value()["signal_event_id"].is_null());
  EXPECT_TRUE(
      await(user.vedodEzoSignalLookup("BOOM1000' OR 1=1 --", "up", 1797000060)).value()["signal_event_id"].is_null());
  // request() takes a raw path, so the test can send a non-numeric epoch that the typed lookup,
  // which takes an int64, cannot express. It is refused with 400.
  EXPECT_EQ(
      await(user.request("/vedodezo/signal-lookup?symbol=BOOM1000&direction=up&trigger_epoch=soon")).error().status,
      400);

  service_->control("signal-event", {{"symbol", "CRASH500"}, {"direction", "down"}, {"trigger_epoch", 1797000120}});
  service_->control("signal-event", {{"symbol", "CRASH1000"}, {"direction", "down"}, {"trigger_epoch", 1797000180}});
  // The defaults are page 1, "desc" and 25 per page. All three signals fit, the newest epoch
  // (CRASH1000) first.
  auto newest = await(user.vedodEzoTrackRecord()).value();
  EXPECT_EQ(newest["total"], 3);
  EXPECT_EQ(newest["signals"][0]["symbol"], "CRASH1000");
  // Ascending order with 2 per page puts BOOM1000 and CRASH500 on page 1, leaving CRASH1000 alone
  // on page 2.
  auto page2 = await(user.vedodEzoTrackRecord(2, "asc", 2)).value();
  ASSERT_EQ(page2["signals"].size(), 1u);
  EXPECT_EQ(page2["signals"][0]["symbol"], "CRASH1000");
  // A sort other than asc or desc is refused with 400.
  EXPECT_EQ(await(user.vedodEzoTrackRecord(1, "sideways")).error().status, 400);

  auto invite = await(user.telegramInvite());
  ASSERT_TRUE(invite.ok());
  EXPECT_EQ(invite.value()["invite_link"].get<std::string>().rfind("https://t.me/", 0), 0u);
}

// Three signed-in clients run side by side. idOf finds a user's id through the admin search by
// address and takes the first match.
TEST_F(ServiceIntegration, AdministrationFiguresSettingsBroadcastsSimAccountsSignalsAndImpersonation) {
  ServiceClient admin(clock_, http_, base_, nullptr);
  signIn(admin, "admin@quillon.local");
  ServiceClient demo(clock_, http_, base_, nullptr);
  signIn(demo, "demo@quillon.local");
  ServiceClient trader(clock_, http_, base_, nullptr);
  signIn(trader, "trader@quillon.local");
  auto idOf = [&](const std::string& email) {
    return await(admin.adminUsers(email)).value()["users"][0]["id"].get<int64_t>();
  };
  const int64_t demoId = idOf("demo@quillon.local"), adminId = idOf("admin@quillon.local");

  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{{"GET", "/stats"},
                                                                                     {"GET", "/settings"},
                                                                                     {"GET", "/sim_accounts"},
                                                                                     {"POST", "/users/impersonate"},
                                                                                     {"GET", "/vedodezo/signals"}}) {
    // The trader's token is refused with 403 on each administration path, including the
    // impersonation POST that carries a body.
    EXPECT_EQ(await(trader.admin(method, path, nlohmann::json{{"user_id", demoId}})).error().status, 403) << path;
  }
  auto stats = await(admin.admin("GET", "/stats")).value();
  // The counts come from the three seeded accounts, one of them the demo user.
  EXPECT_EQ(stats["total_users"], 3);
  EXPECT_EQ(stats["demo_users"], 1);
  auto detail = await(admin.admin("GET", "/users/detail?user_id=" + std::to_string(demoId))).value();
  EXPECT_EQ(detail["user"]["sim_account"]["demo_balance"], 10000.0);

  // Settings reach the public figures.
  ASSERT_TRUE(await(admin.admin("POST", "/settings/update",
                                nlohmann::json{{"dashboard_video_url", "https://youtu.be/new-tour"}}))
                  .ok());
  EXPECT_EQ(await(demo.statsPublic()).value()["dashboard_video_url"], "https://youtu.be/new-tour");
  // A video address with a non-web scheme is refused with 400.
  EXPECT_EQ(await(admin.admin("POST", "/settings/update", nlohmann::json{{"dashboard_video_url", "javascript:x"}}))
                .error()
                .status,
            400);

  // A broadcast switched off leaves the account state; edited text shows once it is on again.
  auto created = await(admin.admin("POST", "/broadcasts/create", nlohmann::json{{"title", "Hi"}, {"body", "One"}}));
  const auto broadcastId = created.value()["id"];
  EXPECT_EQ(await(demo.accountStatus("d", "linux", "x")).value()["broadcasts"].size(), 1u);
  // Switching a broadcast off removes it from the user's status. Text edited while it is off shows
  // as "Two" once it is on again.
  ASSERT_TRUE(
      await(admin.admin("POST", "/broadcasts/toggle", nlohmann::json{{"id", broadcastId}, {"active", false}})).ok());
  EXPECT_TRUE(await(demo.accountStatus("d", "linux", "x")).value()["broadcasts"].empty());
  ASSERT_TRUE(await(admin.admin("POST", "/broadcasts/update",
                                nlohmann::json{{"id", broadcastId}, {"title", "Hi"}, {"body", "Two"}}))
                  .ok());
  ASSERT_TRUE(
      await(admin.admin("POST", "/broadcasts/toggle", nlohmann::json{{"id", broadcastId}, {"active", true}})).ok());
  EXPECT_EQ(await(demo.accountStatus("d", "linux", "x")).value()["broadcasts"][0]["body"], "Two");
  // Toggling a broadcast id that does not exist gives 404.
  EXPECT_EQ(
      await(admin.admin("POST", "/broadcasts/toggle", nlohmann::json{{"id", 999}, {"active", true}})).error().status,
      404);

  // Simulated balances set by hand; bad amounts change nothing.
  auto updated =
      await(admin.admin("POST", "/sim_accounts/update", nlohmann::json{{"user_id", demoId}, {"demo_balance", 5000}}));
  ASSERT_TRUE(updated.ok()) << updated.error().message;
  EXPECT_EQ(updated.value()["sim_account"]["demo_balance"], 5000.0);
  EXPECT_EQ(updated.value()["sim_account"]["real_balance"], 1000.0);
  // One negative amount refuses the whole update. The demo balance stays 5000 even though a valid
  // 1 was sent with it.
  EXPECT_EQ(await(admin.admin("POST", "/sim_accounts/update",
                              nlohmann::json{{"user_id", demoId}, {"real_balance", -1}, {"demo_balance", 1}}))
                .error()
                .status,
            400);
  EXPECT_EQ(await(demo.accountStatus("d", "linux", "x")).value()["sim_account"]["demo_balance"], 5000.0);

  // A demo trigger offered by an administrator reaches the user once.
  ASSERT_TRUE(await(admin.admin("POST", "/demo/trigger",
                                nlohmann::json{{"user_id", demoId}, {"symbol", "BOOM500"}, {"direction", "up"}}))
                  .ok());
  // The trigger offered by the administrator reaches the demo user's next read.
  EXPECT_EQ(await(demo.demoTriggerGet()).value()["trigger"]["symbol"], "BOOM500");

  // Signals entered and resolved by hand.
  auto entered = await(admin.admin(
      "POST", "/vedodezo/signals/entry",
      nlohmann::json{
          {"symbol", "CRASH1000"}, {"direction", "down"}, {"trigger_epoch", 1797000300}, {"entry_price", 5800.5}}));
  ASSERT_TRUE(entered.ok()) << entered.error().message;
  const auto signalId = entered.value()["signal_event_id"];
  // The signal entered by hand is found by the demo user's lookup with the same id.
  EXPECT_EQ(await(demo.vedodEzoSignalLookup("CRASH1000", "down", 1797000300)).value()["signal_event_id"], signalId);
  ASSERT_TRUE(
      await(admin.admin("POST", "/vedodezo/signals/resolve",
                        nlohmann::json{{"id", signalId}, {"resolution", "target_hit"}, {"points_result", 12.5}}))
          .ok());
  // After the resolve, the first listed signal carries the resolution and points.
  auto signals = await(admin.admin("GET", "/vedodezo/signals")).value()["signals"];
  EXPECT_EQ(signals[0]["resolution"], "target_hit");
  EXPECT_EQ(signals[0]["points_result"], 12.5);

  // Impersonation gives a working session for a non-administrator, never for an administrator.
  auto as = await(admin.admin("POST", "/users/impersonate", nlohmann::json{{"user_id", demoId}}));
  ASSERT_TRUE(as.ok()) << as.error().message;
  ServiceClient impersonated(clock_, http_, base_, nullptr);
  // The impersonation token goes into a separate client through useToken. That client's status
  // reports the demo user's address.
  impersonated.useToken(as.value()["token"].get<std::string>());
  EXPECT_EQ(await(impersonated.accountStatus("d2", "linux", "x")).value()["user"]["email"], "demo@quillon.local");
  // Asking to impersonate an administrator is refused with 403.
  EXPECT_EQ(await(admin.admin("POST", "/users/impersonate", nlohmann::json{{"user_id", adminId}})).error().status, 403);

  for (const char* path :
       {"/analytics/live", "/analytics/daily", "/analytics/countries", "/bots/subscribers",
        "/vedodezo/telegram/members", "/vedodezo/telegram/activity", "/reviews/pending_count", "/broadcasts"}) {
    // Each read-only administration listing answers successfully for an administrator.
    EXPECT_TRUE(await(admin.admin("GET", path)).ok()) << path;
  }
}

TEST_F(ServiceIntegration, SupportChatWithStaffReplies) {
  ServiceClient client(clock_, http_, base_, nullptr);
  signIn(client, "trader@quillon.local");
  auto created = await(client.supportConversationCreate("Deposit question"));
  ASSERT_TRUE(created.ok());
  // The new conversation's id is used for every later message, read marker and rename.
  const int64_t id = created.value()["id"];
  // The body keeps its embedded newline. The answer is the stored message, marked "out" as sent by
  // the user.
  auto sent = await(client.supportSend(id, "Hello,\nI need help", std::nullopt));
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent.value()["direction"], "out");
  const int64_t mine = sent.value()["id"];
  // The control call adds a staff message that quotes the user's message by id.
  service_->control("staff-reply", {{"conversation_id", id}, {"body", "Sure"}, {"reply_to_message_id", mine}});
  // A poll returns both messages oldest first. Only the staff message counts as unread, and it
  // carries a reply_preview naming the quoted message.
  auto polled = await(client.supportPoll()).value();
  ASSERT_EQ(polled["messages"].size(), 2u);
  EXPECT_EQ(polled["unread_count"], 1);
  EXPECT_EQ(polled["messages"][1]["direction"], "in");
  EXPECT_EQ(polled["messages"][1]["reply_preview"]["id"], mine);
  EXPECT_EQ(polled["messages"][0]["created_at"].get<std::string>().size(), 19u);  // "YYYY-MM-DD HH:MM:SS"
  auto conversations = await(client.supportConversations()).value()["conversations"];
  // The conversation list previews the latest message and shows the same unread count.
  EXPECT_EQ(conversations[0]["preview"], "Sure");
  EXPECT_EQ(conversations[0]["unread_count"], 1);
  // Marking the conversation read brings the poll's unread count to zero.
  ASSERT_TRUE(await(client.supportMarkRead(id)).ok());
  EXPECT_EQ(await(client.supportPoll()).value()["unread_count"], 0);
  ASSERT_TRUE(await(client.supportConversationRename(id, "Deposits")).ok());
  EXPECT_EQ(await(client.supportConversations()).value()["conversations"][0]["title"], "Deposits");

  // Another user's conversation is out of reach.
  ServiceClient other(clock_, http_, base_, nullptr);
  signIn(other, "demo@quillon.local");
  // Another user is refused with 404, and their own poll is empty.
  EXPECT_EQ(await(other.supportSend(id, "hi", std::nullopt)).error().status, 404);
  EXPECT_TRUE(await(other.supportPoll()).value()["messages"].empty());
}

TEST_F(ServiceIntegration, ReviewsWithAnImageModeratedAndServed) {
  ServiceClient client(clock_, http_, base_, nullptr);
  signIn(client, "trader@quillon.local");
  EXPECT_TRUE(await(client.reviewMine()).value()["review"].is_null());
  // A review without an image sends only rating and body, and starts as pending.
  ASSERT_TRUE(await(client.reviewSubmit(4, "Solid charts", std::nullopt)).ok());
  EXPECT_EQ(await(client.reviewMine()).value()["review"]["status"], "pending");

  // A PNG signature followed by 64 filler bytes, enough for the service to take it as an image.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x01');
  // The part name is left empty. The FormField carries the bytes, a file name and the declared
  // type.
  auto withImage = await(client.reviewSubmit(5, "Even better", FormField{"", png, "shot.png", "image/png"}));
  ASSERT_TRUE(withImage.ok()) << withImage.error().message;
  // A second submission replaces the user's review: the rating is now 5 and an image path is set.
  auto mine = await(client.reviewMine()).value()["review"];
  EXPECT_EQ(mine["rating"], 5);
  ASSERT_TRUE(mine["image_path"].is_string());
  EXPECT_EQ(mine["name"], "Trader Quillon");
  EXPECT_TRUE(mine["country_name"].is_null());                      // seeded users have no detected country
  EXPECT_EQ(mine["created_at"].get<std::string>().size(), 19u);     // "YYYY-MM-DD HH:MM:SS"
  EXPECT_TRUE(await(client.reviews()).value()["reviews"].empty());  // not yet approved

  // A declared PNG whose bytes are not an image is refused with 415, and the stored review keeps
  // its earlier body.
  auto wrongType = await(client.reviewSubmit(5, "Sneaky", FormField{"", "<?php echo 1; ?>", "x.png", "image/png"}));
  EXPECT_EQ(wrongType.error().status, 415);
  EXPECT_EQ(await(client.reviewMine()).value()["review"]["body"], "Even better");  // unchanged
  // A rating of 9 is outside the accepted range and gets 400.
  EXPECT_EQ(await(client.reviewSubmit(9, "Out of range", std::nullopt)).error().status, 400);

  ServiceClient admin(clock_, http_, base_, nullptr);
  signIn(admin, "admin@quillon.local");
  const int64_t reviewId = mine["id"];
  // Approval makes the review public. The reply is listed with the replying administrator's
  // display name.
  ASSERT_TRUE(await(admin.admin("POST", "/reviews/approve", nlohmann::json{{"review_id", reviewId}})).ok());
  ASSERT_TRUE(
      await(admin.admin("POST", "/reviews/reply", nlohmann::json{{"review_id", reviewId}, {"reply", "Thanks!"}})).ok());
  EXPECT_EQ(await(client.reviewMine()).value()["review"]["status"], "approved");
  auto listed = await(client.reviews()).value()["reviews"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["admin_reply"], "Thanks!");
  EXPECT_EQ(listed[0]["admin_reply_by"], "admin Quillon");
  // The public listing leaves out the moderation status that reviewMine shows.
  EXPECT_FALSE(listed[0].contains("status"));
  // A user's token on the approve path is refused with 403.
  EXPECT_EQ(await(client.admin("POST", "/reviews/approve", nlohmann::json{{"review_id", reviewId}})).error().status,
            403);

  // The image is served from the address the client builds, byte for byte; nothing else is.
  const std::string imagePath = client.reviewImageUrl(mine["image_path"]).substr(service_->httpBase().size());
  auto served = service_->call("GET", imagePath);
  EXPECT_EQ(served.first, 200);
  // Encoded and plain parent-directory paths, and a name not stored as an upload, are refused with
  // 400 or 404.
  for (const char* escape : {"/api/uploads/reviews/..%2F..%2Fservice.db", "/api/uploads/reviews/../service.db",
                             "/api/uploads/reviews/outbox.log"}) {
    const int status = service_->call("GET", escape).first;
    EXPECT_TRUE(status == 400 || status == 404) << escape << " answered " << status;
  }
}

}  // namespace
}  // namespace quillon
