// The service stand-in's administration routes. Every one needs an administrator's
// token (checked by the router before the handler runs); answers are for the
// administration console, which reads them as they come.
#include <cmath>
#include <fstream>

#include "sandbox/service/bot_catalogue.h"
#include "sandbox/service/quillon_service.h"
#include "sandbox/service/replies.h"

namespace quillon {

using namespace service_replies;

namespace {

// Reads a positive whole number from the query string. An absent parameter, or a value that
// positiveWhole rejects, gives nullopt.
std::optional<int64_t> queryId(const QuillonService::Request& r, const char* name) {
  return r.query.count(name) ? positiveWhole(r.query.at(name)) : std::nullopt;
}

}  // namespace

void QuillonService::addAdminRoutes() {
  // Reviews and users.
  route("GET", "/admin/reviews", true, "admin", [this](const Request& r) {
    // Without a status parameter, the store is asked with an empty string. What comes back in that
    // case is decided by reviewsWithStatus.
    return ok({{"reviews", store_.reviewsWithStatus(r.query.count("status") ? r.query.at("status") : "")}});
  });
  // One loop registers two routes, approve and reject. Each lambda captures its own status word,
  // "approved" or "rejected", and answers 404 when setReviewStatus reports that no review was
  // changed.
  for (const char* decision : {"approve", "reject"}) {
    const std::string status = decision == std::string("approve") ? "approved" : "rejected";
    route("POST", std::string("/admin/reviews/") + decision, true, "admin", [this, status](const Request& r) -> Reply {
      auto id = idMember(r.body, "review_id");
      if (!id) return missing("review_id");
      if (!store_.setReviewStatus(*id, status)) return fail(404, "not_found", "No such review");
      return ok();
    });
  }
  route("POST", "/admin/reviews/reply", true, "admin", [this](const Request& r) -> Reply {
    auto id = idMember(r.body, "review_id");
    if (!id) return missing("review_id");
    // The reply text goes through text() with a limit of 2000. A missing or rejected value answers
    // missing("reply").
    auto reply = text(r.body, "reply", 2000);
    if (!reply) return missing("reply");
    // The reply is credited to the acting administrator's first and last name, joined by a space.
    const std::string by = r.user->firstName + " " + r.user->lastName;
    if (!store_.replyToReview(*id, *reply, by)) return fail(404, "not_found", "No such review");
    return ok();
  });
  route("GET", "/admin/users", true, "admin", [this](const Request& r) {
    nlohmann::json users = nlohmann::json::array();
    // page defaults to 1 and is clamped to at least 1. atoi gives 0 for non-numeric text, so "0",
    // "-3" and "abc" all ask for page 1. Each page holds 50 users, and the reply echoes the page
    // actually used.
    int page = r.query.count("page") ? std::max(1, std::atoi(r.query.at("page").c_str())) : 1;
    for (const auto& user : store_.listUsers(r.query.count("search") ? r.query.at("search") : "", page, 50)) {
      nlohmann::json entry = user.toJson();
      entry["suspended"] = user.suspended;
      users.push_back(entry);
    }
    return ok({{"users", users}, {"page", page}});
  });
  route("POST", "/admin/users/suspend", true, "admin", [this](const Request& r) -> Reply {
    auto id = idMember(r.body, "user_id");
    if (!id) return missing("user_id");
    // A result that optionalBoolArg cannot produce answers missing("suspended"). The check that
    // follows gives 404 for an unknown user before any write is made, and the status of the write
    // is ignored.
    auto suspended = optionalBoolArg(r.body, "suspended", true);
    if (!suspended) return missing("suspended");
    if (!store_.userById(*id)) return fail(404, "not_found", "No such user");
    (void)store_.setSuspended(*id, suspended.value());
    return ok();
  });
  route("POST", "/admin/users/role", true, "admin", [this](const Request& r) -> Reply {
    auto id = idMember(r.body, "user_id");
    if (!id) return missing("user_id");
    auto role = text(r.body, "role", 10);
    // Only user, admin and demo are accepted. Any other text, or text over 10 characters, answers
    // missing("role").
    if (!role || (*role != "user" && *role != "admin" && *role != "demo")) return missing("role");
    if (!store_.userById(*id)) return fail(404, "not_found", "No such user");
    (void)store_.setRole(*id, *role);
    return ok();
  });
  route("POST", "/admin/users/delete", true, "admin", [this](const Request& r) -> Reply {
    auto id = idMember(r.body, "user_id");
    if (!id) return missing("user_id");
    // Deletion needs the exact confirm value DELETE. Any other value, or none, answers 400 before
    // the store is touched.
    if (textAt(r.body, "confirm") != "DELETE") return fail(400, "not_confirmed", "Send confirm DELETE");
    (void)store_.deleteUser(*id);
    return ok();
  });

  // Builds a detail view from toJson plus the suspended flag, the favourite symbol, the linked
  // account (JSON null when there is none), the simulated account and the number of session_log
  // rows for the user.
  route("GET", "/admin/users/detail", true, "admin", [this](const Request& r) -> Reply {
    auto id = queryId(r, "user_id");
    if (!id) return missing("user_id");
    auto user = store_.userById(*id);
    if (!user) return fail(404, "not_found", "No such user");
    nlohmann::json detail = user->toJson();
    detail["suspended"] = user->suspended;
    detail["favorite_symbol"] = user->favoriteSymbol;
    auto link = store_.derivLink(*id);
    detail["deriv_link"] = link ? *link : nlohmann::json();
    detail["sim_account"] = nullptr;
    // sim_account stays null for non-demo roles. It also stays null when simAccount yields nothing
    // for a demo user.
    if (user->role == "demo") {
      auto account = store_.simAccount(*id);
      if (account) detail["sim_account"] = account.value();
    }
    detail["sessions_logged"] = store_.count("SELECT COUNT(*) FROM session_log WHERE user_id = ?1",
                                             [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, *id); });
    return ok({{"user", detail}});
  });
  route("POST", "/admin/users/impersonate", true, "admin", [this](const Request& r) -> Reply {
    auto id = idMember(r.body, "user_id");
    if (!id) return missing("user_id");
    auto user = store_.userById(*id);
    if (!user) return fail(404, "not_found", "No such user");
    // An administrator's rights are never handed on through another administrator's session.
    if (user->role == "admin") return fail(403, "forbidden", "Administrators can't be impersonated");
    // An impersonation session is short and does not slide.
    auto token = store_.createSession(*id, now(), kImpersonationLifetimeMs, /*sliding=*/false);
    // The token is a session for the target user, so whoever holds it acts as that user until
    // kImpersonationLifetimeMs has passed.
    if (!token) return fail(500, "internal", "Try again");
    (void)store_.recordTelemetry(r.user->id, "admin_impersonate",
                                 dumpJson(nlohmann::json{{"admin", r.user->id}, {"user", *id}}));
    // The impersonation is recorded under the administrator's id, with both ids in the payload. A
    // failure to record it does not block the reply.
    return ok({{"token", token.value()}, {"user", user->toJson()}});
  });

  // Figures.
  route("GET", "/admin/stats", true, "admin", [this](const Request&) {
    // Each figure is a separate COUNT query, so the figures do not come from one snapshot.
    // active_users comes from presenceCount rather than from the users table.
    return ok({{"total_users", store_.count("SELECT COUNT(*) FROM users")},
               {"demo_users", store_.count("SELECT COUNT(*) FROM users WHERE role = 'demo'")},
               {"admin_users", store_.count("SELECT COUNT(*) FROM users WHERE role = 'admin'")},
               {"suspended_users", store_.count("SELECT COUNT(*) FROM users WHERE suspended = 1")},
               {"active_users", store_.presenceCount()},
               {"pending_reviews", store_.count("SELECT COUNT(*) FROM reviews WHERE status = 'pending'")},
               {"signal_events", store_.count("SELECT COUNT(*) FROM signal_events")},
               {"bot_events", store_.count("SELECT COUNT(*) FROM bot_events")}});
  });
  route("GET", "/admin/analytics/live", true, "admin", [this](const Request&) {
    // Both active and idle start at 0, so they appear even when no presence row has that state.
    // Any other state that is found is added under its own name.
    nlohmann::json states = {{"active", 0}, {"idle", 0}};
    for (const auto& row : store_.rows("SELECT state, COUNT(*) AS n FROM presence GROUP BY state")) {
      if (auto state = textAt(row, "state")) states[*state] = row["n"];
    }
    return ok({{"online", store_.presenceCount()}, {"states", states}});
  });
  route("GET", "/admin/analytics/daily", true, "admin", [this](const Request&) {
    // Groups session_log by UTC calendar day; time is in milliseconds, hence the division by 1000.
    // It returns the 30 most recent days that have sessions, newest first, so days with no
    // sessions are absent rather than zero.
    return ok({{"days", store_.rows("SELECT date(time / 1000, 'unixepoch') AS day, COUNT(*) AS sessions,"
                                    " COUNT(DISTINCT user_id) AS users FROM session_log GROUP BY day"
                                    " ORDER BY day DESC LIMIT 30")}});
  });
  route("GET", "/admin/analytics/countries", true, "admin", [this](const Request&) {
    // Country detection answers one fixed country here, so every user counts for it.
    return ok(
        {{"countries",
          {{{"code", "GB"}, {"name", "United Kingdom"}, {"users", store_.count("SELECT COUNT(*) FROM users")}}}}});
  });
  // Uses the same pending-review count as the pending_reviews figure in /admin/stats.
  route("GET", "/admin/reviews/pending_count", true, "admin", [this](const Request&) {
    return ok({{"count", store_.count("SELECT COUNT(*) FROM reviews WHERE status = 'pending'")}});
  });

  // Settings and operations.
  route("GET", "/admin/settings", true, "admin", [this](const Request&) {
    // Both values are kept in dashboardVideoUrl_ and latestVersion_ on the service. The update
    // route below changes only those members.
    return ok({{"dashboard_video_url", dashboardVideoUrl_}, {"latest_version", latestVersion_}});
  });
  route("POST", "/admin/settings/update", true, "admin", [this](const Request& r) -> Reply {
    // Each field is optional, and an absent one keeps its value. A field that is present but fails
    // its check rejects the request, but a video URL accepted before a failing version check has
    // already been assigned.
    if (r.body.contains("dashboard_video_url")) {
      auto url = text(r.body, "dashboard_video_url", 500);
      if (!url || url->rfind("https://", 0) != 0) return missing("dashboard_video_url");
      dashboardVideoUrl_ = *url;
    }
    if (r.body.contains("latest_version")) {
      auto version = text(r.body, "latest_version", 20);
      // The version may contain only digits and dots, up to 20 characters, so "1.4.2" passes and
      // "v1.4" fails.
      if (!version || version->find_first_not_of("0123456789.") != std::string::npos) return missing("latest_version");
      latestVersion_ = *version;
    }
    return ok({{"dashboard_video_url", dashboardVideoUrl_}, {"latest_version", latestVersion_}});
  });
  route("POST", "/admin/releases/cache_clear", true, "admin", [](const Request&) { return ok({{"cleared", true}}); });
  route("POST", "/admin/test_email", true, "admin", [this](const Request& r) -> Reply {
    // The address defaults to the acting administrator's own e-mail.
    auto address = optionalText(r.body, "email", r.user->email);
    if (!address) return missing("email");
    const std::string to = *address;
    // An empty address, one over 200 characters, or one containing a space, CR or LF is rejected.
    // Rejecting line breaks keeps each appended outbox line to a single entry.
    if (to.empty() || to.size() > 200 || to.find_first_of(" \n\r") != std::string::npos) return missing("email");
    // Appends the address followed by " test" as one line of outbox.log under dataDir_. The reply
    // does not depend on whether the file could be written.
    std::ofstream(dataDir_ + "/outbox.log", std::ios::app) << to << " test\n";
    return ok({{"sent", true}, {"email", to}});
  });
  route("POST", "/admin/telegram/register_webhook", true, "admin", [](const Request&) {
    return ok({{"registered", true}, {"url", "https://quillon.local/api/telegram/webhook"}});
  });
  route("POST", "/admin/demo/trigger", true, "admin", [this](const Request& r) -> Reply {
    auto id = idMember(r.body, "user_id");
    if (!id) return missing("user_id");
    auto symbol = text(r.body, "symbol", 20);
    if (!symbol) return missing("symbol");
    auto direction = textAt(r.body, "direction");
    // The direction must exist and pass knownDirection. Otherwise the reply is
    // missing("direction").
    if (!direction || !knownDirection(*direction)) return missing("direction");
    auto user = store_.userById(*id);
    if (!user) return fail(404, "not_found", "No such user");
    // The user must exist, and the reply carries the id returned by offerDemoTrigger with the
    // symbol and direction that were sent.
    const int64_t trigger = offerDemoTrigger(*id, *symbol, *direction);
    return ok({{"trigger", {{"id", trigger}, {"symbol", *symbol}, {"direction", *direction}}}});
  });

  // Bots, signals and Telegram.
  route("GET", "/admin/bots/subscribers", true, "admin", [this](const Request&) {
    nlohmann::json bots = nlohmann::json::array();
    // For each catalogue bot, counts the users in telegramSubscribed_ whose sku set contains that
    // bot's sku. The work grows with the number of bots times the number of subscribers.
    for (const auto& bot : catalogueBots()) {
      int subscribers = 0;
      for (const auto& [user, skus] : telegramSubscribed_) subscribers += skus.count(bot.sku) ? 1 : 0;
      bots.push_back({{"sku", bot.sku}, {"name", bot.name}, {"subscribers", subscribers}});
    }
    return ok({{"bots", bots}});
  });
  route("GET", "/admin/bots/subscribers/users", true, "admin", [this](const Request& r) -> Reply {
    const std::string sku = r.query.count("sku") ? r.query.at("sku") : "";
    // An sku that catalogueBot does not find, including an absent parameter, answers 404.
    if (catalogueBot(sku) == nullptr) return fail(404, "not_found", "No such bot");
    return ok({{"sku", sku}, {"users", subscribersOf(sku)}});
  });
  route("GET", "/admin/vedodezo/telegram/members", true, "admin", [this](const Request&) {
    return ok({{"members", subscribersOf("bot-vedod-ezo")}});
  });
  route("POST", "/admin/vedodezo/telegram/resend", true, "admin", [this](const Request& r) -> Reply {
    auto id = idMember(r.body, "signal_event_id");
    if (!id) return missing("signal_event_id");
    // Only checks that the signal id exists, then reports how many users are subscribed to
    // bot-vedod-ezo.
    nlohmann::json found = store_.rows("SELECT id FROM signal_events WHERE id = ?1",
                                       [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, *id); });
    if (found.empty()) return fail(404, "not_found", "No such signal");
    return ok({{"resent", true}, {"members", subscribersOf("bot-vedod-ezo").size()}});
  });
  route("GET", "/admin/vedodezo/telegram/activity", true, "admin", [this](const Request&) {
    // Returns the latest 50 bot events with the user's e-mail. Events whose user row is gone drop
    // out of the inner join.
    return ok({{"activity", store_.rows("SELECT b.id, u.email, b.text, b.at FROM bot_events b"
                                        " JOIN users u ON u.id = b.user_id ORDER BY b.id DESC LIMIT 50")}});
  });
  route("GET", "/admin/vedodezo/signals", true, "admin", [this](const Request&) {
    return ok({{"signals", store_.rows("SELECT id, symbol, direction, trigger_epoch, entry_price, resolution,"
                                       " points_result, created_at FROM signal_events ORDER BY id DESC LIMIT 200")}});
  });
  route("POST", "/admin/vedodezo/signals/entry", true, "admin", [this](const Request& r) -> Reply {
    auto symbol = text(r.body, "symbol", 20);
    if (!symbol) return missing("symbol");
    auto direction = textAt(r.body, "direction");
    if (!direction || !knownDirection(*direction)) return missing("direction");
    auto epoch = idMember(r.body, "trigger_epoch");
    // trigger_epoch must be a whole number of at least 1.
    if (!epoch || *epoch < 1) return missing("trigger_epoch");
    std::optional<double> entry;
    // entry_price is optional. When it is present it must be a number above zero, and !(x > 0)
    // also rejects NaN.
    if (memberAt(r.body, "entry_price") != nullptr) {
      entry = numberAt(r.body, "entry_price");
      if (!entry || !(*entry > 0)) return missing("entry_price");
    }
    auto id = recordSignalEvent(*symbol, *direction, *epoch, entry);
    if (!id) return fail(500, "internal", "Try again");
    return ok({{"signal_event_id", *id}});
  });
  route("POST", "/admin/vedodezo/signals/resolve", true, "admin", [this](const Request& r) -> Reply {
    auto id = idMember(r.body, "id");
    if (!id) return missing("id");
    auto resolution = text(r.body, "resolution", 40);
    if (!resolution) return missing("resolution");
    auto result = numberAt(r.body, "points_result");
    if (!result) return missing("points_result");
    const double points = *result;
    auto updated =
        store_.exec("UPDATE signal_events SET resolution = ?1, points_result = ?2 WHERE id = ?3", [&](sqlite3_stmt* s) {
          ServiceStore::bind(s, 1, *resolution);
          sqlite3_bind_double(s, 2, points);
          sqlite3_bind_int64(s, 3, *id);
        });
    if (!updated) return fail(500, "internal", "Try again");
    // changes() reports the rows affected by the most recent statement, so it must come straight
    // after the exec. Zero affected rows means no signal has that id.
    if (store_.changes() == 0) return fail(404, "not_found", "No such signal");
    return ok();
  });

  // Simulated accounts.
  route("GET", "/admin/sim_accounts", true, "admin", [this](const Request&) {
    return ok({{"accounts", store_.rows("SELECT s.user_id, u.email, s.real_balance, s.demo_balance, s.currency"
                                        " FROM sim_accounts s JOIN users u ON u.id = s.user_id ORDER BY s.user_id")}});
  });
  route("GET", "/admin/sim_accounts/detail", true, "admin", [this](const Request& r) -> Reply {
    auto id = queryId(r, "user_id");
    if (!id) return missing("user_id");
    auto user = store_.userById(*id);
    // Only demo users have simulated accounts here. An unknown id and a non-demo user get the same
    // 404.
    if (!user || user->role != "demo") return fail(404, "not_found", "No simulated account for that user");
    auto account = store_.simAccount(*id);
    if (!account) return fail(500, "internal", "Try again");
    return ok({{"user", user->toJson()}, {"sim_account", account.value()}});
  });
  route("POST", "/admin/sim_accounts/update", true, "admin", [this](const Request& r) -> Reply {
    auto id = idMember(r.body, "user_id");
    if (!id) return missing("user_id");
    auto user = store_.userById(*id);
    if (!user || user->role != "demo") return fail(404, "not_found", "No simulated account for that user");
    std::optional<double> real, demo;
    // Each balance is optional. A balance that is present must be a non-negative number, and any
    // invalid one rejects the request before anything is written.
    for (const auto& [name, slot] : {std::pair<const char*, std::optional<double>*>{"real_balance", &real},
                                     std::pair<const char*, std::optional<double>*>{"demo_balance", &demo}}) {
      if (memberAt(r.body, name) == nullptr) continue;
      auto amount = numberAt(r.body, name);
      if (!amount || *amount < 0) return missing(name);
      *slot = *amount;
    }
    // simAccount is read before the update, and if it yields nothing the route answers 500 without
    // writing.
    if (!store_.simAccount(*id)) return fail(500, "internal", "Try again");
    auto written = store_.exec(
        "UPDATE sim_accounts SET real_balance = COALESCE(?1, real_balance), demo_balance = COALESCE(?2, demo_balance)"
        " WHERE user_id = ?3",
        [&](sqlite3_stmt* s) {
          // In SQLite an unbound parameter is NULL, so COALESCE keeps the current value of any
          // balance that was not sent. If neither balance is sent, the update leaves both
          // unchanged.
          if (real) sqlite3_bind_double(s, 1, *real);
          if (demo) sqlite3_bind_double(s, 2, *demo);
          sqlite3_bind_int64(s, 3, *id);
        });
    if (!written) return fail(500, "internal", "Try again");
    // The account is read again, so the reply shows the values as stored after the update.
    auto account = store_.simAccount(*id);
    if (!account) return fail(500, "internal", "Try again");
    return ok({{"sim_account", account.value()}});
  });

  // Broadcasts.
  route("GET", "/admin/broadcasts", true, "admin", [this](const Request&) {
    // Returns every broadcast, active or not, newest first.
    return ok({{"broadcasts", store_.rows("SELECT id, title, body, type, active FROM broadcasts ORDER BY id DESC")}});
  });
  route("POST", "/admin/broadcasts/create", true, "admin", [this](const Request& r) -> Reply {
    auto title = text(r.body, "title", 200);
    if (!title) return missing("title");
    auto body = text(r.body, "body", 4000);
    if (!body) return missing("body");
    // type defaults to "update" and must be 1 to 40 characters.
    auto type = optionalText(r.body, "type", "update");
    if (!type || type->empty() || type->size() > 40) return missing("type");
    return ok({{"id", store_.createBroadcast(*title, *body, *type)}});
  });
  route("POST", "/admin/broadcasts/update", true, "admin", [this](const Request& r) -> Reply {
    auto id = idMember(r.body, "id");
    if (!id) return missing("id");
    auto title = text(r.body, "title", 200);
    if (!title) return missing("title");
    auto body = text(r.body, "body", 4000);
    if (!body) return missing("body");
    // Here type defaults to an empty string. NULLIF turns it into NULL, so COALESCE keeps the
    // existing type. ?4 is bound last, but SQLite matches parameters by number, not by order of
    // binding.
    auto type = optionalText(r.body, "type", "");
    if (!type || type->size() > 40) return missing("type");
    auto written =
        store_.exec("UPDATE broadcasts SET title = ?1, body = ?2, type = COALESCE(NULLIF(?4, ''), type) WHERE id = ?3",
                    [&](sqlite3_stmt* s) {
                      ServiceStore::bind(s, 1, *title);
                      ServiceStore::bind(s, 2, *body);
                      sqlite3_bind_int64(s, 3, *id);
                      ServiceStore::bind(s, 4, *type);
                    });
    if (!written) return fail(500, "internal", "Try again");
    if (store_.changes() == 0) return fail(404, "not_found", "No such broadcast");
    return ok();
  });
  route("POST", "/admin/broadcasts/toggle", true, "admin", [this](const Request& r) -> Reply {
    auto id = idMember(r.body, "id");
    if (!id) return missing("id");
    // active must be a boolean, and it is stored as 1 or 0.
    auto active = boolAt(r.body, "active");
    if (!active) return missing("active");
    auto written = store_.exec("UPDATE broadcasts SET active = ?1 WHERE id = ?2", [&](sqlite3_stmt* s) {
      sqlite3_bind_int(s, 1, *active ? 1 : 0);
      sqlite3_bind_int64(s, 2, *id);
    });
    if (!written) return fail(500, "internal", "Try again");
    if (store_.changes() == 0) return fail(404, "not_found", "No such broadcast");
    return ok();
  });
}

// Returns {user_id, email} for each user in telegramSubscribed_ whose sku set holds sku. Ids with
// no user row are skipped, so this list can be shorter than the count shown by
// /admin/bots/subscribers.
nlohmann::json QuillonService::subscribersOf(const std::string& sku) {
  nlohmann::json users = nlohmann::json::array();
  for (const auto& [userId, skus] : telegramSubscribed_) {
    if (!skus.count(sku)) continue;
    if (auto user = store_.userById(userId)) users.push_back({{"user_id", userId}, {"email", user->email}});
  }
  return users;
}

}  // namespace quillon
