// QuillonService is the stand-in for the product's own server, on loopback: a
// libsoup server over a ServiceStore. Requests are routed by method and path under
// "/api"; every authorised route checks the bearer token and, where it needs one,
// the role. Bodies are limited in size and must be JSON objects; errors answer
// {"error": {"code", "message"}} with a fitting HTTP status. Reset codes go to an
// outbox (a file in the data folder, and `GET /_control/outbox?email=`) instead of
// e-mail. The control API under "/_control/" answers only on loopback.
//
// Served: accounts, sign-in and password reset, the account state, presence,
// telemetry, favourite symbol, meta answers, simulated settlement, the session log,
// broadcasts, the broker link, demo triggers, documents, the update check, public
// stats, support chat, reviews, Telegram signal subscriptions, the bot catalogue
// and Vedod Ezo signal records (bot_routes.cpp), and administration
// (admin_routes.cpp).
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sandbox/service/service_store.h"

namespace quillon {

class QuillonService {
 public:
  struct Reply {
    int status = 200;
    nlohmann::json body;
  };
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    nlohmann::json body;
    std::optional<ServiceUser> user;
    SoupServerMessage* message = nullptr;  // for form uploads
  };

  QuillonService(SoupServer* server, ServiceStore& store, std::string dataDir);
  QuillonService(const QuillonService&) = delete;
  QuillonService& operator=(const QuillonService&) = delete;

  int64_t now() const;

 private:
  struct Route {
    bool authorised;
    std::string role;  // empty: any role
    std::function<Reply(const Request&)> handle;
    bool multipart = false;  // the body is a form upload, not JSON
  };
  static void onApi(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer self);
  static void onControl(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer self);
  void addRoutes();
  void addBotRoutes();    // bot_routes.cpp
  void addAdminRoutes();  // admin_routes.cpp
  /** Records a Vedod Ezo signal (once per symbol, direction and trigger epoch); answers its id. */
  std::optional<int64_t> recordSignalEvent(const std::string& symbol, const std::string& direction,
                                           int64_t triggerEpoch, std::optional<double> entryPrice);
  std::optional<int64_t> signalEventId(const std::string& symbol, const std::string& direction, int64_t triggerEpoch);
  int64_t offerDemoTrigger(int64_t userId, const std::string& symbol, const std::string& direction);
  /** The users subscribed to a bot's Telegram signals: `user_id` and `email`. */
  nlohmann::json subscribersOf(const std::string& sku);
  void route(const std::string& method, const std::string& path, bool authorised, std::string role,
             std::function<Reply(const Request&)> handle);
  Reply accountState(const ServiceUser& user);
  Reply submitReview(const Request& request);
  bool serveUpload(SoupServerMessage* message, const std::string& path);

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
  std::string latestVersion_ = "0.3.0";
  std::string dashboardVideoUrl_ = "https://youtu.be/quillon-intro";
  int64_t clockOffsetMs_ = 0;
};

}  // namespace quillon
