// ServiceStore's accounts: users and their password hashes, sign-in sessions, and
// password-reset codes and tokens (see service_store.h).
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <optional>

#include "core/util/crypto.h"
#include "core/util/json_read.h"
#include "sandbox/service/service_store.h"
#include "sandbox/service/sql_helpers.h"

namespace quillon {
namespace {

using namespace sql;

// Reset tokens issued by redeemResetCode expire 10 × 60,000 = 600,000 ms (ten minutes) after they
// are issued; redeemResetToken compares that stored expiry with its own nowMs.
constexpr int64_t kResetTokenLifetimeMs = 10 * 60'000;
// A sliding session is written back at most this often, not at every request.
constexpr int64_t kSlideStepMs = 3600LL * 1000;

// Derives a 32-byte PBKDF2-HMAC-SHA256 key from the password and the raw salt bytes. The result is
// raw binary, so callers hex-encode it before they store or compare it.
std::string pbkdf2(const std::string& password, const std::string& salt, int iterations) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                    EVP_sha256(), sizeof out, out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// Turns hex text back into bytes and accepts either letter case. An odd length or any non-hex
// character gives nullopt. Example: "4a" gives one byte of value 4 × 16 + 10 = 74.
std::optional<std::string> hexDecode(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]), low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// Sessions and reset tokens are written here only as the SHA-256 hex of the token. Lookups hash
// the presented token the same way, so the plain token held by the client never has to match a
// stored value directly.
std::string tokenHash(const std::string& token) { return hexEncode(sha256(token)); }

// CRYPTO_memcmp takes the same time wherever the bytes differ. A length mismatch returns false at
// once, before any bytes are compared.
bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Builds "pbkdf2$ITER$SALT$HASH" with a fresh 16-byte random salt, hex-encoding both the salt and
// the key. For example, 100000 iterations gives "pbkdf2$100000$", then 32 hex salt characters,
// "$", and 64 hex key characters.
std::string hashPassword(const std::string& password, int iterations) {
  const std::string salt = secureRandomBytes(16).value();
  return "pbkdf2$" + std::to_string(iterations) + "$" + hexEncode(salt) + "$" +
         hexEncode(pbkdf2(password, salt, iterations));
}

bool verifyPassword(const std::string& password, const std::string& stored) {
  // pbkdf2$ITER$SALT$HASH
  size_t a = stored.find('$'), b = stored.find('$', a + 1), c = stored.find('$', b + 1);
  // If any of the three separators is missing, the stored text cannot be parsed, and verification
  // fails instead of reading past the string.
  if (a == std::string::npos || b == std::string::npos || c == std::string::npos) return false;
  // atoi gives 0 for non-numeric text. The iterations < 1 check then rejects it, in the same way
  // as a salt that fails hex decoding.
  const int iterations = std::atoi(stored.substr(a + 1, b - a - 1).c_str());
  auto salt = hexDecode(stored.substr(b + 1, c - b - 1));
  if (iterations < 1 || !salt) return false;
  // The key is recomputed with the iteration count and salt read from the stored text, so a hash
  // made under a different kdfIterations_ still verifies. The comparison is made on the hex text.
  return sameText(stored.substr(c + 1), hexEncode(pbkdf2(password, *salt, iterations)));
}

// Loads the reset-code HMAC key from the secrets table. On first run it creates 32 random bytes,
// hex-encodes them and saves them, so digests written by storeResetCode can still be checked after
// a restart. resetCodeDigest keys its HMAC with secret_, so this must run before any reset code is
// stored or redeemed. It also sets decoyHash_ to a password hash of a random value at
// kdfIterations_.
Status ServiceStore::loadSecrets() {
  nlohmann::json found = rows("SELECT value FROM secrets WHERE name = 'reset_codes'");
  if (auto stored = found.empty() ? std::nullopt : textAt(found[0], "value")) {
    secret_ = *stored;
  } else {
    auto bytes = secureRandomBytes(32);
    if (!bytes) return bytes.error();
    secret_ = hexEncode(bytes.value());
    // INSERT OR REPLACE keeps a single row named reset_codes, even if this branch runs again.
    QUILLON_TRY(exec("INSERT OR REPLACE INTO secrets (name, value) VALUES ('reset_codes', ?1)",
                     [&](sqlite3_stmt* s) { bindText(s, 1, secret_); }));
  }
  auto decoy = secureRandomBytes(16);
  if (!decoy) return decoy.error();
  decoyHash_ = hashPassword(hexEncode(decoy.value()), kdfIterations_);
  return okStatus();
}

// Keys HMAC-SHA256 with secret_ over the lower-cased e-mail, a newline and the code, and returns
// the digest as hex. Because the e-mail is part of the message, the same code under another
// address gives a different digest, and "A@x" and "a@x" give the same one.
std::string ServiceStore::resetCodeDigest(const std::string& email, const std::string& code) const {
  const std::string message = lower(email) + "\n" + code;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &length);
  return hexEncode(std::string(reinterpret_cast<char*>(out), length));
}

// Hashes the password with the configured iteration count, then stores it through
// createUserWithHash.
Result<ServiceUser> ServiceStore::createUser(const std::string& email, const std::string& firstName,
                                             const std::string& lastName, const std::string& password,
                                             const std::string& role) {
  return createUserWithHash(email, firstName, lastName, hashPassword(password, kdfIterations_), role);
}

// Stores the e-mail lower-cased, so the lower-casing lookups in this file match regardless of
// case. After the insert, the row is read back by its new rowid, so the caller receives the stored
// user with its assigned id.
Result<ServiceUser> ServiceStore::createUserWithHash(const std::string& email, const std::string& firstName,
                                                     const std::string& lastName, const std::string& passwordHash,
                                                     const std::string& role) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(
      db_, "INSERT INTO users (email, first_name, last_name, password_hash, role) VALUES (?1, ?2, ?3, ?4, ?5)", -1,
      &statement, nullptr);
  bindText(statement, 1, lower(email));
  bindText(statement, 2, firstName);
  bindText(statement, 3, lastName);
  bindText(statement, 4, passwordHash);
  bindText(statement, 5, role);
  int step = sqlite3_step(statement);
  sqlite3_finalize(statement);
  // Every SQLITE_CONSTRAINT result is reported as email_taken, whichever constraint failed. Any
  // other result that is not SQLITE_DONE becomes a database error.
  if (step == SQLITE_CONSTRAINT) return Error::make("email_taken", "That e-mail is already registered");
  if (step != SQLITE_DONE) return dbError(db_);
  auto user = userById(sqlite3_last_insert_rowid(db_));
  if (!user) return dbError(db_);
  return *user;
}

// Matches on the lower-cased e-mail and returns the user id with the stored hash. It returns
// nullopt when no row matches.
std::optional<std::pair<int64_t, std::string>> ServiceStore::passwordHashOf(const std::string& email) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db_, "SELECT id, password_hash FROM users WHERE email = ?1", -1, &statement, nullptr);
  bindText(statement, 1, lower(email));
  std::optional<std::pair<int64_t, std::string>> found;
  if (sqlite3_step(statement) == SQLITE_ROW) found.emplace(sqlite3_column_int64(statement, 0), column(statement, 1));
  sqlite3_finalize(statement);
  return found;
}

Status ServiceStore::setPasswordHash(int64_t userId, const std::string& passwordHash) {
  return exec("UPDATE users SET password_hash = ?1 WHERE id = ?2", [&](sqlite3_stmt* s) {
    bindText(s, 1, passwordHash);
    sqlite3_bind_int64(s, 2, userId);
  });
}

// The token is 64 hex characters made from 32 random bytes. Only its hash is stored, together with
// the expiry nowMs + lifetimeMs and the sliding flag, so the returned plain token cannot be
// recovered from the database.
Result<std::string> ServiceStore::createSession(int64_t userId, int64_t nowMs, int64_t lifetimeMs, bool sliding) {
  auto bytes = secureRandomBytes(32);
  if (!bytes) return bytes.error();
  const std::string token = hexEncode(bytes.value());
  QUILLON_TRY(exec("INSERT INTO sessions (token_hash, user_id, expires_at, sliding) VALUES (?1, ?2, ?3, ?4)",
                   [&](sqlite3_stmt* s) {
                     bindText(s, 1, tokenHash(token));
                     sqlite3_bind_int64(s, 2, userId);
                     sqlite3_bind_int64(s, 3, nowMs + lifetimeMs);
                     sqlite3_bind_int(s, 4, sliding ? 1 : 0);
                   }));
  return token;
}

std::optional<ServiceUser> ServiceStore::userForToken(const std::string& token, int64_t nowMs) {
  const std::string hash = tokenHash(token);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db_, "SELECT user_id, expires_at, sliding FROM sessions WHERE token_hash = ?1", -1, &statement,
                     nullptr);
  bindText(statement, 1, hash);
  std::optional<int64_t> userId;
  int64_t expiresAt = 0;
  bool sliding = false;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    userId = sqlite3_column_int64(statement, 0);
    expiresAt = sqlite3_column_int64(statement, 1);
    sliding = sqlite3_column_int(statement, 2) != 0;
  }
  sqlite3_finalize(statement);
  if (!userId) return std::nullopt;
  // An expired session row is deleted when it is seen, and no user is returned. A failure of that
  // delete is ignored.
  if (expiresAt < nowMs) {
    (void)exec("DELETE FROM sessions WHERE token_hash = ?1", [&](sqlite3_stmt* s) { bindText(s, 1, hash); });
    return std::nullopt;
  }
  // A sliding session is extended to nowMs + kSessionLifetimeMs only after more than kSlideStepMs
  // of its lifetime has passed. With lifetime L and expiry L set at time 0: at 30 min, L is not
  // below 30 min + L − 60 min, so nothing is written; at 61 min it is, and the expiry moves to 61
  // min + L. Non-sliding sessions keep their original expiry.
  if (sliding && expiresAt < nowMs + kSessionLifetimeMs - kSlideStepMs) {
    (void)exec("UPDATE sessions SET expires_at = ?1 WHERE token_hash = ?2", [&](sqlite3_stmt* s) {
      sqlite3_bind_int64(s, 1, nowMs + kSessionLifetimeMs);
      bindText(s, 2, hash);
    });
  }
  // The user is looked up fresh for each call, so a user row that no longer exists yields nullopt
  // even while its session row is live.
  return userById(*userId);
}

// Removes every session row of the user, which signs that user out of all sessions at once.
Status ServiceStore::endSessions(int64_t userId) {
  return exec("DELETE FROM sessions WHERE user_id = ?1", [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, userId); });
}

// The attempt counter is written as 0 and only the HMAC digest of the code is stored. If a row
// conflicts with this one on a unique key, it is replaced, counter included.
Status ServiceStore::storeResetCode(const std::string& email, const std::string& code, int64_t expiresAtMs) {
  return exec("INSERT OR REPLACE INTO reset_codes (email, code_hash, expires_at, attempts) VALUES (?1, ?2, ?3, 0)",
              [&](sqlite3_stmt* s) {
                bindText(s, 1, lower(email));
                bindText(s, 2, resetCodeDigest(email, code));
                sqlite3_bind_int64(s, 3, expiresAtMs);
              });
}

// Exchanges a correct reset code for a one-time reset token. Each rejection returns the same
// invalid_code error, so the caller cannot tell an unknown address, an expired code and a wrong
// code apart. Each wrong guess uses up one of kResetCodeTries.
Result<std::string> ServiceStore::redeemResetCode(const std::string& email, const std::string& code, int64_t nowMs) {
  const Error invalid = Error::make("invalid_code", "The code is wrong or has expired");
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db_, "SELECT code_hash, expires_at, attempts FROM reset_codes WHERE email = ?1", -1, &statement,
                     nullptr);
  bindText(statement, 1, lower(email));
  std::optional<std::string> digest;
  int64_t expiresAt = 0;
  int attempts = 0;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    digest = column(statement, 0);
    expiresAt = sqlite3_column_int64(statement, 1);
    attempts = sqlite3_column_int(statement, 2);
  }
  sqlite3_finalize(statement);
  if (!digest) return invalid;
  auto burn = [&] {
    (void)exec("DELETE FROM reset_codes WHERE email = ?1", [&](sqlite3_stmt* s) { bindText(s, 1, lower(email)); });
  };
  // An expired row, or one already at the try limit, is deleted and rejected before the code is
  // compared at all.
  if (expiresAt < nowMs || attempts >= kResetCodeTries) {
    burn();
    return invalid;
  }
  if (!sameText(*digest, resetCodeDigest(email, code))) {
    // With a limit of 5, a row at 4 attempts that receives one more wrong code is deleted instead
    // of being raised to 5.
    if (attempts + 1 >= kResetCodeTries) {
      burn();
    } else {
      (void)exec("UPDATE reset_codes SET attempts = attempts + 1 WHERE email = ?1",
                 [&](sqlite3_stmt* s) { bindText(s, 1, lower(email)); });
    }
    return invalid;
  }
  // The row is deleted once the code matches, whether or not the user still exists, so each code
  // can succeed only once.
  auto user = userByEmail(email);
  burn();
  if (!user) return invalid;
  // The new token is 32 random bytes in hex. Only its hash is stored, and it expires
  // kResetTokenLifetimeMs after nowMs.
  auto bytes = secureRandomBytes(32);
  if (!bytes) return bytes.error();
  const std::string token = hexEncode(bytes.value());
  QUILLON_TRY(
      exec("INSERT INTO reset_tokens (token_hash, user_id, expires_at) VALUES (?1, ?2, ?3)", [&](sqlite3_stmt* s) {
        bindText(s, 1, tokenHash(token));
        sqlite3_bind_int64(s, 2, user->id);
        sqlite3_bind_int64(s, 3, nowMs + kResetTokenLifetimeMs);
      }));
  return token;
}

// Returns the user id for a token that has not expired; expires_at equal to nowMs still counts as
// valid. The row is deleted afterwards whether it matched, had expired or was absent, so each
// token works once.
std::optional<int64_t> ServiceStore::redeemResetToken(const std::string& token, int64_t nowMs) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db_, "SELECT user_id, expires_at FROM reset_tokens WHERE token_hash = ?1", -1, &statement,
                     nullptr);
  bindText(statement, 1, tokenHash(token));
  std::optional<int64_t> user;
  if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int64(statement, 1) >= nowMs) {
    user = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  (void)exec("DELETE FROM reset_tokens WHERE token_hash = ?1",
             [&](sqlite3_stmt* s) { bindText(s, 1, tokenHash(token)); });
  return user;
}

}  // namespace quillon
