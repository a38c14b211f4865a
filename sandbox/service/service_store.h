// ServiceStore is the Quillon service stand-in's SQLite database: users, sign-in
// sessions (tokens stored as SHA-256 hashes), password-reset codes and reset
// tokens, presence and telemetry. Every statement binds its values; no text from
// a request ever becomes SQL. Passwords are stored as PBKDF2-HMAC-SHA256 with a
// random salt and a configurable iteration count. Main loop only.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/async/result.h"

namespace quillon {

struct ServiceUser {
  int64_t id = 0;
  std::string email, firstName, lastName, role;
  bool suspended = false;
  std::string favoriteSymbol = "BOOM500";

  nlohmann::json toJson() const;
};

/** "pbkdf2$ITER$SALT_HEX$HASH_HEX". */
std::string hashPassword(const std::string& password, int iterations);
bool verifyPassword(const std::string& password, const std::string& stored);

class ServiceStore {
 public:
  static Result<std::unique_ptr<ServiceStore>> open(const std::string& path, int kdfIterations);
  ServiceStore(const ServiceStore&) = delete;
  ServiceStore& operator=(const ServiceStore&) = delete;
  ~ServiceStore();

  Result<ServiceUser> createUser(const std::string& email, const std::string& firstName, const std::string& lastName,
                                 const std::string& password, const std::string& role);
  std::optional<ServiceUser> userByEmail(const std::string& email);
  std::optional<ServiceUser> userById(int64_t id);
  /** The user whose password matches, if any. */
  std::optional<ServiceUser> checkPassword(const std::string& email, const std::string& password);
  Status setPassword(int64_t userId, const std::string& password);
  Status setSuspended(int64_t userId, bool suspended);
  Status setRole(int64_t userId, const std::string& role);
  Status setFavoriteSymbol(int64_t userId, const std::string& symbol);
  Status deleteUser(int64_t userId);
  std::vector<ServiceUser> listUsers(const std::string& search, int page, int perPage);

  /** A new random bearer token for the user (only its hash is kept). */
  Result<std::string> createSession(int64_t userId);
  std::optional<ServiceUser> userForToken(const std::string& token);

  /** Keeps a reset code (hashed) valid until `expiresAtMs`, replacing earlier ones for the e-mail. */
  Status storeResetCode(const std::string& email, const std::string& code, int64_t expiresAtMs);
  /** Uses up a valid code and answers a reset token; fails for a wrong or expired code. */
  Result<std::string> redeemResetCode(const std::string& email, const std::string& code, int64_t nowMs);
  /** The user of a valid reset token, which is used up. */
  std::optional<int64_t> redeemResetToken(const std::string& token, int64_t nowMs);

  /** The demo user's simulated account pair, created on first use (1,000 real, 10,000 demo, USD). */
  Result<nlohmann::json> simAccount(int64_t userId);
  /**
   * Books each result ({local_contract_id, profit}) not booked before to the wallet's
   * balance, all or nothing; a contract already booked is skipped, so a repeated
   * settlement never counts twice. Answers the simulated account.
   */
  Result<nlohmann::json> settle(int64_t userId, const std::string& wallet, const nlohmann::json& results);

  Status logSession(int64_t userId, int64_t timeMs, const nlohmann::json& entry);
  nlohmann::json sessionLog(int64_t userId, int limit);

  Status linkDeriv(int64_t userId, const nlohmann::json& link);
  Status unlinkDeriv(int64_t userId);
  std::optional<nlohmann::json> derivLink(int64_t userId);

  int64_t createBroadcast(const std::string& title, const std::string& body);
  nlohmann::json openBroadcasts(int64_t userId);
  Status dismissBroadcast(int64_t userId, int64_t broadcastId);

  // Support chat: conversations of one user with the support team.
  Result<nlohmann::json> createConversation(int64_t userId, const std::string& title);
  bool ownsConversation(int64_t userId, int64_t conversationId);
  Status renameConversation(int64_t conversationId, const std::string& title);
  nlohmann::json conversations(int64_t userId);
  /** Adds a message ("out" from the user, "in" from the support team); answers it. */
  Result<nlohmann::json> addMessage(int64_t conversationId, const std::string& direction, const std::string& body,
                                    std::optional<int64_t> replyTo, int64_t atMs);
  /** The user's messages of all conversations, oldest first, and the unread replies. */
  nlohmann::json poll(int64_t userId);
  Status markRead(int64_t conversationId);

  // Reviews: one per user, moderated; an optional image file name.
  Status upsertReview(int64_t userId, int rating, const std::string& body, const std::string& image, int64_t atMs);
  nlohmann::json reviewOf(int64_t userId);
  nlohmann::json reviewsWithStatus(const std::string& status);  // empty: all
  bool setReviewStatus(int64_t reviewId, const std::string& status);
  bool replyToReview(int64_t reviewId, const std::string& reply);

  Status recordPresence(int64_t userId, const std::string& fingerprint, const std::string& state, int64_t atMs);
  Status removePresence(int64_t userId, const std::string& fingerprint);
  int64_t presenceCount();
  Status recordTelemetry(int64_t userId, const std::string& event, const std::string& details);

  // For the bots and administration routes. The SQL is always a literal of ours;
  // every value from a request is bound.
  /** The query's rows as JSON objects keyed by column name (numbers, texts, nulls). */
  nlohmann::json rows(const char* sql, const std::function<void(sqlite3_stmt*)>& bind = {});
  Status exec(const char* sql, const std::function<void(sqlite3_stmt*)>& bind);
  /** The first column of the query's first row as a whole number (a COUNT), 0 when there is none. */
  int64_t count(const char* sql, const std::function<void(sqlite3_stmt*)>& bind = {});
  /** Rows changed by the last statement. */
  int changes() const;
  static void bind(sqlite3_stmt* statement, int index, const std::string& text);

 private:
  explicit ServiceStore(sqlite3* db, int kdfIterations) : db_(db), kdfIterations_(kdfIterations) {}
  std::optional<ServiceUser> userWhere(const char* sql, const std::function<void(sqlite3_stmt*)>& bind);

  sqlite3* db_;
  int kdfIterations_;
};

}  // namespace quillon
