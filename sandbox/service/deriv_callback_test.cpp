// The service stand-in's redirect page and telemetry control: the program's link keeps
// the redirect's query, re-encoded so that nothing in it leaves the query; the page
// escapes what it shows; telemetry is read back per user.
#include "sandbox/service/deriv_callback.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "core/util/json_read.h"
#include "sandbox/service/quillon_service.h"

namespace quillon {
namespace {

// The cases cover several rules. "+" decodes to a space and is re-encoded as %20, while %2B stays
// %2B. "#" is encoded as %23. A pair with an empty name is dropped, and an empty query gives a
// link ending in "?".
TEST(DerivCallbackTest, LinkCarriesTheSameQueryReEncoded) {
  struct Case {
    std::string query, link;
  };
  const std::vector<Case> cases = {
      {"code=abc_DEF-123&state=s1", "quillon://deriv-callback?code=abc_DEF-123&state=s1"},
      {"state=a%2Bb&code=x+y", "quillon://deriv-callback?state=a%2Bb&code=x%20y"},
      {"error=access_denied&error_description=The+user+said+%22no%22",
       "quillon://deriv-callback?error=access_denied&error_description=The%20user%20said%20%22no%22"},
      {"code=%22%3E%3Cscript%3E&state=%26x%3D1", "quillon://deriv-callback?code=%22%3E%3Cscript%3E&state=%26x%3D1"},
      {"code=a#frag", "quillon://deriv-callback?code=a%23frag"},
      {"=novalue&code=1", "quillon://deriv-callback?code=1"},
      {"", "quillon://deriv-callback?"},
  };
  for (const Case& each : cases) EXPECT_EQ(derivCallbackLink(each.query), each.link) << each.query;
}

// The error description decodes to an img tag with an onerror handler. It must appear only
// escaped, and the "&" between pairs must appear as "&amp;" inside href.
TEST(DerivCallbackTest, PageOpensTheLinkAndEscapesWhatItShows) {
  const std::string page =
      derivCallbackPage("error=access_denied&error_description=%3Cimg+src%3Dx+onerror%3Dalert(1)%3E&state=%22'");
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(page.find(">Open Quillon</a>"), std::string::npos);
  EXPECT_NE(page.find("href=\"quillon://deriv-callback?error=access_denied&amp;"), std::string::npos);
  EXPECT_NE(page.find("http-equiv=\"refresh\" content=\"0;url=quillon://deriv-callback?"), std::string::npos);
  EXPECT_NE(page.find("paste it into Quillon"), std::string::npos);
  // The state value decodes to a double quote followed by an apostrophe, and neither may reach an
  // attribute raw.
  EXPECT_EQ(page.find("state=\"'"), std::string::npos);
  EXPECT_NE(page.find("state=%22&#39;"), std::string::npos);  // "'" is kept by the encoding, escaped on the page
}

// Opens a store in a fresh temporary directory, records two telemetry events for one user, and
// reads them back through the control call.
TEST(ServiceTelemetryControlTest, AnswersAUsersEventsOldestFirst) {
  gchar* dir = g_dir_make_tmp("service-test-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  {
    auto store = ServiceStore::open(std::string(dir) + "/service.db", 1);
    ASSERT_TRUE(store);
    QuillonService service(nullptr, *store.value(), dir);
    ASSERT_TRUE(store.value()->createUser("trader@quillon.local", "Trader", "Quillon", "pw-12345678", "user"));
    const int64_t id = store.value()->userByEmail("trader@quillon.local")->id;
    ASSERT_TRUE(store.value()->recordTelemetry(id, "balance_stream_stale", R"({"staleMs":61000})"));
    ASSERT_TRUE(store.value()->recordTelemetry(id, "launch_mismatch", R"({"from":"a","to":"b"})"));

    // The address differs in case from the one stored, yet the call is expected to find the user
    // and answer 200.
    auto reply = service.handleControl("GET", "telemetry", {{"email", "Trader@quillon.local"}}, "");
    ASSERT_EQ(reply.status, 200);
    ASSERT_EQ(reply.body["events"].size(), 2u);
    EXPECT_EQ(reply.body["events"][0]["event"], "balance_stream_stale");
    EXPECT_EQ(reply.body["events"][1]["details"], R"({"from":"a","to":"b"})");
    // An unknown address answers 404, and a query with no email answers 400.
    EXPECT_EQ(service.handleControl("GET", "telemetry", {{"email", "nobody@quillon.local"}}, "").status, 404);
    EXPECT_EQ(service.handleControl("GET", "telemetry", {}, "").status, 400);
  }
  GDir* files = g_dir_open(dir, 0, nullptr);
  // Every file in the directory is deleted first, because g_rmdir removes only an empty directory.
  while (const gchar* name = files != nullptr ? g_dir_read_name(files) : nullptr) {
    g_autofree gchar* file = g_build_filename(dir, name, nullptr);
    g_remove(file);
  }
  if (files != nullptr) g_dir_close(files);
  g_rmdir(dir);
  g_free(dir);
}

}  // namespace
}  // namespace quillon
