// The service stand-in's control API, through which tests act as staff, as the
// Telegram bot or as the clock. Callers are admitted by the router (loopback peer and
// host, JSON bodies); every member read here is type-checked, and a wrong one answers
// 400 with nothing changed.
#include "core/util/json_read.h"
#include "sandbox/common/request_guard.h"
#include "sandbox/service/quillon_service.h"
#include "sandbox/service/replies.h"

namespace quillon {

using namespace service_replies;

namespace {

QuillonService::Reply refused(int status, const std::string& message) { return {status, {{"error", message}}}; }

QuillonService::Reply wrongMember(const char* name) {
  return refused(400, std::string("member ") + name + " is missing or of the wrong type");
}

}  // namespace

QuillonService::Reply QuillonService::handleControl(const std::string& method, const std::string& action,
                                                    const std::map<std::string, std::string>& query,
                                                    const std::string& bytes) {
  if (action == "outbox") {
    auto email = query.find("email");
    auto found = email != query.end() ? outbox_.find(email->second) : outbox_.end();
    return ok({{"code", found == outbox_.end() ? nlohmann::json() : nlohmann::json(found->second)}});
  }
  if (action == "presence" || action == "devices") {
    // Per user when an e-mail is given: the devices' beats, or their account status facts.
    auto email = query.find("email");
    if (email == query.end()) return ok({{"count", store_.presenceCount()}});
    auto user = store_.userByEmail(email->second);
    if (!user) return refused(404, "no such user");
    return ok({{"devices", action == "presence" ? store_.presenceOf(user->id) : store_.devicesOf(user->id)}});
  }
  if (action == "telemetry") return telemetryOf(query);
  if (action == "telegram") return telegramOf(query);
  if (action == "bot-events") return botEventsOf(query);
  if (auto support = supportControl(method, action, query, bytes)) return *support;
  if (auto dashboard = dashboardControl(method, action, query, bytes)) return *dashboard;
  if (method != "POST") {
    return refused(405, "control actions other than outbox, presence, devices, telemetry and telegram are POSTs");
  }

  nlohmann::json body = nlohmann::json::object();
  if (!bytes.empty()) {
    auto parsed = standin::validUtf8(bytes) ? parseJson(bytes) : std::nullopt;
    if (!parsed || !parsed->is_object()) return refused(400, "the body must be a JSON object");
    body = std::move(*parsed);
  }
  if (action == "time") {
    auto advance = optionalIntArg(body, "advance_ms", 0);
    // Negative moves the clock back (to stamp past entries); up to ten years either way.
    if (!advance || advance.value() < -10LL * 365 * 24 * 3600 * 1000 || advance.value() > 10LL * 365 * 24 * 3600 * 1000)
      return wrongMember("advance_ms");
    clockOffsetMs_ += advance.value();
    return ok({{"now", now()}});
  }
  if (action == "broadcast") {
    auto title = optionalText(body, "title", "Notice");
    auto text = optionalText(body, "body", "");
    auto type = optionalText(body, "type", "update");
    if (!title) return wrongMember("title");
    if (!text) return wrongMember("body");
    if (!type || type->empty()) return wrongMember("type");
    return ok({{"id", store_.createBroadcast(*title, *text, *type)}});
  }
  if (action == "review") return controlReview(body);
  if (action == "demo-trigger") {
    auto email = optionalText(body, "email", "");
    auto symbol = optionalText(body, "symbol", "BOOM500");
    auto direction = optionalText(body, "direction", "up");
    if (!email) return wrongMember("email");
    if (!symbol) return wrongMember("symbol");
    if (!direction || !knownDirection(*direction)) return wrongMember("direction");
    auto user = store_.userByEmail(*email);
    if (!user) return refused(404, "no such user");
    return ok({{"id", offerDemoTrigger(user->id, *symbol, *direction)}});
  }
  if (action == "signal-event") {
    // Stands in for the service's own Vedod Ezo detector recording a signal.
    auto symbol = optionalText(body, "symbol", "BOOM500");
    auto direction = optionalText(body, "direction", "up");
    auto epoch = optionalIntArg(body, "trigger_epoch", 0);
    if (!symbol) return wrongMember("symbol");
    if (!direction || !knownDirection(*direction)) return wrongMember("direction");
    if (!epoch) return wrongMember("trigger_epoch");
    auto id = recordSignalEvent(*symbol, *direction, epoch.value(), std::nullopt);
    return {id ? 200 : 500, {{"id", id ? nlohmann::json(*id) : nlohmann::json()}}};
  }
  if (action == "catalogue") {
    // Replaces the served bots with the given entries, as they are (tests serve
    // incomplete or hostile ones too); `reset` brings back the seven.
    auto reset = optionalBoolArg(body, "reset", false);
    if (!reset) return wrongMember("reset");
    if (reset.value()) {
      servedBots_.reset();
    } else {
      const nlohmann::json* bots = arrayAt(body, "bots");
      if (bots == nullptr) return wrongMember("bots");
      servedBots_ = *bots;
    }
    return ok({{"bots", servedBots()}});
  }
  if (action == "telegram-confirm") {
    // Stands in for the Telegram bot: the user opened the deep link and joined.
    auto email = optionalText(body, "email", "");
    auto sku = optionalText(body, "bot_sku", "");
    if (!email) return wrongMember("email");
    if (!sku) return wrongMember("bot_sku");
    auto user = store_.userByEmail(*email);
    if (!user || !telegramPending_[user->id].count(*sku)) return refused(404, "no pending subscription");
    telegramPending_[user->id].erase(*sku);
    telegramSubscribed_[user->id].insert(*sku);
    return ok({{"ok", true}});
  }
  if (action == "staff-reply") {
    // Stands in for the support team answering in a conversation.
    auto conversation = optionalIntArg(body, "conversation_id", 0);
    auto text = optionalText(body, "body", "Hello from support");
    if (!conversation) return wrongMember("conversation_id");
    if (!text) return wrongMember("body");
    std::optional<int64_t> replyTo;
    if (const nlohmann::json* member = memberAt(body, "reply_to_message_id"); member && !member->is_null()) {
      replyTo = asInt(*member);
      if (!replyTo) return wrongMember("reply_to_message_id");
    }
    auto added = store_.addMessage(conversation.value(), "in", *text, replyTo, now());
    if (!added) return refused(404, "no such conversation");
    return ok(added.value());
  }
  if (action == "config-version") {
    // What /meta/version answers from now on; null leaves `config_version` out.
    const nlohmann::json* version = memberAt(body, "version");
    if (version == nullptr || (!version->is_null() && !asNumber(*version))) return wrongMember("version");
    configVersion_ = version->is_null() ? std::nullopt : asNumber(*version);
    return ok({{"version", *version}});
  }
  if (action == "suspend") {
    // Stands in for an administrator suspending (or restoring) an account.
    auto email = optionalText(body, "email", "");
    auto suspended = optionalBoolArg(body, "suspended", true);
    if (!email) return wrongMember("email");
    if (!suspended) return wrongMember("suspended");
    auto user = store_.userByEmail(*email);
    if (!user) return refused(404, "no such user");
    if (!store_.setSuspended(user->id, suspended.value())) return refused(500, "could not change the account");
    return ok({{"email", *email}, {"suspended", suspended.value()}});
  }
  if (action == "revoke-sessions") {
    auto email = optionalText(body, "email", "");
    if (!email) return wrongMember("email");
    auto user = store_.userByEmail(*email);
    if (!user) return refused(404, "no such user");
    if (!store_.endSessions(user->id)) return refused(500, "could not end the sessions");
    return ok({{"ok", true}});
  }
  if (action == "fail") {
    // The next `count` requests to `path` answer this error and change nothing.
    auto path = optionalText(body, "path", "");
    auto count = optionalIntArg(body, "count", 1);
    auto status = optionalIntArg(body, "status", 500);
    auto code = optionalText(body, "code", "internal");
    auto message = optionalText(body, "message", "Injected failure");
    if (!path || path->empty() || (*path)[0] != '/') return wrongMember("path");
    if (!count || count.value() < 0 || count.value() > 10'000) return wrongMember("count");
    if (!status || status.value() < 400 || status.value() > 599) return wrongMember("status");
    if (!code) return wrongMember("code");
    if (!message) return wrongMember("message");
    const std::string apiPath = path->rfind("/api/", 0) == 0 ? path->substr(4) : *path;
    failures_.arm(apiPath, static_cast<int>(count.value()), {static_cast<int>(status.value()), *code, *message});
    return ok({{"path", apiPath}, {"count", count.value()}});
  }
  if (action == "latest-version") {
    auto version = optionalText(body, "version", latestVersion_);
    if (!version || version->empty() || version->find_first_not_of("0123456789.") != std::string::npos) {
      return wrongMember("version");
    }
    latestVersion_ = *version;
    return ok({{"version", latestVersion_}});
  }
  return refused(404, "unknown control action");
}

// The telemetry events a user sent, oldest first, so tests can check what reached the service.
QuillonService::Reply QuillonService::telemetryOf(const std::map<std::string, std::string>& query) {
  auto email = query.find("email");
  if (email == query.end() || email->second.empty() || !standin::validUtf8(email->second)) {
    return refused(400, "the query must name an email");
  }
  auto user = store_.userByEmail(email->second);
  if (!user) return refused(404, "no such user");
  return ok({{"events", store_.rows("SELECT event, details FROM telemetry WHERE user_id = ?1 ORDER BY id",
                                    [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, user->id); })}});
}

// A user's Telegram signal subscriptions: the skus waiting for the bot's confirmation and those confirmed.
QuillonService::Reply QuillonService::telegramOf(const std::map<std::string, std::string>& query) {
  auto email = query.find("email");
  if (email == query.end() || email->second.empty() || !standin::validUtf8(email->second)) {
    return refused(400, "the query must name an email");
  }
  auto user = store_.userByEmail(email->second);
  if (!user) return refused(404, "no such user");
  const auto skus = [](const std::set<std::string>& set) { return nlohmann::json(set); };
  return ok({{"pending", skus(telegramPending_[user->id])}, {"subscribed", skus(telegramSubscribed_[user->id])}});
}

}  // namespace quillon
