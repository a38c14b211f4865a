// QuillonService is the stand-in for the product's own server, on loopback: a
// libsoup server over a ServiceStore. Requests are routed by method and path under
// "/api"; every authorised route checks the bearer token (sessions expire) and,
// where it needs one, the role. Bodies are limited in size before they are read,
// must be JSON objects of valid UTF-8, and every member is read with its type
// checked; errors answer {"error": {"code", "message"}} with a fitting HTTP status,
// and a handler that throws answers 500 instead of ending the process. Reset codes
// go to an outbox (a file in the data folder, and `GET /_control/outbox?email=`)
// instead of e-mail; they are burnt after a few wrong tries. The control API can make
// the next requests to a path fail (`fail`) before any route runs. Sign-ins are throttled
// per address and per peer, and their password hashing runs on a worker thread. The
// control API under "/_control/" answers only loopback callers that name a loopback
// host, and takes JSON.
//
// `handleApi` and `handleControl` serve one request without a socket (the fuzz
// target drives them); `serve` puts them on a SoupServer.
//
// Served: accounts, sign-in and password reset (account_routes.cpp), the account
// state, presence, telemetry, favourite symbol, meta answers, simulated settlement,
// the session log, broadcasts, the broker link, demo triggers, documents, the update
// check, public stats, support chat, reviews, Telegram signal subscriptions, the bot
// catalogue and Vedod Ezo signal records (bot_routes.cpp), administration
// (admin_routes.cpp) and the control API (control_routes.cpp). Outside "/api", the
// web site's Deriv sign-in redirect page "/deriv/callback" (deriv_callback.h). Main
// loop only.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/service/failure_switch.h"
#include "sandbox/service/hash_worker.h"
#include "sandbox/service/service_store.h"
#include "sandbox/service/sign_in_throttle.h"

namespace quillon {

/** The video service's thumbnail and watch pages for the Dashboard (dashboard_routes.cpp). */
void addVideoRoutes(SoupServer* server);

class QuillonService {
 public:
  struct Reply {
    Reply(int status = 200, nlohmann::json body = nullptr) : status(status), body(std::move(body)) {}
    int status;
    nlohmann::json body;
    std::string rawType;  // when set, `raw` is the answer (an image) instead of `body`
    std::string raw;
    int64_t retryAfterSeconds = 0;
  };
  struct Request {
    std::string method;
    std::string path;  // after "/api"
    std::map<std::string, std::string> query;
    std::string bytes;        // the body as received
    std::string contentType;  // the Content-Type header as sent (a form upload names its boundary)
    std::string authorization;
    std::string peer;  // the caller's address, for throttling
    // Filled by the router:
    nlohmann::json body;  // the JSON object of a JSON route
    std::optional<ServiceUser> user;
  };
  using Done = std::function<void(Reply)>;

  /** With a null server nothing is served on a socket; `handleApi` and `handleControl` still work. */
  QuillonService(SoupServer* server, ServiceStore& store, std::string dataDir, int hashThreads = 1);
  QuillonService(const QuillonService&) = delete;
  QuillonService& operator=(const QuillonService&) = delete;

  int64_t now() const;

  /**
   * Handles one API request; `done` is called exactly once, at once or on a later
   * main-loop turn (sign-in work waits for the hashing worker).
   */
  void handleApi(Request request, Done done);
  /** Handles one control action (`path` after "/_control/") of a caller already admitted. */
  Reply handleControl(const std::string& method, const std::string& action,
                      const std::map<std::string, std::string>& query, const std::string& bytes);
  /** The largest request body a path takes: form uploads more, JSON less, control calls little. */
  static size_t bodyLimit(std::string_view method, std::string_view path);

 private:
  struct Route {
    bool authorised;
    std::string role;  // empty: any role
    std::function<void(const Request&, Done)> handle;
    bool multipart = false;  // the body is a form upload, not JSON
  };
  static void onApi(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer self);
  static void onControl(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer self);
  void routeApi(Request request, const Done& done);
  void addRoutes();
  void addAccountRoutes();  // account_routes.cpp
  void addBotRoutes();      // bot_routes.cpp
  void addAdminRoutes();    // admin_routes.cpp
  void addSupportRoutes();  // support_routes.cpp
  /** The support control actions (support, support-delivery, contacts); none for other actions. */
  std::optional<Reply> supportControl(const std::string& method, const std::string& action,
                                      const std::map<std::string, std::string>& query, const std::string& bytes);
  /** Records a Vedod Ezo signal (once per symbol, direction and trigger epoch); answers its id. */
  std::optional<int64_t> recordSignalEvent(const std::string& symbol, const std::string& direction,
                                           int64_t triggerEpoch, std::optional<double> entryPrice);
  std::optional<int64_t> signalEventId(const std::string& symbol, const std::string& direction, int64_t triggerEpoch);
  int64_t offerDemoTrigger(int64_t userId, const std::string& symbol, const std::string& direction);
  /** The users subscribed to a bot's Telegram signals: `user_id` and `email`. */
  nlohmann::json subscribersOf(const std::string& sku);
  void route(const std::string& method, const std::string& path, bool authorised, std::string role,
             std::function<Reply(const Request&)> handle);
  /** A route whose answer may come on a later loop turn. */
  void routeLater(const std::string& method, const std::string& path, std::function<void(const Request&, Done)> handle);
  Reply accountState(const ServiceUser& user);
  Reply telemetryOf(const std::map<std::string, std::string>& query);  // control_routes.cpp
  Reply telegramOf(const std::map<std::string, std::string>& query);   // control_routes.cpp
  std::optional<Reply> dashboardControl(const std::string& method, const std::string& action,
                                        const std::map<std::string, std::string>& query,
                                        const std::string& bytes);     // dashboard_routes.cpp
  Reply botEventsOf(const std::map<std::string, std::string>& query);  // bot_event_control.cpp
  /** The bots manifest entries served now: the seven, unless the control API replaced them. */
  nlohmann::json servedBots() const;                                      // bot_routes.cpp
  std::optional<nlohmann::json> servedBot(const std::string& sku) const;  // bot_routes.cpp
  Reply submitReview(const Request& request);
  static bool newerVersion(const std::string& candidate, const std::string& current);
  Reply controlReview(const nlohmann::json& body);  // review_control.cpp
  std::optional<Reply> serveUpload(const std::string& path);
  /** Checks a password against a stored hash on the worker; a missing hash is checked against the decoy. */
  void checkPasswordLater(const std::string& password, std::string storedHash, std::function<void(bool)> done);
  void hashPasswordLater(const std::string& password, std::function<void(std::string)> done);

  SoupServer* server_;
  ServiceStore& store_;
  std::string dataDir_;
  std::map<std::string, Route> routes_;
  std::map<std::string, std::string> outbox_;  // e-mail → last reset code
  // Kept in memory (not across a restart of the stand-in):
  struct DemoTrigger {
    int64_t id;
    std::string symbol, direction;
  };
  std::map<int64_t, std::vector<DemoTrigger>> demoTriggers_;  // user → offered, not yet consumed
  int64_t nextTrigger_ = 1;
  std::map<int64_t, std::map<std::string, int>> acceptedDocuments_;  // user → key → accepted version
  std::map<std::string, int> documentVersions_{{"terms", 1}, {"privacy", 1}};
  std::map<int64_t, std::set<std::string>> telegramPending_, telegramSubscribed_;  // user → bot skus
  std::optional<nlohmann::json> servedBots_;                                       // none: the seven catalogue bots
  std::string latestVersion_ = "0.3.0";
  std::string dashboardVideoUrl_ = "https://youtu.be/quillon-intro";
  int64_t clockOffsetMs_ = 0;
  std::optional<double> configVersion_ = 1;  // what /meta/version answers; none: the member is left out
  bool supportDelivery_ = true;              // off: the user's new messages wait undelivered
  std::map<std::string, std::string> contacts_{{"telegram", "https://t.me/quillon_support"},
                                               {"email", "mailto:support@quillon.local"},
                                               {"whatsapp", "https://wa.me/10000000000"}};  // no entry: left out
  FailureSwitch failures_;
  SignInThrottle throttle_;
  HashWorker hashWorker_;
};

}  // namespace quillon
