/*
 * Tests HostTokenStore through ServiceClient, using a secure store kept in a map behind
 * LateHostServices. Every answer waits for nextTurn, so the tests can act between a call and its
 * answer. They check a token's round trip under the key quillon_jwt, that malformed answers read
 * as no token, and what a late read finds after a sign-in or after the client is destroyed.
 */
#include "core/app/host_token_store.h"

#include <gtest/gtest.h>

#include "core/app/fake_late_host_services.h"
#include "core/service/service_client.h"
#include "core/util/fake_http_transport.h"

namespace quillon {
namespace {

// The secure-store commands over a map, answered on a later turn.
struct SecureHost {
  VirtualScheduler clock;
  LateHostServices host{clock};
  std::map<std::string, std::string> store;

  SecureHost() {
    host.commands["secure_store_set"] = [this](const nlohmann::json& a) -> Result<nlohmann::json> {
      // The JSON key and value convert to text implicitly, so non-text arguments would throw.
      store[a["key"]] = a["value"];
      return nlohmann::json{{"backend", "file"}};
    };
    host.commands["secure_store_get"] = [this](const nlohmann::json& a) -> Result<nlohmann::json> {
      auto found = store.find(a["key"]);
      // A missing key answers a null value with backend "none", the shape the store reads as no
      // token.
      return nlohmann::json{{"value", found == store.end() ? nlohmann::json() : nlohmann::json(found->second)},
                            {"backend", found == store.end() ? "none" : "file"}};
    };
    host.commands["secure_store_delete"] = [this](const nlohmann::json& a) -> Result<nlohmann::json> {
      // Erasing an absent key is not an error.
      store.erase(a["key"].get<std::string>());
      return nlohmann::json();
    };
  }
};

TEST(HostTokenStore, TheServiceTokenLivesInMemoryAndTheSecureStore) {
  SecureHost h;
  HostBridge bridge(h.host);
  HostTokenStore tokens(bridge);
  FakeHttpTransport http;
  ServiceClient client(h.clock, http, "https://s/api", &tokens);
  // The write goes to the host store, so its task completes only after the next turn.
  auto written = client.setToken("jwt-1");
  h.host.nextTurn();
  ASSERT_TRUE(written.result().ok());
  EXPECT_EQ(h.store["quillon_jwt"], "jwt-1");

  // A second client over the same store loads what the first one wrote, as a restarted app would.
  ServiceClient restarted(h.clock, http, "https://s/api", &tokens);
  auto loading = restarted.loadToken();
  EXPECT_FALSE(loading.done());
  h.host.nextTurn();
  EXPECT_EQ(loading.result().value(), std::optional<std::string>("jwt-1"));
  EXPECT_EQ(restarted.token(), std::optional<std::string>("jwt-1"));

  // Clearing empties the client's in-memory token and deletes the stored one.
  auto cleared = restarted.clearToken();
  h.host.nextTurn();
  ASSERT_TRUE(cleared.result().ok());
  EXPECT_FALSE(restarted.token().has_value());
  EXPECT_EQ(h.store.count("quillon_jwt"), 0u);
}

TEST(HostTokenStore, AnAnswerOfTheWrongShapeReadsAsNoToken) {
  SecureHost h;
  HostBridge bridge(h.host);
  HostTokenStore tokens(bridge);
  // The three shapes tried are a non-text value, a bare string and null.
  for (nlohmann::json answer : {nlohmann::json{{"value", 7}}, nlohmann::json("text"), nlohmann::json()}) {
    h.host.commands["secure_store_get"] = [answer](const nlohmann::json&) -> Result<nlohmann::json> { return answer; };
    auto read = tokens.read("quillon_jwt");
    h.host.nextTurn();
    ASSERT_TRUE(read.result().ok()) << answer;
    EXPECT_FALSE(read.result().value().has_value()) << answer;
  }
}

TEST(HostTokenStore, ALateLoadFindsTheClientGoneOrSignedInMeanwhile) {
  SecureHost h;
  h.store["quillon_jwt"] = "old";
  HostBridge bridge(h.host);
  HostTokenStore tokens(bridge);
  FakeHttpTransport http;

  ServiceClient client(h.clock, http, "https://s/api", &tokens);
  auto loading = client.loadToken();
  // The read of "old" and the write of "new" are answered in the same turn. The client keeps
  // "new", and the load reports "new" instead of the stale value.
  auto signingIn = client.setToken("new");  // a sign-in before the host answered the read
  h.host.nextTurn();
  EXPECT_EQ(client.token(), std::optional<std::string>("new"));
  EXPECT_EQ(loading.result().value(), std::optional<std::string>("new"));
  EXPECT_EQ(h.store["quillon_jwt"], "new");

  // The client goes before the answer arrives, so the load must complete without writing into it.
  // It still reports what the store holds.
  auto gone = std::make_unique<ServiceClient>(h.clock, http, "https://s/api", &tokens);
  auto orphaned = gone->loadToken();
  gone.reset();
  h.host.nextTurn();  // under ASan: the answer finds no client to write into
  ASSERT_TRUE(orphaned.done());
  EXPECT_EQ(orphaned.result().value(), std::optional<std::string>("new"));
}

}  // namespace
}  // namespace quillon
