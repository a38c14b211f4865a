// The control read of a user's bot event feed (`GET /_control/bot-events?email=`):
// every line a client posted to "/bot/event", oldest first, with its time.
#include "sandbox/common/request_guard.h"
#include "sandbox/service/quillon_service.h"
#include "sandbox/service/replies.h"

namespace quillon {

using namespace service_replies;

QuillonService::Reply QuillonService::botEventsOf(const std::map<std::string, std::string>& query) {
  auto email = query.find("email");
  if (email == query.end() || email->second.empty() || !standin::validUtf8(email->second)) {
    return {400, {{"error", "the query must name an email"}}};
  }
  auto user = store_.userByEmail(email->second);
  if (!user) return {404, {{"error", "no such user"}}};
  return ok({{"events", store_.rows("SELECT text, at FROM bot_events WHERE user_id = ?1 ORDER BY id",
                                    [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, user->id); })}});
}

}  // namespace quillon
