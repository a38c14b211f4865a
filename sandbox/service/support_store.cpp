// The service stand-in's support chat as staff see it, and message delivery (see
// service_store.h).
#include "core/util/json_read.h"
#include "sandbox/service/service_store.h"
#include "sandbox/service/sql_helpers.h"

namespace quillon {

// Marks every undelivered message as delivered in one statement; the binder lambda binds nothing
// because the SQL has no parameters.
Status ServiceStore::deliverAll() {
  return exec("UPDATE messages SET delivered = 1 WHERE delivered = 0", [](sqlite3_stmt*) {});
}

// Returns the user's conversations newest first, each with its messages attached oldest first by
// id, running one messages query per conversation.
nlohmann::json ServiceStore::supportTranscript(int64_t userId) {
  nlohmann::json conversations = rows("SELECT id, title FROM conversations WHERE user_id = ?1 ORDER BY id DESC",
                                      [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, userId); });
  for (auto& conversation : conversations) {
    const int64_t id = intAt(conversation, "id").value_or(0);
    nlohmann::json messages = rows(
        "SELECT id, direction, body, reply_to, delivered, read FROM messages WHERE conversation_id = ?1 ORDER BY id",
        [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, id); });
    for (auto& message : messages) {
      // Turns the stored integer flags into JSON booleans; a missing delivered value counts as
      // delivered, a missing read value as unread.
      message["delivered"] = intAt(message, "delivered").value_or(1) != 0;
      message["read"] = intAt(message, "read").value_or(0) != 0;
    }
    conversation["messages"] = std::move(messages);
  }
  return conversations;
}

}  // namespace quillon
