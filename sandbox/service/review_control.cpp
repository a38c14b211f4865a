// POST /_control/review: lets a test (or `make run`) seed a user's review or moderate it
// as staff would: {email, rating?, body?, status?, admin_reply?, admin_reply_by?,
// country_name?, created_at?}. With `rating` and `body` the user's review is written
// afresh (pending, no image); without them the user's existing review is changed.
// `created_at` is "YYYY-MM-DD HH:MM:SS" UTC; `country_name` is the user's (null clears it).
#include <glib.h>

#include "core/util/json_read.h"
#include "sandbox/service/quillon_service.h"
#include "sandbox/service/replies.h"

namespace quillon {

using namespace service_replies;

namespace {

QuillonService::Reply wrong(const char* name) {
  return {400, {{"error", std::string("member ") + name + " is missing or of the wrong type"}}};
}

std::optional<int64_t> utcMs(const std::string& text) {
  if (text.size() != 19 || text[10] != ' ') return std::nullopt;
  const std::string iso = text.substr(0, 10) + "T" + text.substr(11) + "Z";
  GDateTime* time = g_date_time_new_from_iso8601(iso.c_str(), nullptr);
  if (time == nullptr) return std::nullopt;
  const int64_t ms = g_date_time_to_unix(time) * 1000;
  g_date_time_unref(time);
  return ms;
}

}  // namespace

QuillonService::Reply QuillonService::controlReview(const nlohmann::json& body) {
  auto email = textAt(body, "email");
  if (!email) return wrong("email");
  auto user = store_.userByEmail(*email);
  if (!user) return {404, {{"error", "no such user"}}};
  std::optional<int64_t> createdAt;
  if (const nlohmann::json* at = memberAt(body, "created_at"); at != nullptr && !at->is_null()) {
    auto text = asText(*at);
    createdAt = text ? utcMs(*text) : std::nullopt;
    if (!createdAt) return wrong("created_at");
  }
  const nlohmann::json* rating = memberAt(body, "rating");
  if (rating != nullptr && !rating->is_null()) {
    auto stars = asInt(*rating);
    auto text = textAt(body, "body");
    if (!stars || *stars < 1 || *stars > 5) return wrong("rating");
    if (!text) return wrong("body");
    if (!store_.upsertReview(user->id, static_cast<int>(*stars), *text, "", createdAt.value_or(now()))) {
      return {500, {{"error", "could not write the review"}}};
    }
  }
  auto id = store_.reviewIdOf(user->id);
  if (!id) return {404, {{"error", "the user has no review"}}};
  if (createdAt) {
    (void)store_.exec("UPDATE reviews SET created_at = ?1 WHERE id = ?2", [&](sqlite3_stmt* s) {
      sqlite3_bind_int64(s, 1, *createdAt);
      sqlite3_bind_int64(s, 2, *id);
    });
  }
  if (const nlohmann::json* status = memberAt(body, "status"); status != nullptr && !status->is_null()) {
    if (*status != "pending" && *status != "approved" && *status != "rejected") return wrong("status");
    (void)store_.setReviewStatus(*id, status->get<std::string>());
  }
  if (const nlohmann::json* reply = memberAt(body, "admin_reply"); reply != nullptr && !reply->is_null()) {
    auto text = asText(*reply);
    if (!text) return wrong("admin_reply");
    (void)store_.replyToReview(*id, *text, textAt(body, "admin_reply_by"));
  }
  if (const nlohmann::json* country = memberAt(body, "country_name")) {
    (void)store_.setUserCountry(user->id, asText(*country));
  }
  return ok({{"review", store_.reviewOf(user->id)}});
}

}  // namespace quillon
