#include "sandbox/service/quillon_service.h"

#include <algorithm>
#include <fstream>

#include "core/util/crypto.h"
#include "core/util/json_read.h"
#include "sandbox/common/request_guard.h"
#include "sandbox/common/standin.h"
#include "sandbox/service/bot_catalogue.h"
#include "sandbox/service/deriv_callback.h"
#include "sandbox/service/replies.h"

namespace quillon {
namespace {

using namespace service_replies;

// These limits are enforced twice: bodyLimit hands them to the server before the body is read, and
// routeApi checks them again against the route that was found.
constexpr size_t kMaxJsonBody = 64 * 1024;
constexpr size_t kMaxUploadBody = 6 * 1024 * 1024;
// The image limit is 1 MiB below the upload limit, which leaves room for the other form fields and
// the multipart framing.
constexpr size_t kMaxImage = 5 * 1024 * 1024;
constexpr size_t kMaxControlBody = 64 * 1024;

// The image type by its first bytes, never by the name or declared type.
std::optional<std::string> imageExtension(const std::string& bytes) {
  // Each size check comes first, so an upload shorter than a signature falls through to nullopt.
  // PNG has an 8-byte signature and JPEG a 3-byte one.
  if (bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return "png";
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xff\xd8\xff") == 0) return "jpg";
  // WebP is a RIFF container with "WEBP" at offset 8; the four length bytes between the two tags
  // are not checked.
  if (bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0) return "webp";
  return std::nullopt;
}

// The documents' texts: paragraphs separated by blank lines, as the client shows them.
constexpr const char* kTermsContent =
    "1. About these terms\n"
    "These terms govern the use of Quillon, a desktop client for trading synthetic indices through your own "
    "Deriv account.\n\n"
    "2. Your account\n"
    "You are responsible for keeping your password safe and for everything done with your account.\n\n"
    "3. Trading risk\n"
    "Trading synthetic indices carries a high risk of losing money. Signals, bots and simulated results are "
    "not advice and do not promise future results.\n\n"
    "4. Suspension\n"
    "We may suspend an account that breaks these terms. Contact support if you believe this is a mistake.\n\n"
    "5. Changes\n"
    "When these terms change, Quillon asks you to accept the new version before you continue.";
constexpr const char* kPrivacyContent =
    "This policy explains what Quillon keeps.\n\n"
    "We keep your name, e-mail address, the devices you sign in from and the sessions you record. We never see "
    "your Deriv password.";
}  // namespace

// With a null server only the route table is built, so routes can be driven without HTTP.
// Otherwise the body limits are installed before any handler is added.
QuillonService::QuillonService(SoupServer* server, ServiceStore& store, std::string dataDir, int hashThreads)
    : server_(server), store_(store), dataDir_(std::move(dataDir)), hashWorker_(hashThreads) {
  addRoutes();
  if (server_ == nullptr) return;
  standin::limitRequestBodies(server_, &QuillonService::bodyLimit);
  soup_server_add_handler(server_, "/api", &QuillonService::onApi, this, nullptr);
  soup_server_add_handler(server_, "/_control", &QuillonService::onControl, this, nullptr);
  addDerivCallbackRoute(server_);
  addVideoRoutes(server_);
}

// Ids come from one counter shared by all users, so they never repeat across users. Each user's
// triggers queue in offer order: GET /demo/trigger shows the front one, and consume removes one by
// id.
int64_t QuillonService::offerDemoTrigger(int64_t userId, const std::string& symbol, const std::string& direction) {
  const int64_t id = nextTrigger_++;
  demoTriggers_[userId].push_back({id, symbol, direction});
  return id;
}

// Every stored time and token check uses this clock, so a change to clockOffsetMs_ shifts all of
// them together.
int64_t QuillonService::now() const { return g_get_real_time() / 1000 + clockOffsetMs_; }

// Wraps a handler that answers at once into the Done form that routeApi calls. A second
// registration for the same method and path replaces the first.
void QuillonService::route(const std::string& method, const std::string& path, bool authorised, std::string role,
                           std::function<Reply(const Request&)> handle) {
  routes_[method + " " + path] =
      Route{authorised, std::move(role),
            [handle = std::move(handle)](const Request& r, const Done& done) { done(handle(r)); }};
}

// Such a route is never signed in, and its handler answers through Done whenever it is ready.
void QuillonService::routeLater(const std::string& method, const std::string& path,
                                std::function<void(const Request&, Done)> handle) {
  routes_[method + " " + path] = Route{false, "", std::move(handle)};
}

// sim_account stays null except for the demo role. For that role, a failed simulated-account read
// turns the whole answer into a 500.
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

// Routes are added in this order, and any later helper that registers the same "METHOD path" key
// overwrites the earlier entry.
void QuillonService::addRoutes() {
  addAccountRoutes();
  route("POST", "/account/status", true, "", [this](const Request& r) {
    // The device facts are kept per user and device, for tests to read back.
    if (auto fingerprint = text(r.body, "fingerprint", 200)) {
      (void)store_.recordDevice(r.user->id, *fingerprint, optionalText(r.body, "platform", "").value_or(""),
                                optionalText(r.body, "label", "").value_or(""), now());
    }
    // routeApi lets suspended users through to this one path only, so they can still learn that
    // they are suspended.
    return accountState(*r.user);
  });
  route("GET", "/meta/version", false, "", [this](const Request&) {
    // The answer is an empty object until a config version has been set.
    return ok(configVersion_ ? nlohmann::json{{"config_version", *configVersion_}} : nlohmann::json::object());
  });
  route("GET", "/health", false, "", [](const Request&) { return ok({{"ok", true}}); });
  route("GET", "/meta/detect_country", false, "", [](const Request&) {
    return ok({{"code", "GB"}, {"name", "United Kingdom"}});
  });
  route("POST", "/presence/beat", true, "", [this](const Request& r) -> Reply {
    auto fingerprint = text(r.body, "fingerprint", 200);
    if (!fingerprint) return missing("fingerprint");
    auto state = text(r.body, "state", 20);
    // Only "active" and "idle" are accepted; any other state is answered as if it were missing.
    if (!state || (*state != "active" && *state != "idle")) return missing("state");
    auto deriv = brokerSummary(r.body);
    if (!deriv) return missing("deriv");
    if (!store_.recordPresence(r.user->id, *fingerprint, *state, now(), *deriv)) {
      return fail(500, "internal", "Try again");
    }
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
    auto details = optionalText(r.body, "details", "");
    // Only the first 4000 bytes of the details are kept; a longer text is cut, not refused.
    if (!details) return missing("details");
    (void)store_.recordTelemetry(r.user->id, *event, details->substr(0, 4000));
    return ok();
  });
  route("POST", "/sim/settle", true, "", [this](const Request& r) -> Reply {
    auto wallet = text(r.body, "wallet", 10);
    if (!wallet || (*wallet != "demo" && *wallet != "real")) return missing("wallet");
    const nlohmann::json* results = arrayAt(r.body, "results");
    // At most 1000 results are taken. A single bad item refuses the whole request, so nothing is
    // settled in part.
    if (results == nullptr || results->size() > 1000) return missing("results");
    // Each result as the store books it: a contract id as text and a finite profit.
    nlohmann::json checked = nlohmann::json::array();
    for (const auto& result : *results) {
      auto profit = numberAt(result, "profit");
      const nlohmann::json* id = memberAt(result, "local_contract_id");
      if (!profit || id == nullptr) return missing("results");
      std::optional<std::string> idText = asText(*id);
      // An id may be text or an integer; for example 42 becomes "42". Empty ids and ids longer
      // than 100 characters are refused.
      if (!idText && asInt(*id)) idText = std::to_string(*asInt(*id));
      if (!idText || idText->empty() || idText->size() > 100) return missing("results");
      checked.push_back({{"local_contract_id", *idText}, {"profit", *profit}});
    }
    auto account = store_.settle(r.user->id, *wallet, checked);
    if (!account) return fail(500, "internal", "Try again");
    return ok({{"sim_account", account.value()}});
  });
  route("POST", "/session/log", true, "", [this](const Request& r) -> Reply {
    auto symbol = text(r.body, "symbol", 40);
    if (!symbol) return missing("symbol");
    const nlohmann::json* trades = memberAt(r.body, "trades");
    const nlohmann::json* result = memberAt(r.body, "result");
    if (trades == nullptr) return missing("trades");
    if (result == nullptr) return missing("result");
    nlohmann::json entry = {{"symbol", *symbol}, {"trades", *trades}, {"result", *result}};
    // Optional members are copied exactly as sent, with no check of their type.
    for (const char* optional : {"bot_sku", "simulated", "signal_event_id"}) {
      if (const nlohmann::json* member = memberAt(r.body, optional)) entry[optional] = *member;
    }
    // The 16 KiB cap is measured on the serialised entry, so the symbol and key names count toward
    // it too.
    if (dumpJson(entry).size() > 16 * 1024) return fail(413, "payload_too_large", "The session is too large");
    if (!store_.logSession(r.user->id, now(), entry)) return fail(500, "internal", "Try again");
    return ok();
  });
  route("GET", "/session/log", true, "", [this](const Request& r) {
    // The limit defaults to 300. Text that atoi cannot read gives 0, which the clamp raises to 1,
    // and for example "5000" is lowered to 1000.
    int limit = r.query.count("limit") ? std::atoi(r.query.at("limit").c_str()) : 300;
    limit = std::clamp(limit, 1, 1000);
    return ok({{"sessions", store_.sessionLog(r.user->id, limit)}});
  });
  route("POST", "/deriv/sync", true, "", [this](const Request& r) -> Reply {
    auto loginid = text(r.body, "loginid", 40);
    if (!loginid) return missing("loginid");
    nlohmann::json link = {{"loginid", *loginid}};
    // Each balance member is copied as sent only when present; an absent member is left out of the
    // link.
    for (const char* member : {"real_balance", "real_currency", "demo_balance"}) {
      if (const nlohmann::json* value = memberAt(r.body, member)) link[member] = *value;
    }
    if (!store_.linkDeriv(r.user->id, link)) return fail(500, "internal", "Try again");
    return ok();
  });
  route("POST", "/deriv/disconnect", true, "", [this](const Request& r) {
    (void)store_.unlinkDeriv(r.user->id);
    return ok();
  });
  route("POST", "/broadcasts/dismiss", true, "", [this](const Request& r) -> Reply {
    auto id = idMember(r.body, "broadcast_id");
    if (!id) return missing("broadcast_id");
    (void)store_.dismissBroadcast(r.user->id, *id);
    return ok();
  });
  route("GET", "/demo/trigger", true, "", [this](const Request& r) {
    // operator[] creates an empty queue for a user who has never had a trigger. The oldest trigger
    // is shown but not removed.
    auto& offered = demoTriggers_[r.user->id];
    if (offered.empty()) return ok({{"trigger", nullptr}});
    const DemoTrigger& t = offered.front();
    return ok({{"trigger", {{"id", t.id}, {"symbol", t.symbol}, {"direction", t.direction}}}});
  });
  route("POST", "/demo/trigger/consume", true, "", [this](const Request& r) -> Reply {
    auto trigger = idMember(r.body, "trigger_id");
    if (!trigger) return missing("trigger_id");
    auto& offered = demoTriggers_[r.user->id];
    const int64_t id = *trigger;
    // Consuming an id that is not queued changes nothing and is still answered with ok.
    std::erase_if(offered, [id](const DemoTrigger& t) { return t.id == id; });
    return ok();
  });
  route("GET", "/documents", true, "", [this](const Request& r) -> Reply {
    const std::string key = r.query.count("key") ? r.query.at("key") : "";
    auto version = documentVersions_.find(key);
    if (version == documentVersions_.end()) return fail(404, "not_found", "No such document");
    const auto& accepted = acceptedDocuments_[r.user->id];
    // A document counts as accepted once the user has accepted its current version or a higher
    // one; raising a version therefore asks everyone again.
    const bool isAccepted = accepted.count(key) && accepted.at(key) >= version->second;
    return ok({{"key", key},
               {"version", version->second},
               {"accepted", isAccepted},
               {"title", key == "terms" ? "Terms of use" : "Privacy policy"},
               {"content", key == "terms" ? kTermsContent : kPrivacyContent}});
  });
  route("POST", "/documents/accept", true, "", [this](const Request& r) -> Reply {
    auto accepted = idMember(r.body, "version");
    if (!accepted) return missing("version");
    // Accepting a version accepts the documents at that version.
    for (const auto& [key, version] : documentVersions_) {
      if (version == *accepted) acceptedDocuments_[r.user->id][key] = version;
    }
    return ok();
  });
  route("GET", "/updates/check", true, "", [this](const Request& r) -> Reply {
    // Both parameters are required, but either one missing is reported as current_version. The
    // platform is never used beyond this check.
    if (!r.query.count("current_version") || !r.query.count("platform")) return missing("current_version");
    // Only a newer version is news; an answer without `version` means none.
    if (!newerVersion(latestVersion_, r.query.at("current_version"))) return ok();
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
    // A sku that is already subscribed gets no link. Otherwise the sku waits in telegramPending_,
    // and the link's start parameter carries the sku and the user id, as in "sku-17".
    if (!servedBot(*sku)) return fail(404, "not_found", "No such bot");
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
  addSupportRoutes();
  // The fourth member marks the route as multipart, so routeApi skips JSON parsing for it and
  // applies the upload limit.
  routes_["POST /reviews/submit"] =
      Route{true, "", [this](const Request& r, const Done& done) { done(submitReview(r)); }, true};
  route("GET", "/reviews", true, "", [this](const Request&) {
    nlohmann::json list = store_.reviewsWithStatus("approved");
    // Only approved reviews are listed, and their status is dropped because it would be the same
    // for all of them.
    for (auto& review : list) review.erase("status");
    return ok({{"reviews", list}});
  });
  route("GET", "/reviews/mine", true, "", [this](const Request& r) {
    return ok({{"review", store_.reviewOf(r.user->id)}});
  });
  addBotRoutes();
  addAdminRoutes();
}

// Whether dotted version `candidate` is above `current` ("0.10.0" > "0.9.1"; a missing part counts as 0).
bool QuillonService::newerVersion(const std::string& candidate, const std::string& current) {
  // Splits on '.', reading each part's leading digits until the first non-digit. An empty or
  // non-numeric part counts as 0, and "1.2rc" gives {1, 2}. Because the loop runs while start <=
  // size, "" gives {0} and a trailing dot adds a 0.
  auto parts = [](const std::string& text) {
    std::vector<int64_t> out;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('.', start);
      if (end == std::string::npos) end = text.size();
      int64_t value = 0;
      // At most 9 digits are read from each part, which keeps the value far inside int64.
      for (size_t i = start; i < end && i < start + 9; ++i) {
        if (text[i] < '0' || text[i] > '9') break;
        value = value * 10 + (text[i] - '0');
      }
      out.push_back(value);
      start = end + 1;
    }
    return out;
  };
  std::vector<int64_t> a = parts(candidate), b = parts(current);
  // Both lists are padded with zeros to the same length, so "1" equals "1.0". Vector comparison is
  // then lexicographic, so 10 > 9 decides "0.10.0" > "0.9.1".
  a.resize(std::max(a.size(), b.size()), 0);
  b.resize(a.size(), 0);
  return a > b;
}

// Reads the multipart form into text fields and one image. The rating must be a whole number up to
// 5 and the body 1 to 2000 characters. An image, when present, must be at most 5 MB and of a known
// type; it is saved under a random hex name before the review is stored.
QuillonService::Reply QuillonService::submitReview(const Request& r) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_MULTIPART);
  soup_message_headers_replace(headers, "Content-Type", r.contentType.c_str());
  // libsoup's part parser searches with strstr, so the body must end in a NUL it can stop at;
  // a std::string always has one after its last byte, a copied GBytes does not.
  GBytes* raw = g_bytes_new_static(r.bytes.c_str(), r.bytes.size());
  SoupMultipart* form = soup_multipart_new_from_message(headers, raw);
  g_bytes_unref(raw);
  soup_message_headers_unref(headers);
  if (form == nullptr) return fail(400, "bad_form", "The request is not a form upload");
  std::map<std::string, std::string> fields;
  std::string image;
  bool readable = true;
  for (int i = 0; i < soup_multipart_get_length(form); ++i) {
    SoupMessageHeaders* partHeaders = nullptr;
    GBytes* part = nullptr;
    // Parts whose headers or Content-Disposition cannot be read are skipped, and parts without a
    // name are ignored.
    if (!soup_multipart_get_part(form, i, &partHeaders, &part)) continue;
    char* disposition = nullptr;
    GHashTable* params = nullptr;
    if (!soup_message_headers_get_content_disposition(partHeaders, &disposition, &params)) continue;
    const char* name = static_cast<const char*>(g_hash_table_lookup(params, "name"));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(part, &size));
    if (name != nullptr) {
      if (std::string(name) == "image") {
        // A repeated field name overwrites the earlier value, so the last image part or last field
        // of a name wins.
        image.assign(data != nullptr ? data : "", size);
      } else {
        std::string value(data != nullptr ? data : "", size);
        // Text fields are kept and shown to others later: they must be text.
        if (!standin::validUtf8(value) || !standin::validUtf8(name)) readable = false;
        fields[name] = std::move(value);
      }
    }
    g_free(disposition);
    g_hash_table_destroy(params);
  }
  soup_multipart_free(form);
  if (!readable) return fail(400, "bad_text", "Form fields must be UTF-8 text");
  auto rating = fields.count("rating") ? positiveWhole(fields["rating"]) : std::nullopt;
  if (!rating || *rating > 5) return missing("rating");
  const std::string body = fields.count("body") ? fields["body"] : "";
  // The limit counts characters, not bytes: every byte that does not continue a UTF-8 sequence starts one.
  const auto characters = std::count_if(body.begin(), body.end(), [](char c) { return (c & 0xC0) != 0x80; });
  if (body.empty() || characters > 2000) return missing("body");
  std::string imageName;
  if (!image.empty()) {
    if (image.size() > kMaxImage) return fail(413, "image_too_large", "The image is too large (5 MB at most)");
    auto extension = imageExtension(image);
    if (!extension) return fail(415, "bad_image", "The image must be a PNG, JPEG or WebP picture");
    // serveUpload gives out only names of 32 lowercase hex digits followed by one of these
    // extensions, so this name must match that form to be readable later.
    imageName = hexEncode(secureRandomBytes(16).value()) + "." + *extension;
    const std::string folder = dataDir_ + "/uploads/reviews";
    g_mkdir_with_parents(folder.c_str(), 0700);
    std::ofstream out(folder + "/" + imageName, std::ios::binary);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    // A failed write answers 500 before the review is stored, so the review never points at a
    // missing image.
    if (!out) return fail(500, "internal", "Could not keep the image");
  }
  if (!store_.upsertReview(r.user->id, static_cast<int>(*rating), body, imageName, now())) {
    return fail(500, "internal", "Try again");
  }
  return ok();
}

// Paths outside the prefix return nullopt so normal routing goes on. Paths inside it are always
// answered here, with 404 when the name is badly formed or the file cannot be read.
std::optional<QuillonService::Reply> QuillonService::serveUpload(const std::string& path) {
  const std::string prefix = "/uploads/reviews/";
  if (path.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string name = path.substr(prefix.size());
  // Only names this service gave out: hex, a point, a known extension; nothing else reaches the disk.
  size_t dot = name.find('.');
  // The scan for the first non-hex character must land on 32, so the first 32 characters must be
  // lowercase hex; dot == 32 makes character 32 the point. No '/' or ".." can pass, so reads stay
  // inside the folder.
  const bool wellFormed = dot == 32 && name.find_first_not_of("0123456789abcdef") == 32 &&
                          (name.substr(33) == "png" || name.substr(33) == "jpg" || name.substr(33) == "webp");
  gchar* data = nullptr;
  gsize size = 0;
  if (!wellFormed || !g_file_get_contents((dataDir_ + "/uploads/reviews/" + name).c_str(), &data, &size, nullptr)) {
    return fail(404, "not_found", "No such image");
  }
  const std::string extension = name.substr(33);
  Reply reply;
  reply.rawType = extension == "png" ? "image/png" : extension == "jpg" ? "image/jpeg" : "image/webp";
  reply.raw.assign(data, size);
  g_free(data);
  return reply;
}

// The method is not used; only the path decides the limit, and every path without a special limit
// gets the JSON limit.
size_t QuillonService::bodyLimit(std::string_view, std::string_view path) {
  if (path == "/api/reviews/submit") return kMaxUploadBody;
  if (path.rfind("/_control/", 0) == 0) return kMaxControlBody;
  return kMaxJsonBody;
}

void QuillonService::handleApi(Request request, Done done) {
  // Exactly one answer, also when a handler throws before or after answering.
  auto answered = std::make_shared<bool>(false);
  Done once = [answered, done = std::move(done)](Reply reply) {
    if (*answered) return;
    *answered = true;
    done(std::move(reply));
  };
  // When guarded reports a failure, a 500 goes out through once, which the shared flag turns into
  // nothing if the handler had already answered.
  if (!guarded("[QuillonService]", [&] { routeApi(std::move(request), once); })) {
    once(fail(500, "internal", "The server could not handle the request"));
  }
}

void QuillonService::routeApi(Request request, const Done& done) {
  if (request.method == "GET") {
    // Uploads are tried before failures and routes, and only for GET.
    if (auto upload = serveUpload(request.path)) return done(std::move(*upload));
  }
  // A failure held for this path answers before the route lookup, so it also applies to paths that
  // have no route.
  if (auto failure = failures_.take(request.path)) return done(fail(failure->status, failure->code, failure->message));
  auto found = routes_.find(request.method + " " + request.path);
  if (found == routes_.end()) return done(fail(404, "not_found", "No such operation"));
  const Route& route = found->second;
  if (request.bytes.size() > (route.multipart ? kMaxUploadBody : kMaxJsonBody)) {
    return done(fail(413, "payload_too_large", "The request body is too large"));
  }
  // The body defaults to an empty object, so handlers can look up members without first checking
  // that a body was sent.
  request.body = nlohmann::json::object();
  if (!route.multipart && !request.bytes.empty()) {
    if (!standin::validUtf8(request.bytes)) return done(fail(400, "bad_text", "The request body is not UTF-8 text"));
    auto parsed = parseJson(request.bytes);
    if (!parsed || !parsed->is_object()) return done(fail(400, "bad_json", "The request body is not a JSON object"));
    request.body = std::move(*parsed);
  }
  // The checks run in this order: bearer prefix, token and clock lookup, suspension (with account
  // status exempt), then role. An empty route role admits any signed-in user.
  if (route.authorised) {
    const std::string prefix = "Bearer ";
    if (request.authorization.rfind(prefix, 0) != 0) return done(fail(401, "unauthorized", "Please sign in"));
    request.user = store_.userForToken(request.authorization.substr(prefix.size()), now());
    if (!request.user) return done(fail(401, "unauthorized", "Please sign in"));
    if (request.user->suspended && request.path != "/account/status") {
      return done(fail(403, "suspended", "This account is suspended"));
    }
    if (!route.role.empty() && request.user->role != route.role) {
      return done(fail(403, "forbidden", "You may not do this"));
    }
  }
  // The handler may call done now or keep it for a later loop turn; once makes any further call do
  // nothing.
  route.handle(request, done);
}

namespace {

// Retry-After is set only for a positive value. A reply with rawType is sent as those bytes and
// skips the JSON writer.
void respond(SoupServerMessage* message, const QuillonService::Reply& reply) {
  if (reply.retryAfterSeconds > 0) {
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Retry-After",
                                 std::to_string(reply.retryAfterSeconds).c_str());
  }
  if (!reply.rawType.empty()) {
    soup_server_message_set_status(message, reply.status, nullptr);
    soup_server_message_set_response(message, reply.rawType.c_str(), SOUP_MEMORY_COPY, reply.raw.data(),
                                     reply.raw.size());
    return;
  }
  standin::respondJson(message, reply.status, reply.body);
}

// A message waiting for an answer that comes on a later loop turn; the client may
// hang up meanwhile, and then nothing is written to it.
class PendingAnswer {
 public:
  // The reference keeps the message alive across loop turns. The finished signal sets gone_ once
  // the client hangs up, so a later answer writes nothing.
  explicit PendingAnswer(SoupServerMessage* message)
      : message_(static_cast<SoupServerMessage*>(g_object_ref(message))) {
    finishedHandler_ = g_signal_connect(
        message_, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer gone) { *static_cast<bool*>(gone) = true; }),
        &gone_);
  }
  // A paused message dropped without an answer still gets a 500. An unpaused one was answered in
  // the handler or never waited.
  ~PendingAnswer() {
    // Dropped without an answer (a later step threw): the caller still gets one.
    if (message_ != nullptr && paused_)
      answer(QuillonService::Reply(
          500, {{"error", {{"code", "internal"}, {"message", "The server could not handle the request"}}}}));
    release();
  }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  // This becomes true as soon as answer or release has run; the message pointer doubles as the
  // flag.
  bool answered() const { return message_ == nullptr; }
  /** Waits for the answer: the message is not completed when the handler returns. */
  void pause() {
    soup_server_message_pause(message_);
    paused_ = true;
  }
  // Only the first call has any effect. Unpausing is needed only when the handler had already
  // returned and paused the message.
  void answer(const QuillonService::Reply& reply) {
    if (message_ == nullptr) return;
    if (!gone_) {
      respond(message_, reply);
      if (paused_) soup_server_message_unpause(message_);
    }
    release();
  }

 private:
  // The signal handler is disconnected before unref so the message can never write into gone_
  // after this object is destroyed.
  void release() {
    if (message_ == nullptr) return;
    g_signal_handler_disconnect(message_, finishedHandler_);
    g_object_unref(message_);
    message_ = nullptr;
  }

  SoupServerMessage* message_;
  gulong finishedHandler_ = 0;
  bool paused_ = false;
  bool gone_ = false;
};

}  // namespace

// The PendingAnswer is shared with the Done callback, so it lives as long as some route still
// holds the callback. An answer given during handleApi completes the message without pausing it.
void QuillonService::onApi(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                           gpointer self) {
  standin::guardedHandler("[QuillonService]", message, [&] {
    auto* service = static_cast<QuillonService*>(self);
    Request request;
    request.method = soup_server_message_get_method(message);
    // For example, "/api/health" becomes "/health", which is the form the route keys use.
    request.path = std::string(path).substr(4);  // after "/api"
    if (query != nullptr) {
      GHashTableIter iter;
      gpointer key = nullptr, value = nullptr;
      g_hash_table_iter_init(&iter, query);
      while (g_hash_table_iter_next(&iter, &key, &value)) {
        request.query[static_cast<const char*>(key)] = static_cast<const char*>(value);
      }
    }
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    const char* contentType = soup_message_headers_get_one(headers, "Content-Type");
    request.contentType = contentType != nullptr ? contentType : "";
    const char* authorization = soup_message_headers_get_one(headers, "Authorization");
    request.authorization = authorization != nullptr ? authorization : "";
    const char* peer = soup_server_message_get_remote_host(message);
    request.peer = peer != nullptr ? peer : "";
    request.bytes = standin::requestBytes(message);

    auto pending = std::make_shared<PendingAnswer>(message);
    service->handleApi(std::move(request), [pending](Reply reply) { pending->answer(reply); });
    // The message is paused only when no answer came synchronously; a later answer then unpauses
    // it.
    if (!pending->answered()) pending->pause();
  });
}

void QuillonService::onControl(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                               gpointer self) {
  standin::guardedHandler("[QuillonService]", message, [&] {
    // Messages refused by admitControl return at once and are never handed to handleControl.
    if (!standin::admitControl(message)) return;
    auto* service = static_cast<QuillonService*>(self);
    const std::string prefix = "/_control/";
    std::string action = path;
    // The action is the path after "/_control/", so "/_control/fail" gives "fail"; any other path
    // gives "". Control requests are always answered synchronously.
    action = action.rfind(prefix, 0) == 0 ? action.substr(prefix.size()) : "";
    std::map<std::string, std::string> values;
    if (query != nullptr) {
      GHashTableIter iter;
      gpointer key = nullptr, value = nullptr;
      g_hash_table_iter_init(&iter, query);
      while (g_hash_table_iter_next(&iter, &key, &value)) {
        values[static_cast<const char*>(key)] = static_cast<const char*>(value);
      }
    }
    respond(message, service->handleControl(soup_server_message_get_method(message), action, values,
                                            standin::requestBytes(message)));
  });
}

}  // namespace quillon
