/*
 * Tests BrokerSignIn's browser sign-in: beginLogin opens an authorisation address and keeps a
 * pending attempt, and completeLoginFromUrl or completeLoginFromPaste check the returned text
 * before exchanging its code through DerivRest. The SignIn fixture wires an in-memory LocalStore,
 * a virtual clock and a fake HTTP transport that answers every token request with a Bearer access
 * token unless a test replaces it, and it records every address the opener is given. Tests read
 * the state back from the opened address, build a redirect from it, then inspect the single token
 * request's form body and the stored pending record.
 */
#include "core/broker/broker_sign_in.h"

#include <gtest/gtest.h>

#include "core/util/fake_http_transport.h"
#include "core/util/json_read.h"
#include "core/util/pkce.h"

namespace quillon {
namespace {

// The redirect_uri given to DerivRest; the first test expects it unchanged in the authorisation
// address.
constexpr const char* kRedirect = "https://quillon.test/deriv/callback";

struct SignIn {
  VirtualScheduler clock;
  // A fresh in-memory store per fixture, so each test starts with no pending record; value()
  // assumes the open succeeds.
  std::unique_ptr<LocalStore> local = LocalStore::open(":memory:").value();
  FakeHttpTransport http;
  // "app-7" is the client_id the authorisation address is expected to carry.
  DerivRest rest{clock, http,
                 DerivRestConfig{"https://oauth.test/oauth2/token", "https://api.test", "app-7", kRedirect}};
  std::vector<std::string> opened;
  // When set, the opener fails with this text as the error message, which beginLogin must pass on.
  std::optional<std::string> openFailure;
  // Members initialise in declaration order, so make() runs only after clock, local, rest, opened
  // and openFailure exist; watching must likewise follow signIn.
  std::unique_ptr<BrokerSignIn> signIn = make();
  int ended = 0;
  // Counts attempt endings on the first BrokerSignIn only; a test that replaces signIn calls
  // watching() first to drop this subscription.
  Unsubscribe watching = signIn->onAttemptEnded([this] { ++ended; });

  SignIn() {
    // Every request gets a 200 with an access token, so any completion that reaches the exchange
    // succeeds.
    http.answer = [](const HttpRequest&) -> Result<HttpResponse> {
      return HttpResponse{200, R"({"access_token":"a1","refresh_token":"r1","token_type":"Bearer"})"};
    };
  }
  std::unique_ptr<BrokerSignIn> make() {
    return std::make_unique<BrokerSignIn>(
        clock, *local, rest,
        [this](const std::string& url) {
          opened.push_back(url);
          // The address is recorded even when opening fails.
          return openFailure ? readyTask<Unit>(Error::make("", *openFailure)) : readyTask(Unit{});
        },
        "https://oauth.test/oauth2/auth");
  }
  /** Begins and answers the state the browser was sent with. */
  std::string begin() {
    // The opener answers with ready tasks, so beginLogin's result can be read at once.
    EXPECT_TRUE(signIn->beginLogin().result().ok());
    return query(opened.back(), "state");
  }
  static std::string query(const std::string& url, const std::string& name) {
    // Decodes everything after the first '?'; with no '?', npos + 1 wraps to 0 and the whole text
    // is decoded, which is why form bodies are passed with a "?" prefix. The first matching key
    // wins, and a missing one gives an empty string.
    for (const auto& [key, value] : formDecode(url.substr(url.find('?') + 1))) {
      if (key == name) return value;
    }
    return {};
  }
};

TEST(BrokerSignIn, TheAuthorisationAddressCarriesTheChallengeOfTheVerifierLaterSent) {
  SignIn f;
  const std::string state = f.begin();
  ASSERT_EQ(f.opened.size(), 1u);
  const std::string& url = f.opened[0];
  // rfind at position 0 is a prefix test.
  ASSERT_EQ(url.rfind("https://oauth.test/oauth2/auth?", 0), 0u);
  std::vector<std::string> names;
  for (const auto& [key, value] : formDecode(url.substr(url.find('?') + 1))) names.push_back(key);
  // The exact order of the parameters is checked, not only their presence.
  EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope", "state",
                                             "code_challenge", "code_challenge_method"}));
  EXPECT_EQ(SignIn::query(url, "response_type"), "code");
  EXPECT_EQ(SignIn::query(url, "client_id"), "app-7");
  EXPECT_EQ(SignIn::query(url, "redirect_uri"), kRedirect);
  EXPECT_EQ(SignIn::query(url, "scope"), "trade");
  EXPECT_EQ(SignIn::query(url, "code_challenge_method"), "S256");
  EXPECT_EQ(state.size(), 22u);
  const std::string challenge = SignIn::query(url, "code_challenge");
  // 43 characters with no '=' is the unpadded base64url length of a SHA-256 digest, as the S256
  // method requires.
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_EQ(challenge.find('='), std::string::npos);
  EXPECT_TRUE(f.signIn->hasPendingLogin());
  EXPECT_EQ(f.local->readJson(BrokerSignIn::kPendingKey, nullptr)["state"], state);

  // The callback uses another scheme and host than kRedirect and is still accepted.
  auto done = f.signIn->completeLoginFromUrl("quillon://deriv-callback?code=c1&state=" + state);
  ASSERT_TRUE(done.result().ok());
  EXPECT_EQ(done.result().value()["access_token"], "a1");
  ASSERT_EQ(f.http.requests.size(), 1u);
  // The verifier appears only in the token request; recomputing its challenge ties it to the
  // address sent earlier.
  const std::string verifier = SignIn::query("?" + f.http.requests[0].body, "code_verifier");
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(codeChallenge(verifier), challenge);
  EXPECT_EQ(SignIn::query("?" + f.http.requests[0].body, "code"), "c1");
  // Success forgets the attempt both in memory and in the store.
  EXPECT_FALSE(f.signIn->hasPendingLogin());
  EXPECT_FALSE(f.local->get(BrokerSignIn::kPendingKey).has_value());
}

TEST(BrokerSignIn, TheChecksInTheirOrder) {
  struct Case {
    const char* name;
    bool begin;
    std::string text;  // "{S}" stands for the pending state
    bool paste;
    std::string message;  // empty: succeeds
    bool keptPending;
  };
  const std::string noCode = "That doesn't look like the redirected URL - it should contain \"code=\"";
  // Every failure here stops before the exchange, sends no request and keeps the attempt, except
  // "no attempt", which has none to keep; successes spend it. A refusal with an empty description
  // falls back to the error code, and a legacy token redirect is recognised before the
  // missing-code check.
  const std::vector<Case> cases = {
      {"no attempt", false, "quillon://deriv-callback?code=c&state=x", false, "Click \"Login with Deriv\" first",
       false},
      {"Deriv's refusal", true, "https://q.test/cb?error=access_denied&error_description=You+said+no&state={S}", true,
       "You said no", true},
      {"refusal without text", true, "quillon://deriv-callback?error=access_denied&error_description=&state={S}", false,
       "access_denied", true},
      {"legacy redirect", true, "https://q.test/cb?acct1=CR1&token1=abc&state={S}", true,
       "Received a legacy Deriv redirect - this app version connects legacy accounts via Settings → API token "
       "instead, not this link.",
       true},
      {"no code", true, "https://q.test/cb?state={S}", true, noCode, true},
      {"not a URL", true, "not a url at all", false, noCode, true},
      {"wrong state", true, "https://q.test/cb?code=c&state=forged", true,
       "OAuth state mismatch - possible CSRF, aborting login. Try again.", true},
      {"no state", true, "quillon://deriv-callback?code=c", false,
       "OAuth state mismatch - possible CSRF, aborting login. Try again.", true},
      {"paste without ?", true, "code=c9&state={S}", true, "", false},
      {"paste with two ?", true, "https://q.test/cb?code=c9?x&state={S}", true, "", false},
      {"callback link", true, "quillon:///deriv-callback?state={S}&code=c9", false, "", false},
  };
  for (const Case& c : cases) {
    // A new fixture per case, so pending attempts and recorded requests do not carry over.
    SignIn f;
    std::string text = c.text;
    if (c.begin) {
      const std::string state = f.begin();
      // Only the first "{S}" is replaced.
      if (auto at = text.find("{S}"); at != std::string::npos) text.replace(at, 3, state);
    }
    auto done = c.paste ? f.signIn->completeLoginFromPaste(text) : f.signIn->completeLoginFromUrl(text);
    // The fake transport answers synchronously, so every outcome must already be done.
    ASSERT_TRUE(done.done()) << c.name;
    if (c.message.empty()) {
      EXPECT_TRUE(done.result().ok()) << c.name;
      ASSERT_EQ(f.http.requests.size(), 1u) << c.name;
    } else {
      ASSERT_FALSE(done.result().ok()) << c.name;
      EXPECT_EQ(done.result().error().message, c.message) << c.name;
      EXPECT_TRUE(f.http.requests.empty()) << c.name;
    }
    EXPECT_EQ(f.signIn->hasPendingLogin(), c.keptPending) << c.name;
  }
  // The text after the first "?" is the query; later ones belong to the values.
  SignIn f;
  const std::string state = f.begin();
  // Worked example: the query is "code=c9?x&state=…", so the code value keeps its '?' and goes out
  // as "c9?x".
  ASSERT_TRUE(f.signIn->completeLoginFromPaste("https://q.test/cb?code=c9?x&state=" + state).result().ok());
  EXPECT_EQ(SignIn::query("?" + f.http.requests[0].body, "code"), "c9?x");
}

TEST(BrokerSignIn, AWrongStateLeavesTheAttemptForTheGenuineAnswer) {
  SignIn f;
  const std::string state = f.begin();
  auto forged = f.signIn->completeLoginFromPaste("https://q.test/cb?code=evil&state=nope");
  // The failure carries the code "StateMismatch", and the attempt stays open for the real
  // redirect.
  EXPECT_EQ(forged.result().error().code, "StateMismatch");
  auto genuine = f.signIn->completeLoginFromPaste("https://q.test/cb?code=c1&state=" + state);
  ASSERT_TRUE(genuine.result().ok());
  ASSERT_EQ(f.http.requests.size(), 1u);
  EXPECT_EQ(SignIn::query("?" + f.http.requests[0].body, "code"), "c1");
}

TEST(BrokerSignIn, ALinkDeliveredTwiceIsExchangedOnce) {
  SignIn f;
  const std::string link = "quillon://deriv-callback?code=c1&state=" + f.begin();
  auto first = f.signIn->completeLoginFromUrl(link);
  // The first completion spent the attempt, so the repeat finds none and sends nothing; the ending
  // is counted once.
  auto second = f.signIn->completeLoginFromUrl(link);
  EXPECT_TRUE(first.result().ok());
  EXPECT_EQ(second.result().error().message, "Click \"Login with Deriv\" first");
  EXPECT_EQ(f.http.requests.size(), 1u);
  EXPECT_EQ(f.ended, 1);
}

TEST(BrokerSignIn, AnAttemptExpiresAfter180Seconds) {
  SignIn f;
  const std::string state = f.begin();
  // The attempt still holds one millisecond before kAttemptMs and is gone at exactly kAttemptMs.
  f.clock.advance(BrokerSignIn::kAttemptMs - 1);
  EXPECT_TRUE(f.signIn->hasPendingLogin());
  f.clock.advance(1);
  EXPECT_FALSE(f.signIn->hasPendingLogin());
  // Expiry hides the attempt but leaves its stored record until a completion tries it.
  EXPECT_TRUE(f.local->get(BrokerSignIn::kPendingKey).has_value());
  auto late = f.signIn->completeLoginFromUrl("quillon://deriv-callback?code=c&state=" + state);
  EXPECT_EQ(late.result().error().message, "This sign-in attempt expired - click \"Login with Deriv\" again.");
  EXPECT_FALSE(f.local->get(BrokerSignIn::kPendingKey).has_value());
  EXPECT_TRUE(f.http.requests.empty());
  EXPECT_EQ(f.ended, 1);
}

TEST(BrokerSignIn, AnAttemptSurvivesARestartOnlyAsAWholeRecord) {
  SignIn f;
  const std::string state = f.begin();
  // Drops the subscription before the old BrokerSignIn is destroyed.
  f.watching();
  // The new instance reads the pending record from the same store.
  f.signIn = f.make();  // the program started again
  EXPECT_TRUE(f.signIn->hasPendingLogin());
  EXPECT_TRUE(f.signIn->completeLoginFromUrl("quillon://deriv-callback?code=c&state=" + state).result().ok());

  // A record missing expiresAt, with an empty verifier, with a non-numeric expiresAt, not an
  // object, or not JSON is rejected as NoPendingLogin.
  for (const char* record :
       {R"({"code_verifier":"v","state":"s"})", R"({"code_verifier":"","state":"s","expiresAt":1})",
        R"({"code_verifier":"v","state":"s","expiresAt":"soon"})", "[]", "garbage"}) {
    ASSERT_TRUE(f.local->set(BrokerSignIn::kPendingKey, record).ok());
    f.signIn = f.make();
    auto done = f.signIn->completeLoginFromUrl("quillon://deriv-callback?code=c&state=s");
    EXPECT_EQ(done.result().error().code, "NoPendingLogin") << record;
  }
}

TEST(BrokerSignIn, CancelForgetsAndABrowserThatDoesNotOpenFails) {
  SignIn f;
  f.begin();
  f.signIn->cancelLogin();
  EXPECT_FALSE(f.signIn->hasPendingLogin());
  EXPECT_FALSE(f.local->get(BrokerSignIn::kPendingKey).has_value());
  EXPECT_EQ(f.ended, 1);
  // A cancel with no attempt does not signal an ending.
  f.signIn->cancelLogin();  // nothing left to end
  EXPECT_EQ(f.ended, 1);

  f.openFailure = "no desktop handler";
  auto begun = f.signIn->beginLogin();
  EXPECT_EQ(begun.result().error().message, "no desktop handler");
}

TEST(BrokerSignIn, TokenAnswersThatFailOrHoldNoAccessToken) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // A JSON error body gives its message, a non-JSON body gives the status, and a 200 without
  // access_token is a failure too.
  for (const Case& c : std::vector<Case>{{400, R"({"error":{"message":"Code already used"}})", "Code already used"},
                                         {400, "Bad Request", "Deriv API error (400)"},
                                         {200, R"({"token_type":"Bearer"})", "Deriv did not return an access token"},
                                         {200, "", "Deriv did not return an access token"}}) {
    SignIn f;
    f.http.answer = [c](const HttpRequest&) -> Result<HttpResponse> { return HttpResponse{c.status, c.body}; };
    const std::string state = f.begin();
    auto done = f.signIn->completeLoginFromUrl("quillon://deriv-callback?code=c&state=" + state);
    ASSERT_FALSE(done.result().ok());
    EXPECT_EQ(done.result().error().message, c.message);
    // The attempt is forgotten even when the exchange fails.
    EXPECT_FALSE(f.signIn->hasPendingLogin());  // the code is spent either way
  }
}

}  // namespace
}  // namespace quillon
