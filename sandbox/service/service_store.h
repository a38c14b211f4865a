// ServiceStore is the Quillon service stand-in's SQLite database: users, sign-in
// sessions (tokens stored as SHA-256 hashes, expiring), password-reset codes (keyed
// with a secret of the database, burnt after a few wrong tries) and reset tokens,
// presence, devices and telemetry. Every statement binds its values; no text from a request
// ever becomes SQL. Passwords are stored as PBKDF2-HMAC-SHA256 with a random salt and
// a configurable iteration count; the hashing itself is left to the caller's worker
// (hashPassword, verifyPassword are pure), so the store never blocks on it. Main loop only.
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

/** "pbkdf2$ITER$SALT_HEX$HASH_HEX". Pure: safe on any thread. */
std::string hashPassword(const std::string& password, int iterations);
/** Whether the password matches a stored hash; a malformed hash matches nothing. Pure: safe on any thread. */
bool verifyPassword(const std::string& password, const std::string& stored);

/** How long sign-in sessions live: user sessions slide on use, impersonation sessions do not. */
inline constexpr int64_t kSessionLifetimeMs = 30LL * 24 * 3600 * 1000;
inline constexpr int64_t kImpersonationLifetimeMs = 3600LL * 1000;
/** Wrong tries after which a reset code is burnt. */
inline constexpr int kResetCodeTries = 5;

class ServiceStore {
 public:
  static Result<std::unique_ptr<ServiceStore>> open(const std::string& path, int kdfIterations);
  ServiceStore(const ServiceStore&) = delete;
  ServiceStore& operator=(const ServiceStore&) = delete;
  ~ServiceStore();

  /** Hashes on the calling thread: for seeding at start, not for requests. */
  Result<ServiceUser> createUser(const std::string& email, const std::string& firstName, const std::string& lastName,
                                 const std::string& password, const std::string& role);
  /** A new user with an already computed password hash; "email_taken" when the address is in use. */
  Result<ServiceUser> createUserWithHash(const std::string& email, const std::string& firstName,
                                         const std::string& lastName, const std::string& passwordHash,
                                         const std::string& role);
  std::optional<ServiceUser> userByEmail(const std::string& email);
  std::optional<ServiceUser> userById(int64_t id);
  /** The user's id and stored password hash, if the address is known. */
  std::optional<std::pair<int64_t, std::string>> passwordHashOf(const std::string& email);
  /**
   * A stored hash of a random password at the current cost: checking a password
   * against it costs what checking a real one costs, so unknown addresses take as long.
   */
  const std::string& decoyHash() const { return decoyHash_; }
  int kdfIterations() const { return kdfIterations_; }
  Status setPasswordHash(int64_t userId, const std::string& passwordHash);
  Status setSuspended(int64_t userId, bool suspended);
  Status setRole(int64_t userId, const std::string& role);
  Status setFavoriteSymbol(int64_t userId, const std::string& symbol);
  Status deleteUser(int64_t userId);
  std::vector<ServiceUser> listUsers(const std::string& search, int page, int perPage);

  /**
   * A new random bearer token for the user (only its hash is kept), valid for
   * `lifetimeMs`; a sliding session's lifetime starts again whenever it is used.
   */
  Result<std::string> createSession(int64_t userId, int64_t nowMs, int64_t lifetimeMs = kSessionLifetimeMs,
                                    bool sliding = true);
  /** The user of a live session; an expired one is removed. */
  std::optional<ServiceUser> userForToken(const std::string& token, int64_t nowMs);
  /** Signs the user out everywhere. */
  Status endSessions(int64_t userId);

  /** Keeps a reset code (keyed digest) valid until `expiresAtMs`, replacing earlier ones for the e-mail. */
  Status storeResetCode(const std::string& email, const std::string& code, int64_t expiresAtMs);
  /**
   * Uses up a valid code and answers a reset token; fails for a wrong or expired code.
   * A wrong code counts against the code, which is burnt after kResetCodeTries.
   */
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

  int64_t createBroadcast(const std::string& title, const std::string& body, const std::string& type = "update");
  nlohmann::json openBroadcasts(int64_t userId);
  Status dismissBroadcast(int64_t userId, int64_t broadcastId);

  // Support chat: conversations of one user with the support team.
  Result<nlohmann::json> createConversation(int64_t userId, const std::string& title);
  bool ownsConversation(int64_t userId, int64_t conversationId);
  Status renameConversation(int64_t conversationId, const std::string& title);
  nlohmann::json conversations(int64_t userId);
  /** Adds a message ("out" from the user, "in" from the support team); answers it. */
  Result<nlohmann::json> addMessage(int64_t conversationId, const std::string& direction, const std::string& body,
                                    std::optional<int64_t> replyTo, int64_t atMs, bool delivered = true);
  // support_store.cpp: what staff see, and delivery.
  /** Marks every message delivered. */
  Status deliverAll();
  /** The user's conversations, newest first, each with `id`, `title` and its `messages` (oldest first). */
  nlohmann::json supportTranscript(int64_t userId);
  /** The user's messages of all conversations, oldest first, and the unread replies. */
  nlohmann::json poll(int64_t userId);
  Status markRead(int64_t conversationId);

  // Reviews: one per user, moderated; an optional image file name.
  Status upsertReview(int64_t userId, int rating, const std::string& body, const std::string& image, int64_t atMs);
  nlohmann::json reviewOf(int64_t userId);
  nlohmann::json reviewsWithStatus(const std::string& status);  // empty: all
  bool setReviewStatus(int64_t reviewId, const std::string& status);
  /** `by` names the replying administrator; none: the reply is the team's. */
  bool replyToReview(int64_t reviewId, const std::string& reply, const std::optional<std::string>& by);
  std::optional<int64_t> reviewIdOf(int64_t userId);
  /** The country detected at registration; none for seeded users. */
  Status setUserCountry(int64_t userId, const std::optional<std::string>& countryName);

  /** The device's last beat; `deriv` is the broker summary it carried, or null. */
  Status recordPresence(int64_t userId, const std::string& fingerprint, const std::string& state, int64_t atMs,
                        const nlohmann::json& deriv = nullptr);
  Status removePresence(int64_t userId, const std::string& fingerprint);
  int64_t presenceCount();
  // presence_store.cpp: what tests read back of a user's devices.
  /** The user's present devices: `fingerprint`, `state`, `time`, `deriv` (or null). */
  nlohmann::json presenceOf(int64_t userId);
  /** Keeps the facts an account status call gave for one of the user's devices. */
  Status recordDevice(int64_t userId, const std::string& fingerprint, const std::string& platform,
                      const std::string& label, int64_t atMs);
  /** The user's devices as their last account status calls described them: `fingerprint`, `platform`, `label`, `time`.
   */
  nlohmann::json devicesOf(int64_t userId);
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
  /** Reads (or makes, on first open) the database's secret, and makes the decoy hash. */
  Status loadSecrets();
  std::string resetCodeDigest(const std::string& email, const std::string& code) const;

  sqlite3* db_;
  int kdfIterations_;
  std::string secret_;  // keys the reset-code digests; never leaves the database
  std::string decoyHash_;
};

}  // namespace quillon
