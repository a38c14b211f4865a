#include "sandbox/service/quillon_service.h"

#include <algorithm>
#include <fstream>

#include "core/util/crypto.h"
#include "sandbox/common/standin.h"
#include "sandbox/service/bot_catalogue.h"
#include "sandbox/service/replies.h"

namespace quillon {
namespace {

using namespace service_replies;
constexpr int64_t kResetCodeLifetimeMs = 10 * 60'000;

constexpr size_t kMaxJsonBody = 64 * 1024;
constexpr size_t kMaxUploadBody = 6 * 1024 * 1024;
constexpr size_t kMaxImage = 5 * 1024 * 1024;

// The image type by its first bytes, never by the name or declared type.
std::optional<std::string> imageExtension(const std::string& bytes) {
  if (bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return "png";
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xff\xd8\xff") == 0) return "jpg";
  if (bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0) return "webp";
  return std::nullopt;
}
bool plausibleEmail(const std::string& email) {
  size_t at = email.find('@');
  return at != std::string::npos && at > 0 && email.find('.', at) != std::string::npos &&
         email.find(' ') == std::string::npos;
}

}  // namespace

QuillonService::QuillonService(SoupServer* server, ServiceStore& store, std::string dataDir)
    : server_(server), store_(store), dataDir_(std::move(dataDir)) {
  addRoutes();
  soup_server_add_handler(server_, "/api", &QuillonService::onApi, this, nullptr);
  soup_server_add_handler(server_, "/_control", &QuillonService::onControl, this, nullptr);
}

int64_t QuillonService::offerDemoTrigger(int64_t userId, const std::string& symbol, const std::string& direction) {
  const int64_t id = nextTrigger_++;
  demoTriggers_[userId].push_back({id, symbol, direction});
  return id;
}

int64_t QuillonService::now() const { return g_get_real_time() / 1000 + clockOffsetMs_; }

void QuillonService::route(const std::string& method, const std::string& path, bool authorised, std::string role,
                           std::function<Reply(const Request&)> handle) {
  routes_[method + " " + path] = Route{authorised, std::move(role), std::move(handle)};
}

QuillonService::Reply QuillonService::accountState(const ServiceUser& user) {
  nlohmann::json state = {{"status", user.suspended ? "suspended" : "active"},
                          {"broadcasts", store_.openBroadcasts(user.id)},
                          {"favorite_symbol", user.favoriteSymbol},
                          {"user", user.toJson()},
                          {"sim_account", nullptr}};
  if (user.role == "demo") {
    auto account = store_.simAccount(user.id);
    if (!account) return fail(500, "internal", "Try again");
    state["sim_account"] = account.value();
  }
  return ok(state);
}

void QuillonService::addRoutes() {
  route("POST", "/auth/register", false, "", [this](const Request& r) -> Reply {
    auto email = text(r.body, "email", 254);
    if (!email || !plausibleEmail(*email)) return missing("email");
    auto first = text(r.body, "first_name", 100);
    if (!first) return missing("first_name");
    auto last = text(r.body, "last_name", 100);
    if (!last) return missing("last_name");
    auto password = text(r.body, "password", 200);
    if (!password || password->size() < 8)
      return fail(400, "weak_password", "The password needs at least 8 characters");
    auto user = store_.createUser(*email, *first, *last, *password, "user");
    if (!user) return fail(user.error().code == "email_taken" ? 409 : 500, user.error().code, user.error().message);
    auto token = store_.createSession(user.value().id);
    if (!token) return fail(500, "internal", "Could not sign in");
    return ok({{"token", token.value()}, {"user", user.value().toJson()}});
  });
  route("POST", "/auth/login", false, "", [this](const Request& r) -> Reply {
    auto email = text(r.body, "email", 254);
    if (!email) return missing("email");
    auto password = text(r.body, "password", 200);
    if (!password) return missing("password");
    auto user = store_.checkPassword(*email, *password);
    if (!user) return fail(401, "invalid_credentials", "Wrong e-mail or password");
    if (user->suspended) return fail(403, "suspended", "This account is suspended");
    auto token = store_.createSession(user->id);
    if (!token) return fail(500, "internal", "Could not sign in");
    return ok({{"token", token.value()}, {"user", user->toJson()}});
  });
  route("POST", "/auth/forgot_password", false, "", [this](const Request& r) -> Reply {
    auto email = text(r.body, "email", 254);
    if (!email) return missing("email");
    // The same answer whether or not the address is known, so nobody can probe for accounts.
    if (store_.userByEmail(*email)) {
      auto random = secureRandomBytes(4).value();
      uint32_t n = 0;
      for (unsigned char c : random) n = (n << 8) | c;
      char code[7];
      std::snprintf(code, sizeof code, "%06u", n % 1'000'000);
      if (!store_.storeResetCode(*email, code, now() + kResetCodeLifetimeMs)) return fail(500, "internal", "Try again");
      outbox_[*email] = code;
      std::ofstream(dataDir_ + "/outbox.log", std::ios::app) << *email << " " << code << "\n";
    }
    return ok();
  });
  route("POST", "/auth/verify_reset_code", false, "", [this](const Request& r) -> Reply {
    auto email = text(r.body, "email", 254);
    if (!email) return missing("email");
    auto code = text(r.body, "code", 12);
    if (!code) return missing("code");
    auto token = store_.redeemResetCode(*email, *code, now());
    if (!token) return fail(400, token.error().code, token.error().message);
    return ok({{"reset_token", token.value()}});
  });
  route("POST", "/auth/reset_password", false, "", [this](const Request& r) -> Reply {
    auto token = text(r.body, "reset_token", 200);
    if (!token) return missing("reset_token");
    auto password = text(r.body, "password", 200);
    if (!password || password->size() < 8)
      return fail(400, "weak_password", "The password needs at least 8 characters");
    auto user = store_.redeemResetToken(*token, now());
    if (!user) return fail(400, "invalid_token", "The reset link is wrong or has expired");
    if (!store_.setPassword(*user, *password)) return fail(500, "internal", "Try again");
    return ok();
  });
  route("POST", "/account/status", true, "", [this](const Request& r) { return accountState(*r.user); });
  route("GET", "/meta/version", false, "", [](const Request&) { return ok({{"config_version", 1}}); });
  route("GET", "/health", false, "", [](const Request&) { return ok({{"ok", true}}); });
  route("GET", "/meta/contacts", false, "", [](const Request&) {
    return ok({{"telegram", "https://t.me/quillon_support"},
               {"email", "support@quillon.local"},
               {"whatsapp", "+10000000000"}});
  });
  route("GET", "/meta/detect_country", false, "", [](const Request&) {
    return ok({{"code", "GB"}, {"name", "United Kingdom"}});
  });
  route("POST", "/presence/beat", true, "", [this](const Request& r) -> Reply {
    auto fingerprint = text(r.body, "fingerprint", 200);
    if (!fingerprint) return missing("fingerprint");
    auto state = text(r.body, "state", 20);
    if (!state || (*state != "active" && *state != "idle")) return missing("state");
    if (!store_.recordPresence(r.user->id, *fingerprint, *state, now())) return fail(500, "internal", "Try again");
    return ok();
  });
  route("POST", "/presence/bye", true, "", [this](const Request& r) -> Reply {
    auto fingerprint = text(r.body, "fingerprint", 200);
    if (!fingerprint) return missing("fingerprint");
    (void)store_.removePresence(r.user->id, *fingerprint);
    return ok();
  });
  route("POST", "/dashboard/favorite_symbol", true, "", [this](const Request& r) -> Reply {
    auto symbol = text(r.body, "symbol", 20);
    if (!symbol) return missing("symbol");
    (void)store_.setFavoriteSymbol(r.user->id, *symbol);
    return ok();
  });
  route("POST", "/telemetry", true, "", [this](const Request& r) -> Reply {
    auto event = text(r.body, "event", 100);
    if (!event) return missing("event");
    std::string details =
        r.body.value("details", nlohmann::json("")).is_string() ? r.body.value("details", std::string()) : "";
    (void)store_.recordTelemetry(r.user->id, *event, details.substr(0, 4000));
    return ok();
  });
  route("POST", "/sim/settle", true, "", [this](const Request& r) -> Reply {
    auto wallet = text(r.body, "wallet", 10);
    if (!wallet || (*wallet != "demo" && *wallet != "real")) return missing("wallet");
    const nlohmann::json results = r.body.value("results", nlohmann::json());
    if (!results.is_array() || results.size() > 1000) return missing("results");
    for (const auto& result : results) {
      if (!result.is_object() || !result.contains("local_contract_id") || !result.contains("profit") ||
          !result["profit"].is_number() ||
          !(result["local_contract_id"].is_string() || result["local_contract_id"].is_number())) {
        return missing("results");
      }
    }
    auto account = store_.settle(r.user->id, *wallet, results);
    if (!account) return fail(500, "internal", "Try again");
    return ok({{"sim_account", account.value()}});
  });
  route("POST", "/session/log", true, "", [this](const Request& r) -> Reply {
    auto symbol = text(r.body, "symbol", 40);
    if (!symbol) return missing("symbol");
    if (!r.body.contains("trades") || !r.body.contains("result")) return missing("trades");
    nlohmann::json entry = {{"symbol", *symbol}, {"trades", r.body["trades"]}, {"result", r.body["result"]}};
    for (const char* optional : {"bot_sku", "simulated", "signal_event_id"}) {
      if (r.body.contains(optional)) entry[optional] = r.body[optional];
    }
    if (entry.dump().size() > 16 * 1024) return fail(413, "payload_too_large", "The session is too large");
    if (!store_.logSession(r.user->id, now(), entry)) return fail(500, "internal", "Try again");
    return ok();
  });
  route("GET", "/session/log", true, "", [this](const Request& r) {
    int limit = r.query.count("limit") ? std::atoi(r.query.at("limit").c_str()) : 300;
    limit = std::clamp(limit, 1, 1000);
    return ok({{"sessions", store_.sessionLog(r.user->id, limit)}});
  });
  route("POST", "/deriv/sync", true, "", [this](const Request& r) -> Reply {
    auto loginid = text(r.body, "loginid", 40);
    if (!loginid) return missing("loginid");
    nlohmann::json link = {{"loginid", *loginid}};
    for (const char* member : {"real_balance", "real_currency", "demo_balance"}) {
      if (r.body.contains(member)) link[member] = r.body[member];
    }
    if (!store_.linkDeriv(r.user->id, link)) return fail(500, "internal", "Try again");
    return ok();
  });
  route("POST", "/deriv/disconnect", true, "", [this](const Request& r) {
    (void)store_.unlinkDeriv(r.user->id);
    return ok();
  });
  route("POST", "/broadcasts/dismiss", true, "", [this](const Request& r) -> Reply {
    if (!r.body.contains("broadcast_id") || !r.body["broadcast_id"].is_number_integer()) return missing("broadcast_id");
    (void)store_.dismissBroadcast(r.user->id, r.body["broadcast_id"]);
    return ok();
  });
  route("GET", "/demo/trigger", true, "", [this](const Request& r) {
    auto& offered = demoTriggers_[r.user->id];
    if (offered.empty()) return ok({{"trigger", nullptr}});
    const DemoTrigger& t = offered.front();
    return ok({{"trigger", {{"id", t.id}, {"symbol", t.symbol}, {"direction", t.direction}}}});
  });
  route("POST", "/demo/trigger/consume", true, "", [this](const Request& r) -> Reply {
    if (!r.body.contains("trigger_id") || !r.body["trigger_id"].is_number_integer()) return missing("trigger_id");
    auto& offered = demoTriggers_[r.user->id];
    const int64_t id = r.body["trigger_id"];
    std::erase_if(offered, [id](const DemoTrigger& t) { return t.id == id; });
    return ok();
  });
  route("GET", "/documents", true, "", [this](const Request& r) -> Reply {
    const std::string key = r.query.count("key") ? r.query.at("key") : "";
    auto version = documentVersions_.find(key);
    if (version == documentVersions_.end()) return fail(404, "not_found", "No such document");
    const auto& accepted = acceptedDocuments_[r.user->id];
    const bool isAccepted = accepted.count(key) && accepted.at(key) >= version->second;
    return ok({{"key", key},
               {"version", version->second},
               {"accepted", isAccepted},
               {"title", key == "terms" ? "Terms of use" : "Privacy policy"},
               {"body", key == "terms" ? "These terms govern the use of Quillon."
                                       : "This policy explains what Quillon keeps."}});
  });
  route("POST", "/documents/accept", true, "", [this](const Request& r) -> Reply {
    if (!r.body.contains("version") || !r.body["version"].is_number_integer()) return missing("version");
    // Accepting a version accepts the documents at that version.
    for (const auto& [key, version] : documentVersions_) {
      if (version == r.body["version"].get<int>()) acceptedDocuments_[r.user->id][key] = version;
    }
    return ok();
  });
  route("GET", "/updates/check", true, "", [this](const Request& r) -> Reply {
    if (!r.query.count("current_version") || !r.query.count("platform")) return missing("current_version");
    return ok({{"version", latestVersion_},
               {"download_url", "https://quillon.local/download/quillon-" + latestVersion_ + ".AppImage"},
               {"release_url", "https://quillon.local/releases/" + latestVersion_}});
  });
  route("GET", "/stats/public", true, "", [this](const Request&) {
    return ok({{"active_users", store_.presenceCount()},
               {"total_users", store_.listUsers("", 1, 100000).size()},
               {"dashboard_video_url", dashboardVideoUrl_}});
  });
  route("POST", "/telegram/subscribe", true, "", [this](const Request& r) -> Reply {
    auto sku = text(r.body, "bot_sku", 60);
    if (!sku) return missing("bot_sku");
    if (catalogueBot(*sku) == nullptr) return fail(404, "not_found", "No such bot");
    if (telegramSubscribed_[r.user->id].count(*sku)) return ok({{"already_subscribed", true}});
    telegramPending_[r.user->id].insert(*sku);
    return ok({{"already_subscribed", false},
               {"deep_link", "https://t.me/quillon_signals_bot?start=" + *sku + "-" + std::to_string(r.user->id)}});
  });
  route("GET", "/telegram/subscriptions", true, "", [this](const Request& r) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& sku : telegramSubscribed_[r.user->id]) list.push_back(sku);
    return ok({{"subscribed", list}});
  });
  route("GET", "/support/conversations", true, "", [this](const Request& r) {
    return ok({{"conversations", store_.conversations(r.user->id)}});
  });
  route("POST", "/support/conversations/create", true, "", [this](const Request& r) -> Reply {
    auto title = text(r.body, "title", 120);
    if (!title) return missing("title");
    auto created = store_.createConversation(r.user->id, *title);
    if (!created) return fail(500, "internal", "Try again");
    return ok(created.value());
  });
  route("POST", "/support/conversations/rename", true, "", [this](const Request& r) -> Reply {
    if (!r.body.contains("id") || !r.body["id"].is_number_integer()) return missing("id");
    auto title = text(r.body, "title", 120);
    if (!title) return missing("title");
    if (!store_.ownsConversation(r.user->id, r.body["id"])) return fail(404, "not_found", "No such conversation");
    (void)store_.renameConversation(r.body["id"], *title);
    return ok();
  });
  route("POST", "/support/send", true, "", [this](const Request& r) -> Reply {
    if (!r.body.contains("conversation_id") || !r.body["conversation_id"].is_number_integer()) {
      return missing("conversation_id");
    }
    auto body = text(r.body, "body", 4000);
    if (!body) return missing("body");
    if (!store_.ownsConversation(r.user->id, r.body["conversation_id"])) {
      return fail(404, "not_found", "No such conversation");
    }
    std::optional<int64_t> replyTo;
    if (r.body.contains("reply_to_message_id") && r.body["reply_to_message_id"].is_number_integer()) {
      replyTo = r.body["reply_to_message_id"].get<int64_t>();
    }
    auto message = store_.addMessage(r.body["conversation_id"], "out", *body, replyTo, now());
    if (!message) return fail(500, "internal", "Try again");
    return ok(message.value());
  });
  route("GET", "/support/poll", true, "", [this](const Request& r) { return ok(store_.poll(r.user->id)); });
  route("POST", "/support/mark_read", true, "", [this](const Request& r) -> Reply {
    if (!r.body.contains("conversation_id") || !r.body["conversation_id"].is_number_integer()) {
      return missing("conversation_id");
    }
    if (!store_.ownsConversation(r.user->id, r.body["conversation_id"])) {
      return fail(404, "not_found", "No such conversation");
    }
    (void)store_.markRead(r.body["conversation_id"]);
    return ok();
  });
  routes_["POST /reviews/submit"] = Route{true, "", [this](const Request& r) { return submitReview(r); }, true};
  route("GET", "/reviews", true, "", [this](const Request&) {
    nlohmann::json list = store_.reviewsWithStatus("approved");
    for (auto& review : list) review.erase("status");
    return ok({{"reviews", list}});
  });
  route("GET", "/reviews/mine", true, "", [this](const Request& r) {
    return ok({{"review", store_.reviewOf(r.user->id)}});
  });
  addBotRoutes();
  addAdminRoutes();
}

QuillonService::Reply QuillonService::submitReview(const Request& r) {
  GBytes* raw = soup_message_body_flatten(soup_server_message_get_request_body(r.message));
  SoupMultipart* form = soup_multipart_new_from_message(soup_server_message_get_request_headers(r.message), raw);
  g_bytes_unref(raw);
  if (form == nullptr) return fail(400, "bad_form", "The request is not a form upload");
  std::map<std::string, std::string> fields;
  std::string image;
  for (int i = 0; i < soup_multipart_get_length(form); ++i) {
    SoupMessageHeaders* headers = nullptr;
    GBytes* part = nullptr;
    if (!soup_multipart_get_part(form, i, &headers, &part)) continue;
    char* disposition = nullptr;
    GHashTable* params = nullptr;
    if (!soup_message_headers_get_content_disposition(headers, &disposition, &params)) continue;
    const char* name = static_cast<const char*>(g_hash_table_lookup(params, "name"));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(part, &size));
    if (name != nullptr) {
      if (std::string(name) == "image") {
        image.assign(data, size);
      } else {
        fields[name].assign(data, size);
      }
    }
    g_free(disposition);
    g_hash_table_destroy(params);
  }
  soup_multipart_free(form);
  const int rating = fields.count("rating") ? std::atoi(fields["rating"].c_str()) : 0;
  if (rating < 1 || rating > 5) return missing("rating");
  const std::string body = fields.count("body") ? fields["body"] : "";
  if (body.empty() || body.size() > 2000) return missing("body");
  std::string imageName;
  if (!image.empty()) {
    if (image.size() > kMaxImage) return fail(413, "image_too_large", "The image is too large (5 MB at most)");
    auto extension = imageExtension(image);
    if (!extension) return fail(415, "bad_image", "The image must be a PNG, JPEG or WebP picture");
    imageName = hexEncode(secureRandomBytes(16).value()) + "." + *extension;
    const std::string folder = dataDir_ + "/uploads/reviews";
    g_mkdir_with_parents(folder.c_str(), 0700);
    std::ofstream out(folder + "/" + imageName, std::ios::binary);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    if (!out) return fail(500, "internal", "Could not keep the image");
  }
  if (!store_.upsertReview(r.user->id, rating, body, imageName, now())) return fail(500, "internal", "Try again");
  return ok();
}

bool QuillonService::serveUpload(SoupServerMessage* message, const std::string& path) {
  const std::string prefix = "/uploads/reviews/";
  if (path.rfind(prefix, 0) != 0) return false;
  const std::string name = path.substr(prefix.size());
  // Only names this service gave out: hex, a point, a known extension; nothing else reaches the disk.
  size_t dot = name.find('.');
  const bool wellFormed = dot == 32 && name.find_first_not_of("0123456789abcdef") == 32 &&
                          (name.substr(33) == "png" || name.substr(33) == "jpg" || name.substr(33) == "webp");
  gchar* data = nullptr;
  gsize size = 0;
  if (!wellFormed || !g_file_get_contents((dataDir_ + "/uploads/reviews/" + name).c_str(), &data, &size, nullptr)) {
    standin::respondJson(message, 404, {{"error", {{"code", "not_found"}, {"message", "No such image"}}}});
    return true;
  }
  const std::string extension = name.substr(33);
  const char* type = extension == "png" ? "image/png" : extension == "jpg" ? "image/jpeg" : "image/webp";
  soup_server_message_set_status(message, 200, nullptr);
  soup_server_message_set_response(message, type, SOUP_MEMORY_TAKE, data, size);
  return true;
}

void QuillonService::onApi(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                           gpointer self) {
  auto* service = static_cast<QuillonService*>(self);
  Request request;
  request.method = soup_server_message_get_method(message);
  request.path = std::string(path).substr(4);  // after "/api"
  if (query != nullptr) {
    GHashTableIter iter;
    gpointer key = nullptr, value = nullptr;
    g_hash_table_iter_init(&iter, query);
    while (g_hash_table_iter_next(&iter, &key, &value)) {
      request.query[static_cast<const char*>(key)] = static_cast<const char*>(value);
    }
  }
  auto respond = [message](const Reply& reply) { standin::respondJson(message, reply.status, reply.body); };
  if (request.method == "GET" && service->serveUpload(message, request.path)) return;
  auto found = service->routes_.find(request.method + " " + request.path);
  if (found == service->routes_.end()) return respond(fail(404, "not_found", "No such operation"));
  const Route& route = found->second;

  SoupMessageBody* body = soup_server_message_get_request_body(message);
  const size_t limit = route.multipart ? kMaxUploadBody : kMaxJsonBody;
  if (body != nullptr && static_cast<size_t>(body->length) > limit) {
    return respond(fail(413, "payload_too_large", "The request body is too large"));
  }
  request.body = nlohmann::json::object();
  request.message = message;
  if (!route.multipart && body != nullptr && body->length > 0) {
    nlohmann::json parsed = standin::requestJsonOrDiscarded(message);
    if (parsed.is_discarded() || !parsed.is_object()) {
      return respond(fail(400, "bad_json", "The request body is not a JSON object"));
    }
    request.body = parsed;
  }
  if (route.authorised) {
    const char* header =
        soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Authorization");
    const std::string prefix = "Bearer ";
    if (header == nullptr || std::string(header).rfind(prefix, 0) != 0) {
      return respond(fail(401, "unauthorized", "Please sign in"));
    }
    request.user = service->store_.userForToken(std::string(header).substr(prefix.size()));
    if (!request.user) return respond(fail(401, "unauthorized", "Please sign in"));
    if (request.user->suspended && request.path != "/account/status") {
      return respond(fail(403, "suspended", "This account is suspended"));
    }
    if (!route.role.empty() && request.user->role != route.role) {
      return respond(fail(403, "forbidden", "You may not do this"));
    }
  }
  respond(route.handle(request));
}

void QuillonService::onControl(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                               gpointer self) {
  auto* service = static_cast<QuillonService*>(self);
  if (!standin::fromLoopback(message)) {
    standin::respondJson(message, 403, {{"error", "control API answers only on loopback"}});
    return;
  }
  const std::string prefix = "/_control/";
  std::string action = path;
  action = action.rfind(prefix, 0) == 0 ? action.substr(prefix.size()) : "";
  if (action == "outbox") {
    const char* email = query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "email")) : nullptr;
    auto found = email != nullptr ? service->outbox_.find(email) : service->outbox_.end();
    standin::respondJson(
        message, 200, {{"code", found == service->outbox_.end() ? nlohmann::json() : nlohmann::json(found->second)}});
    return;
  }
  if (action == "time") {
    service->clockOffsetMs_ += standin::requestJson(message).value("advance_ms", int64_t{0});
    standin::respondJson(message, 200, {{"now", service->now()}});
    return;
  }
  if (action == "broadcast") {
    const nlohmann::json body = standin::requestJson(message);
    const int64_t id =
        service->store_.createBroadcast(body.value("title", std::string("Notice")), body.value("body", std::string()));
    standin::respondJson(message, 200, {{"id", id}});
    return;
  }
  if (action == "demo-trigger") {
    const nlohmann::json body = standin::requestJson(message);
    auto user = service->store_.userByEmail(body.value("email", std::string()));
    if (!user) return standin::respondJson(message, 404, {{"error", "no such user"}});
    const int64_t id = service->offerDemoTrigger(user->id, body.value("symbol", std::string("BOOM500")),
                                                 body.value("direction", std::string("up")));
    standin::respondJson(message, 200, {{"id", id}});
    return;
  }
  if (action == "signal-event") {
    // Stands in for the service's own Vedod Ezo detector recording a signal.
    const nlohmann::json body = standin::requestJson(message);
    auto id = service->recordSignalEvent(body.value("symbol", std::string("BOOM500")),
                                         body.value("direction", std::string("up")),
                                         body.value("trigger_epoch", int64_t{0}), std::nullopt);
    standin::respondJson(message, id ? 200 : 500, {{"id", id ? nlohmann::json(*id) : nlohmann::json()}});
    return;
  }
  if (action == "telegram-confirm") {
    // Stands in for the Telegram bot: the user opened the deep link and joined.
    const nlohmann::json body = standin::requestJson(message);
    auto user = service->store_.userByEmail(body.value("email", std::string()));
    const std::string sku = body.value("bot_sku", std::string());
    if (!user || !service->telegramPending_[user->id].count(sku)) {
      return standin::respondJson(message, 404, {{"error", "no pending subscription"}});
    }
    service->telegramPending_[user->id].erase(sku);
    service->telegramSubscribed_[user->id].insert(sku);
    standin::respondJson(message, 200, {{"ok", true}});
    return;
  }
  if (action == "staff-reply") {
    // Stands in for the support team answering in a conversation.
    const nlohmann::json body = standin::requestJson(message);
    const int64_t conversation = body.value("conversation_id", int64_t{0});
    std::optional<int64_t> replyTo;
    if (body.contains("reply_to_message_id")) replyTo = body.value("reply_to_message_id", int64_t{0});
    auto added = service->store_.addMessage(conversation, "in", body.value("body", std::string("Hello from support")),
                                            replyTo, service->now());
    standin::respondJson(message, added ? 200 : 404,
                         added ? added.value() : nlohmann::json{{"error", "no such conversation"}});
    return;
  }
  if (action == "latest-version") {
    service->latestVersion_ = standin::requestJson(message).value("version", service->latestVersion_);
    standin::respondJson(message, 200, {{"version", service->latestVersion_}});
    return;
  }
  if (action == "presence") {
    standin::respondJson(message, 200, {{"count", service->store_.presenceCount()}});
    return;
  }
  standin::respondJson(message, 404, {{"error", "unknown control action"}});
}

}  // namespace quillon
