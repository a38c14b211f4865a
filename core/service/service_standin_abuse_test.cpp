// The service stand-in holding up as a real server would against bad input and abuse:
// malformed and oversized requests, control calls from a web page, guessed reset
// codes and passwords, and sessions that outlive their welcome.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/service/service_client.h"
#include "core/testing/service_standin.h"

namespace quillon {
namespace {

using testing::await;

// Adds nothing to ServiceStandInTest; each test below uses its service_, dir_, signIn and the
// clock_, http_ and base_ that every ServiceClient here is built from.
class ServiceStandInAbuse : public testing::ServiceStandInTest {};

// Peak resident memory of a process, in KiB.
int64_t peakMemoryKib(GPid pid) {
  // Reads the Linux status file of the process; VmHWM is its peak resident set size, which never
  // drops, so two readings show growth between them.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind at position 0 is a prefix test; atoll skips the blanks after the six-character tag and
    // stops at the unit, so "VmHWM:   12345 kB" gives 12345.
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  // A missing file or missing line gives -1, which the caller's ASSERT_GT rejects.
  return -1;
}

TEST_F(ServiceStandInAbuse, BadRequestsGetTheirRefusalAndChangeNothing) {
  ServiceClient trader(clock_, http_, base_, nullptr);
  signIn(trader, "trader@quillon.local");
  ServiceClient admin(clock_, http_, base_, nullptr);
  signIn(admin, "admin@quillon.local");
  // Takes the id of the first user the search for "trader" returns, so the seeded trader must come
  // first in that list.
  const int64_t traderId = await(admin.adminUsers(std::string("trader"))).value()["users"][0]["id"];
  // Everything the requests below might have changed.
  auto snapshot = [&] {
    return nlohmann::json{{"stats", await(admin.admin("GET", "/stats")).value()},
                          {"users", await(admin.adminUsers(std::nullopt)).value()},
                          {"conversations", await(trader.supportConversations()).value()},
                          {"review", await(trader.reviewMine()).value()},
                          {"broadcasts", await(admin.admin("GET", "/broadcasts")).value()},
                          {"version", await(trader.updatesCheck("0.3.0", "linux")).value()["version"]}};
  };
  // Taken after both sign-ins, so the sessions they created are part of the baseline and only the
  // refused requests can make the later snapshot differ.
  const nlohmann::json before = snapshot();
  const std::string port = service_->hostPort().substr(service_->hostPort().rfind(':'));
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // token() is dereferenced without a check; signIn above must have stored a token on each client.
  const Headers asAdmin = {{"Authorization", "Bearer " + *admin.token()}};
  const Headers asTrader = {{"Authorization", "Bearer " + *trader.token()}};
  // One request to send through service_->call and the HTTP status it must get back; what labels a
  // failure.
  struct Case {
    const char* what;
    std::string method, path, body;
    std::string contentType;
    Headers headers;
    int status;
  };
  // Wrong JSON types must be refused with 400 rather than coerced, the body past the size limit
  // with 413, control calls with a non-JSON type with 415 and with a non-local Host with 403. The
  // oversized body is only spaces, so it would also fail to parse; getting 413 shows the size is
  // judged first.
  const std::vector<Case> cases = {
      {"text where a number belongs", "POST", "/api/admin/users/suspend",
       nlohmann::json{{"user_id", traderId}, {"suspended", 0}}.dump(), "application/json", asAdmin, 400},
      {"a number as text", "POST", "/api/admin/users/suspend",
       nlohmann::json{{"user_id", std::to_string(traderId)}}.dump(), "application/json", asAdmin, 400},
      {"a number where text belongs",
       "POST",
       "/api/auth/login",
       R"({"email": 7, "password": "pass-1234"})",
       "application/json",
       {},
       400},
      {"an object where text belongs", "POST", "/api/support/conversations/create", R"({"title": {"a": 1}})",
       "application/json", asTrader, 400},
      {"a broadcast id as text", "POST", "/api/admin/broadcasts/toggle", R"({"id": "1", "active": "no"})",
       "application/json", asAdmin, 400},
      {"an array body", "POST", "/api/presence/beat", "[1, 2]", "application/json", asTrader, 400},
      {"a text body", "POST", "/api/presence/beat", R"("active")", "application/json", asTrader, 400},
      {"a null body", "POST", "/api/auth/register", "null", "application/json", {}, 400},
      {"invalid UTF-8 in a JSON text", "POST", "/api/support/conversations/create", "{\"title\": \"\xff\xfe\"}",
       "application/json", asTrader, 400},
      {"a lone surrogate escape", "POST", "/api/support/conversations/create", R"({"title": "\ud800"})",
       "application/json", asTrader, 400},
      {"a JSON body too large", "POST", "/api/auth/register", std::string(70 * 1024, ' '), "application/json", {}, 413},
      {"a control number as text", "POST", "/_control/time", R"({"advance_ms": "1000"})", "application/json", {}, 400},
      {"a control broadcast as plain text", "POST", "/_control/broadcast", R"({"title": "Hi"})", "text/plain", {}, 415},
      {"a control form post",
       "POST",
       "/_control/latest-version",
       "version=9.9.9",
       "application/x-www-form-urlencoded",
       {},
       415},
      {"a control call naming a foreign host",
       "POST",
       "/_control/latest-version",
       R"({"version": "9.9.9"})",
       "application/json",
       {{"Host", "rebound.example" + port}},
       403},
  };
  // call returns the status and the parsed body; only the status is compared here.
  for (const Case& c : cases) {
    EXPECT_EQ(service_->call(c.method, c.path, c.body, c.contentType, c.headers).first, c.status) << c.what;
  }
  // A review of bytes that are not text, through the client's own form upload.
  EXPECT_EQ(await(trader.reviewSubmit(4, "\xff\xfe", std::nullopt)).error().status, 400);
  // Bodies too large without a declared length, and a foreign host at the socket level.
  const std::string post =
      "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1" + port + "\r\nContent-Type: application/json";
  // One KiB sent 80 times in chunked encoding is 80 KiB with no Content-Length, above the 70 KiB
  // already refused, so the limit has to hold while the body streams in.
  EXPECT_EQ(service_->raw(post, std::string(1024, ' '), 80, /*chunked=*/true).first, 413);
  // Host without a port and a valid two-byte JSON body: only the host name can earn the 403.
  EXPECT_EQ(service_
                ->raw("POST /_control/broadcast HTTP/1.1\r\nHost: attacker.example\r\nContent-Type: "
                      "application/json\r\nContent-Length: 2",
                      "{}", 1)
                .first,
            403);

  // The service still answers after every refusal, and the final snapshot must equal the first
  // one.
  EXPECT_EQ(service_->call("GET", "/api/health").first, 200);
  EXPECT_EQ(snapshot(), before);
}

// Measures the resident-memory peak of a separate service process while it refuses two 64 MiB
// bodies.
TEST_F(ServiceStandInAbuse, RefusedBodiesAreNotKept) {
  // A server of its own whose sanitizer (in the sanitizer build) returns freed memory at once
  // instead of holding it in quarantine, so its peak shows what the server kept.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // A fresh data directory and its own environment, so this process's memory is independent of the
  // fixture's service.
  testing::StandInProcess lean(QUILLON_SERVICE_BIN, {"--data", (dir_ / "lean").string()},
                               {"QUILLON_SERVICE_KDF_ITERATIONS=1000",
                                "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=0"});
  // An empty host and port means the process did not come up; nothing below could run.
  ASSERT_FALSE(lean.hostPort().empty());
  // 64 MiB refused with a declared length, then 64 MiB more in chunks: neither is held in memory.
  const int64_t start = peakMemoryKib(lean.pid());
  ASSERT_GT(start, 0);
  const std::string port = lean.hostPort().substr(lean.hostPort().rfind(':'));
  const std::string head =
      "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1" + port + "\r\nContent-Type: application/json";
  const std::string chunk(1 << 20, 'x');
  // Declares 64 << 20 = 67,108,864 bytes and sends the 1 MiB chunk 64 times to match.
  EXPECT_EQ(lean.raw(head + "\r\nContent-Length: " + std::to_string(64 << 20), chunk, 64).first, 413);
  EXPECT_EQ(lean.raw(head, chunk, 64, /*chunked=*/true).first, 413);
  // Growth must stay under 16,384 KiB, a quarter of either body, so neither was held whole.
  EXPECT_LT(peakMemoryKib(lean.pid()) - start, 16 * 1024);
  EXPECT_EQ(lean.call("GET", "/api/health").first, 200);
}

TEST_F(ServiceStandInAbuse, TextStoredBeforeItWasCheckedStillLists) {
  ServiceClient client(clock_, http_, base_, nullptr);
  signIn(client, "trader@quillon.local");
  // Stores a valid review first so the raw update below has a row to rewrite.
  ASSERT_TRUE(await(client.reviewSubmit(5, "Fine", std::nullopt)).ok());
  // A row written by an older version that did not check its text.
  sqlite3* db = nullptr;
  // Opens the same database file the service under test uses, in the fixture's data directory.
  ASSERT_EQ(sqlite3_open((dir_ / "service.db").c_str(), &db), SQLITE_OK);
  // No WHERE clause: every review body is overwritten, here the single row. SQLite stores a blob
  // cast to TEXT without checking its encoding.
  EXPECT_EQ(sqlite3_exec(db, "UPDATE reviews SET body = CAST(X'FFFE' AS TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto mine = await(client.reviewMine());
  ASSERT_TRUE(mine.ok()) << mine.error().message;
  EXPECT_EQ(mine.value()["review"]["body"], "\xef\xbf\xbd\xef\xbf\xbd");  // two replacement characters
  // Listing the damaged row must neither fail nor take the service down.
  EXPECT_EQ(service_->call("GET", "/api/health").first, 200);
}

TEST_F(ServiceStandInAbuse, ResetCodesBurnAfterFiveWrongTriesAndAResetEndsOtherSessions) {
  ServiceClient otherDevice(clock_, http_, base_, nullptr);
  signIn(otherDevice, "trader@quillon.local");
  ServiceClient client(clock_, http_, base_, nullptr);
  auto codeFor = [&] {
    EXPECT_TRUE(await(client.forgotPassword("trader@quillon.local")).ok());
    return service_->call("GET", "/_control/outbox?email=trader@quillon.local").second["code"].get<std::string>();
  };
  const std::string code = codeFor();
  for (int i = 0; i < 5; ++i) {
    // Five codes guaranteed different from the real one, wrapped at a million and left-padded to
    // six digits: a code of 999998 yields 999999, 000000, 000001, 000002, 000003. Assumes the code
    // is six decimal digits.
    const std::string wrong = std::to_string((std::stoi(code) + 1 + i) % 1'000'000);
    EXPECT_EQ(
        await(client.verifyResetCode("trader@quillon.local", std::string(6 - wrong.size(), '0') + wrong)).error().code,
        "invalid_code");
  }
  // The right code after five misses gets the same invalid_code as a wrong one.
  EXPECT_EQ(await(client.verifyResetCode("trader@quillon.local", code)).error().code, "invalid_code");  // burnt

  // A newly issued code is not affected by the burnt one.
  auto verified = await(client.verifyResetCode("trader@quillon.local", codeFor()));
  ASSERT_TRUE(verified.ok()) << verified.error().message;
  // The reset token from the verify step is what authorizes the new password.
  ASSERT_TRUE(await(client.resetPassword(verified.value()["reset_token"], "after-reset-1")).ok());
  // The session signed in on the other client before the reset now gets 401.
  EXPECT_EQ(await(otherDevice.accountStatus("device-2", "linux", "x")).error().status, 401);
  EXPECT_TRUE(await(client.login("trader@quillon.local", "after-reset-1")).ok());
}

TEST_F(ServiceStandInAbuse, SessionsSlideForThirtyDaysAndImpersonationLastsAnHour) {
  ServiceClient trader(clock_, http_, base_, nullptr);
  signIn(trader, "trader@quillon.local");
  ServiceClient admin(clock_, http_, base_, nullptr);
  signIn(admin, "admin@quillon.local");
  // The first user whose address matches "demo@" is the one impersonated.
  const int64_t demoId = await(admin.adminUsers(std::string("demo@"))).value()["users"][0]["id"];
  ServiceClient impersonated(clock_, http_, base_, nullptr);
  // The impersonation token goes on its own client so the admin's session stays separate from it.
  impersonated.useToken(
      await(admin.admin("POST", "/users/impersonate", nlohmann::json{{"user_id", demoId}})).value()["token"]);
  // One day in milliseconds: 86,400,000.
  const int64_t day = 24LL * 3600 * 1000;

  service_->control("time", {{"advance_ms", 61 * 60'000}});
  EXPECT_EQ(await(impersonated.accountStatus("d", "linux", "x")).error().status, 401);
  for (int i = 0; i < 3; ++i) {  // used every 29 days, a session outlives its first 30
    service_->control("time", {{"advance_ms", 29 * day}});
    // Each call renews the trader's session; after three rounds 87 days have passed since sign-in.
    EXPECT_TRUE(await(trader.accountStatus("d", "linux", "x")).ok()) << i;
  }
  // The admin session, signed in at the same time but never used since, has passed the 30 days.
  EXPECT_EQ(await(admin.admin("GET", "/stats")).error().status, 401);  // unused for 87 days
  service_->control("time", {{"advance_ms", 31 * day}});
  // 31 days without use exceed the sliding window even for the renewed session.
  EXPECT_EQ(await(trader.accountStatus("d", "linux", "x")).error().status, 401);
}

TEST_F(ServiceStandInAbuse, RepeatedWrongPasswordsAreThrottledPerAddressAndPerPeer) {
  ServiceClient client(clock_, http_, base_, nullptr);
  // Five wrong passwords for one address, each an ordinary 401.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(await(client.login("trader@quillon.local", "guess")).error().status, 401);
  auto refused = await(client.login("trader@quillon.local", "pass-1234"));  // even the right password waits
  EXPECT_EQ(refused.error().status, 429);
  EXPECT_EQ(refused.error().code, "too_many_attempts");
  // The hold is per address: another account from the same peer signs in at once.
  EXPECT_TRUE(await(client.login("admin@quillon.local", "pass-1234")).ok());  // others are not held up
  service_->control("time", {{"advance_ms", 31'000}});
  EXPECT_TRUE(await(client.login("trader@quillon.local", "pass-1234")).ok());

  // Guesses spread over many addresses from one peer: past 50 failures (the five above count) everyone there waits.
  for (int i = 0; i < 45; ++i) {
    // Each made-up address fails only once, far from its own limit; it is the peer's total that
    // grows to 50.
    EXPECT_EQ(await(client.login("nobody" + std::to_string(i) + "@quillon.local", "guess")).error().status, 401);
  }
  // The demo account was never guessed at, yet its right password is refused with 429.
  EXPECT_EQ(await(client.login("demo@quillon.local", "pass-1234")).error().status, 429);
}

}  // namespace
}  // namespace quillon
