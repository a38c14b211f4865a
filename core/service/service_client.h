// ServiceClient is the one client of the Quillon service: the JSON request helper
// and the multipart form upload helper, the service error, the sign-in token (in
// memory and in the secure store under `quillon_jwt`), and every operation with its
// method, path, body or query. Answers are handed back as parsed JSON (null for an
// empty or non-JSON body); what a screen reads of them is the screen's business.
//
// Every request is bounded by an overall time (not only the transport's inactivity
// limit): when it runs out the request is cancelled and the call fails as if nothing
// answered, so a server that trickles bytes cannot hold a call open.
//
// Owned by ClientCore; main loop only. Calls are independent and may overlap; each
// reads the token at the moment it starts. A call or token load still under way when
// the client is destroyed completes without touching it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/async/scheduler.h"
#include "core/service/token_store.h"
#include "core/util/http_transport.h"
#include "core/util/weak_ref.h"

namespace quillon {

struct FormField {
  std::string name;
  std::string value;
  std::optional<std::string> filename;     // a file part when set
  std::optional<std::string> contentType;  // of a file part
};

/** How the JSON helper sends: the method, an optional body, and whether to authorise. */
struct RequestOptions {
  std::string method = "GET";
  std::optional<nlohmann::json> body;
  bool authorised = true;
};

class ServiceClient {
 public:
  using Options = RequestOptions;

  static constexpr int64_t kRequestTimeoutMs = 60'000;

  /**
   * `baseUrl` is the service address followed by "/api". `tokens` keeps the token
   * between runs; may be null in tests. `timeoutMs` bounds each request as a whole.
   */
  ServiceClient(Scheduler& scheduler, HttpTransport& transport, std::string baseUrl, TokenStore* tokens,
                int64_t timeoutMs = kRequestTimeoutMs);
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  /** The JSON request helper. */
  Task<nlohmann::json> request(const std::string& path, Options options = Options());
  /** The form upload helper: always POST, multipart, only the Authorization header. */
  Task<nlohmann::json> upload(const std::string& path, const std::vector<FormField>& form);

  const std::optional<std::string>& token() const { return token_; }
  /** Keeps the token in memory only (at start, after reading it from the secure store). */
  void useToken(std::optional<std::string> token);
  /** Keeps the token in memory and in the secure store. */
  Task<Unit> setToken(const std::string& token);
  /** Forgets the token in memory and in the secure store. */
  Task<Unit> clearToken();
  /**
   * Reads the stored token into memory; none when nothing is stored or the store
   * fails. A token set, cleared or used while the read is under way stands: the
   * load then answers that one and leaves it in place.
   */
  Task<std::optional<std::string>> loadToken();

  std::string reviewImageUrl(const std::string& imageName) const { return baseUrl_ + "/uploads/reviews/" + imageName; }

  // Account and session.
  Task<nlohmann::json> registerAccount(const std::string& email, const std::string& firstName,
                                       const std::string& lastName, const std::string& password);
  Task<nlohmann::json> login(const std::string& email, const std::string& password);
  Task<nlohmann::json> forgotPassword(const std::string& email);
  Task<nlohmann::json> verifyResetCode(const std::string& email, const std::string& code);
  Task<nlohmann::json> resetPassword(const std::string& resetToken, const std::string& password);
  Task<nlohmann::json> accountStatus(const std::string& fingerprint, const std::string& platform,
                                     const std::string& label);
  Task<double> metaVersion();
  Task<nlohmann::json> presenceBeat(const std::string& fingerprint, const std::string& state,
                                    const std::optional<nlohmann::json>& deriv);
  Task<nlohmann::json> presenceBye(const std::string& fingerprint);
  Task<nlohmann::json> dashboardFavoriteSymbol(const std::string& symbol);
  Task<nlohmann::json> broadcastDismiss(const nlohmann::json& broadcastId);
  Task<nlohmann::json> telemetryLog(const std::string& event, const nlohmann::json& details);
  Task<nlohmann::json> health();

  // Broker link.
  /** `demoBalance` none: the login has no demo account (sent as null). */
  Task<nlohmann::json> derivSync(const std::string& loginid, double realBalance, const std::string& realCurrency,
                                 std::optional<double> demoBalance);
  Task<nlohmann::json> derivDisconnect();

  // Trading records and bots.
  Task<nlohmann::json> getSessionLog(int limit = 300);
  Task<nlohmann::json> sessionLog(const std::string& symbol, const nlohmann::json& trades, const nlohmann::json& result,
                                  const std::string& botSku, bool simulated, const nlohmann::json& signalEventId);
  Task<nlohmann::json> simSettle(const std::string& wallet, const nlohmann::json& results);
  Task<nlohmann::json> demoTriggerGet();
  Task<nlohmann::json> demoTriggerConsume(const nlohmann::json& triggerId);
  Task<nlohmann::json> botsManifest();
  Task<nlohmann::json> botsConfig(const std::string& sku);
  Task<nlohmann::json> botEvent(const std::string& text);
  Task<nlohmann::json> vedodEzoSignalLookup(const std::string& symbol, const std::string& direction,
                                            int64_t triggerEpoch);
  Task<nlohmann::json> vedodEzoTrackRecord(int page = 1, const std::string& sort = "desc", int perPage = 25);
  Task<nlohmann::json> telegramSignalSubscribe(const std::string& botSku);
  Task<nlohmann::json> telegramSignalSubscriptions();
  Task<nlohmann::json> telegramInvite();

  // Community and content.
  Task<nlohmann::json> statsPublic();
  Task<nlohmann::json> supportSend(const nlohmann::json& conversationId, const std::string& body,
                                   const std::optional<nlohmann::json>& replyToMessageId);
  Task<nlohmann::json> supportPoll();
  Task<nlohmann::json> supportMarkRead(const nlohmann::json& conversationId);
  Task<nlohmann::json> supportConversations();
  Task<nlohmann::json> supportConversationCreate(const std::string& title);
  Task<nlohmann::json> supportConversationRename(const nlohmann::json& id, const std::string& title);
  Task<nlohmann::json> metaContacts();
  Task<nlohmann::json> metaDetectCountry();
  Task<nlohmann::json> documentsGet(const std::string& key);
  Task<nlohmann::json> documentsAccept(const nlohmann::json& version);
  Task<nlohmann::json> updatesCheck(const std::string& currentVersion, const std::string& platform);
  Task<nlohmann::json> reviews();
  Task<nlohmann::json> reviewMine();
  /** `image` is the file's bytes with its name and type; without one only `rating` and `body` are sent. */
  Task<nlohmann::json> reviewSubmit(double rating, const std::string& body, const std::optional<FormField>& image);

  // Administration (answers are opaque to the client).
  Task<nlohmann::json> admin(const std::string& method, const std::string& path,
                             std::optional<nlohmann::json> body = std::nullopt);
  Task<nlohmann::json> adminUsers(const std::optional<std::string>& search, int page = 1);
  Task<nlohmann::json> adminUserDelete(const nlohmann::json& userId);

 private:
  Task<nlohmann::json> post(const std::string& path, nlohmann::json body, bool authorised = true);
  Task<nlohmann::json> send(HttpRequest request, bool keepData);
  static Task<nlohmann::json> sendAndRead(Scheduler* scheduler, HttpTransport* transport, HttpRequest request,
                                          int64_t timeoutMs, bool keepData);
  static Task<std::optional<std::string>> loadTokenTask(WeakRef<ServiceClient> self, TokenStore* tokens,
                                                        uint64_t generation);

  Scheduler& scheduler_;
  HttpTransport& transport_;
  std::string baseUrl_;
  TokenStore* tokens_;
  int64_t timeoutMs_;
  std::optional<std::string> token_;
  uint64_t tokenGeneration_ = 0;  // moves on whenever the token is set, cleared or used
  WeakFactory<ServiceClient> weak_{this};
};

}  // namespace quillon
