#include "sandbox/service/service_store.h"

#include <glib.h>

#include <algorithm>
#include <functional>

#include "core/util/crypto.h"
#include "core/util/json_read.h"
#include "sandbox/service/sql_helpers.h"

namespace quillon {
namespace {

using namespace sql;

// The order of these columns is the one `readUser` reads by index, 0 to 6; change both together.
constexpr const char* kUserColumns = "id, email, first_name, last_name, role, suspended, favorite_symbol";

// Reads one row selected with `kUserColumns`; `suspended` is any non-zero integer.
ServiceUser readUser(sqlite3_stmt* s) {
  ServiceUser user;
  user.id = sqlite3_column_int64(s, 0);
  user.email = column(s, 1);
  user.firstName = column(s, 2);
  user.lastName = column(s, 3);
  user.role = column(s, 4);
  user.suspended = sqlite3_column_int(s, 5) != 0;
  user.favoriteSymbol = column(s, 6);
  return user;
}

}  // namespace

// The name gets a space and the last name only when a last name exists: "Ada" and "" give "Ada",
// "Ada" and "Lo" give "Ada Lo". Suspension and the favourite symbol are left out of this JSON.
nlohmann::json ServiceUser::toJson() const {
  return {{"id", id}, {"name", firstName + (lastName.empty() ? "" : " " + lastName)}, {"email", email}, {"role", role}};
}

// `kdfIterations` is handed to the store as it stands. Opening a folder that already holds data
// keeps that data, because every table is created only if it is missing.
Result<std::unique_ptr<ServiceStore>> ServiceStore::open(const std::string& path, int kdfIterations) {
  sqlite3* db = nullptr;
  // A failed open can still hand back a handle that holds the error, so the message is read first
  // and the handle closed after; closing a null handle does nothing.
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    Error error = dbError(db);
    sqlite3_close(db);
    return error;
  }
  const char* schema =
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"
      "CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY, email TEXT UNIQUE NOT NULL, first_name TEXT NOT NULL,"
      " last_name TEXT NOT NULL, password_hash TEXT NOT NULL, role TEXT NOT NULL, suspended INTEGER NOT NULL DEFAULT 0,"
      " favorite_symbol TEXT NOT NULL DEFAULT 'BOOM500');"
      "CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id)"
      " ON DELETE CASCADE, expires_at INTEGER NOT NULL DEFAULT 0, sliding INTEGER NOT NULL DEFAULT 1);"
      "CREATE TABLE IF NOT EXISTS reset_codes (email TEXT PRIMARY KEY, code_hash TEXT NOT NULL, expires_at INTEGER NOT "
      "NULL, attempts INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE IF NOT EXISTS secrets (name TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS reset_tokens (token_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES "
      "users(id)"
      " ON DELETE CASCADE, expires_at INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS presence (user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
      " fingerprint TEXT NOT NULL, state TEXT NOT NULL, at INTEGER NOT NULL, deriv TEXT,"
      " PRIMARY KEY (user_id, fingerprint));"
      "CREATE TABLE IF NOT EXISTS devices (user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
      " fingerprint TEXT NOT NULL, platform TEXT NOT NULL, label TEXT NOT NULL, at INTEGER NOT NULL,"
      " PRIMARY KEY (user_id, fingerprint));"
      "CREATE TABLE IF NOT EXISTS telemetry (id INTEGER PRIMARY KEY, user_id INTEGER, event TEXT NOT NULL, details "
      "TEXT);"
      "CREATE TABLE IF NOT EXISTS sim_accounts (user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
      " real_balance REAL NOT NULL, demo_balance REAL NOT NULL, currency TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS settled (user_id INTEGER NOT NULL, local_contract_id TEXT NOT NULL,"
      " PRIMARY KEY (user_id, local_contract_id));"
      "CREATE TABLE IF NOT EXISTS session_log (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id)"
      " ON DELETE CASCADE, time INTEGER NOT NULL, entry TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS deriv_links (user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
      " link TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS broadcasts (id INTEGER PRIMARY KEY, title TEXT NOT NULL, body TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS dismissed (user_id INTEGER NOT NULL, broadcast_id INTEGER NOT NULL,"
      " PRIMARY KEY (user_id, broadcast_id));"
      "CREATE TABLE IF NOT EXISTS conversations (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id)"
      " ON DELETE CASCADE, title TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY, conversation_id INTEGER NOT NULL"
      " REFERENCES conversations(id) ON DELETE CASCADE, direction TEXT NOT NULL, body TEXT NOT NULL,"
      " reply_to INTEGER, created_at INTEGER NOT NULL, read INTEGER NOT NULL DEFAULT 0,"
      " delivered INTEGER NOT NULL DEFAULT 1);"
      "CREATE TABLE IF NOT EXISTS reviews (id INTEGER PRIMARY KEY, user_id INTEGER UNIQUE NOT NULL REFERENCES users(id)"
      " ON DELETE CASCADE, rating INTEGER NOT NULL, body TEXT NOT NULL, image TEXT NOT NULL, status TEXT NOT NULL,"
      " reply TEXT, created_at INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS bot_events (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id)"
      " ON DELETE CASCADE, text TEXT NOT NULL, at INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS signal_events (id INTEGER PRIMARY KEY, symbol TEXT NOT NULL, direction TEXT NOT NULL,"
      " trigger_epoch INTEGER NOT NULL, entry_price REAL, resolution TEXT, points_result REAL, created_at INTEGER NOT "
      "NULL,"
      " UNIQUE (symbol, direction, trigger_epoch));";
  // `sqlite3_exec` runs the statements in order and stops at the first one that fails.
  if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error error = dbError(db);
    sqlite3_close(db);
    return error;
  }
  // Folders made before broadcasts could be switched off lack the column; it exists otherwise.
  sqlite3_exec(db, "ALTER TABLE broadcasts ADD COLUMN active INTEGER NOT NULL DEFAULT 1", nullptr, nullptr, nullptr);
  // Folders made before reviews named their replier, users their country and broadcasts their type lack the columns.
  sqlite3_exec(db, "ALTER TABLE reviews ADD COLUMN reply_by TEXT", nullptr, nullptr, nullptr);
  // The result of each ALTER is ignored. Where the column already exists, the statement fails as a
  // duplicate and changes nothing, so opening the same folder again is harmless.
  sqlite3_exec(db, "ALTER TABLE users ADD COLUMN country_name TEXT", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "ALTER TABLE broadcasts ADD COLUMN type TEXT NOT NULL DEFAULT 'update'", nullptr, nullptr, nullptr);
  // Folders made before beats carried the broker summary lack its column.
  sqlite3_exec(db, "ALTER TABLE presence ADD COLUMN deriv TEXT", nullptr, nullptr, nullptr);
  // Folders made before messages could wait undelivered lack the column.
  sqlite3_exec(db, "ALTER TABLE messages ADD COLUMN delivered INTEGER NOT NULL DEFAULT 1", nullptr, nullptr, nullptr);
  // Folders made before sessions expired: their sessions count as expired (expires_at 0).
  sqlite3_exec(db, "ALTER TABLE sessions ADD COLUMN expires_at INTEGER NOT NULL DEFAULT 0", nullptr, nullptr, nullptr);
  // Rows that existed before this column get `sliding` = 1.
  sqlite3_exec(db, "ALTER TABLE sessions ADD COLUMN sliding INTEGER NOT NULL DEFAULT 1", nullptr, nullptr, nullptr);
  // Reset codes kept as bare digests before codes were keyed are useless now: drop them.
  if (sqlite3_exec(db, "ALTER TABLE reset_codes ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0", nullptr, nullptr,
                   nullptr) == SQLITE_OK) {
    // The ALTER succeeds only on the first open of a folder whose reset_codes table predates
    // `attempts`, so the old codes are deleted exactly once. On later opens the ALTER fails and
    // the codes are kept.
    sqlite3_exec(db, "DELETE FROM reset_codes", nullptr, nullptr, nullptr);
  }
  // From here on the store owns `db` and its destructor closes it. If `loadSecrets` fails,
  // QUILLON_TRY returns that error and the unique_ptr deletes the store, which also closes the
  // database.
  std::unique_ptr<ServiceStore> store(new ServiceStore(db, kdfIterations));
  QUILLON_TRY(store->loadSecrets());
  return store;
}

ServiceStore::~ServiceStore() { sqlite3_close(db_); }

// Steps the statement only once, so a SELECT yields at most its first row and SQLITE_ROW counts as
// success. `bind` is called unconditionally, so an empty std::function throws
// std::bad_function_call here. `rows`, `count` and `userWhere` are the helpers to use for reading.
Status ServiceStore::exec(const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) return dbError(db_);
  bind(statement);
  int step = sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (step != SQLITE_DONE && step != SQLITE_ROW) return dbError(db_);
  return okStatus();
}

// Each row becomes an object keyed by column name, with the value typed by its SQLite storage
// class; text and blobs both go through `column`. When two result columns share a name, only the
// last one is kept. A statement that fails to prepare yields an empty array, just as a query with
// no rows does.
nlohmann::json ServiceStore::rows(const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
  nlohmann::json list = nlohmann::json::array();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) return list;
  if (bind) bind(statement);
  // The loop ends at the first step that is not a row, so an error partway through returns the
  // rows read up to that point.
  while (sqlite3_step(statement) == SQLITE_ROW) {
    nlohmann::json row = nlohmann::json::object();
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const char* name = sqlite3_column_name(statement, i);
      switch (sqlite3_column_type(statement, i)) {
        case SQLITE_INTEGER:
          row[name] = sqlite3_column_int64(statement, i);
          break;
        case SQLITE_FLOAT:
          row[name] = sqlite3_column_double(statement, i);
          break;
        case SQLITE_NULL:
          row[name] = nullptr;
          break;
        default:
          row[name] = column(statement, i);
      }
    }
    list.push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  return list;
}

// Answers the first column of the first row, or 0 when preparing fails or no row comes back.
int64_t ServiceStore::count(const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) return 0;
  if (bind) bind(statement);
  const int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
  sqlite3_finalize(statement);
  return value;
}

// Counts the rows touched by the connection's most recent INSERT, UPDATE or DELETE, so callers
// must read it right after their own `exec`.
int ServiceStore::changes() const { return sqlite3_changes(db_); }

// Gives other files' bind callbacks the same text binding this file uses.
void ServiceStore::bind(sqlite3_stmt* statement, int index, const std::string& text) {
  bindText(statement, index, text);
}

// Only the first matching row is read.
std::optional<ServiceUser> ServiceStore::userWhere(const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) return std::nullopt;
  bind(statement);
  std::optional<ServiceUser> user;
  if (sqlite3_step(statement) == SQLITE_ROW) user = readUser(statement);
  sqlite3_finalize(statement);
  return user;
}

// The address is lowered before comparing, so a stored address matches only if it was kept in
// lower case.
std::optional<ServiceUser> ServiceStore::userByEmail(const std::string& email) {
  const std::string sql = std::string("SELECT ") + kUserColumns + " FROM users WHERE email = ?1";
  return userWhere(sql.c_str(), [&](sqlite3_stmt* s) { bindText(s, 1, lower(email)); });
}

std::optional<ServiceUser> ServiceStore::userById(int64_t id) {
  const std::string sql = std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?1";
  return userWhere(sql.c_str(), [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, id); });
}

// Like the other setters, this reports success even when no user has the id, because `exec` does
// not check the changed-row count.
Status ServiceStore::setSuspended(int64_t userId, bool suspended) {
  return exec("UPDATE users SET suspended = ?1 WHERE id = ?2", [&](sqlite3_stmt* s) {
    sqlite3_bind_int(s, 1, suspended ? 1 : 0);
    sqlite3_bind_int64(s, 2, userId);
  });
}

Status ServiceStore::setRole(int64_t userId, const std::string& role) {
  return exec("UPDATE users SET role = ?1 WHERE id = ?2", [&](sqlite3_stmt* s) {
    bindText(s, 1, role);
    sqlite3_bind_int64(s, 2, userId);
  });
}

Status ServiceStore::setFavoriteSymbol(int64_t userId, const std::string& symbol) {
  return exec("UPDATE users SET favorite_symbol = ?1 WHERE id = ?2", [&](sqlite3_stmt* s) {
    bindText(s, 1, symbol);
    sqlite3_bind_int64(s, 2, userId);
  });
}

// With foreign keys on, deleting a user cascades to their sessions, reset tokens, presence,
// devices, simulated wallet, session log, broker link, conversations (and through them messages),
// review and bot events. The settled, dismissed, telemetry and reset_codes tables have no
// reference to users and keep their rows.
Status ServiceStore::deleteUser(int64_t userId) {
  return exec("DELETE FROM users WHERE id = ?1", [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, userId); });
}

// Matches `search` as a substring of the email or the first name; SQLite's LIKE ignores case for
// ASCII letters. An empty search matches every user.
std::vector<ServiceUser> ServiceStore::listUsers(const std::string& search, int page, int perPage) {
  const std::string sql = std::string("SELECT ") + kUserColumns +
                          " FROM users WHERE email LIKE ?1 ESCAPE '\\' OR first_name LIKE ?1 ESCAPE '\\'"
                          " ORDER BY id LIMIT ?2 OFFSET ?3";
  std::string pattern = "%";
  // Escapes LIKE's wildcards so they match literally: a search of 50%_a becomes the pattern
  // %50\%\_a%.
  for (char c : search) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += "%";
  sqlite3_stmt* statement = nullptr;
  std::vector<ServiceUser> users;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return users;
  bindText(statement, 1, pattern);
  sqlite3_bind_int(statement, 2, perPage);
  // The page is clamped to at least 1: page 3 with 20 per page skips 40 rows, and page 0 or a
  // negative page skips none.
  sqlite3_bind_int(statement, 3, (std::max(page, 1) - 1) * perPage);
  while (sqlite3_step(statement) == SQLITE_ROW) users.push_back(readUser(statement));
  sqlite3_finalize(statement);
  return users;
}

// The wallet is created on first use with 1000 real and 10000 demo in USD; INSERT OR IGNORE leaves
// an existing wallet untouched. The login ids are derived from the user id, so user 7 gets SIMR7
// and SIMD7.
Result<nlohmann::json> ServiceStore::simAccount(int64_t userId) {
  QUILLON_TRY(
      exec("INSERT OR IGNORE INTO sim_accounts (user_id, real_balance, demo_balance, currency)"
           " VALUES (?1, 1000, 10000, 'USD')",
           [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, userId); }));
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db_, "SELECT real_balance, demo_balance, currency FROM sim_accounts WHERE user_id = ?1", -1,
                     &statement, nullptr);
  sqlite3_bind_int64(statement, 1, userId);
  nlohmann::json account;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    account = {{"real_loginid", "SIMR" + std::to_string(userId)},
               {"demo_loginid", "SIMD" + std::to_string(userId)},
               {"real_balance", sqlite3_column_double(statement, 0)},
               {"demo_balance", sqlite3_column_double(statement, 1)},
               {"currency", column(statement, 2)}};
  }
  sqlite3_finalize(statement);
  // A missing row after the insert is reported as the connection's current error.
  if (account.is_null()) return dbError(db_);
  return account;
}

// Books each result's profit into one wallet at most once per contract id, all inside one
// transaction, and answers the wallet as it stands afterwards.
Result<nlohmann::json> ServiceStore::settle(int64_t userId, const std::string& wallet, const nlohmann::json& results) {
  // Making sure the wallet exists happens before the transaction begins, so the UPDATE below
  // always has a row to change.
  QUILLON_TRY(simAccount(userId));
  // IMMEDIATE takes the write lock at the start, so another writer cannot slip in between claiming
  // a contract and booking it.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return dbError(db_);
  auto rollback = [this](Error error) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return error;
  };
  // Any wallet name other than "real" books into the demo balance. SQL's round keeps balances to 2
  // decimals: 1000 + 2.345 is stored as round(1002.345, 2).
  const char* update = wallet == "real"
                           ? "UPDATE sim_accounts SET real_balance = round(real_balance + ?1, 2) WHERE user_id = ?2"
                           : "UPDATE sim_accounts SET demo_balance = round(demo_balance + ?1, 2) WHERE user_id = ?2";
  for (const auto& result : results) {
    // The router hands over checked results: a contract id as text and a finite profit.
    const std::string id = textAt(result, "local_contract_id").value_or("");
    const double profit = numberAt(result, "profit").value_or(0.0);
    // Claiming the contract id in `settled` is what makes booking idempotent, and the claim lives
    // in the same transaction as the balance change.
    sqlite3_stmt* claim = nullptr;
    sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO settled (user_id, local_contract_id) VALUES (?1, ?2)", -1, &claim,
                       nullptr);
    sqlite3_bind_int64(claim, 1, userId);
    bindText(claim, 2, id);
    const int step = sqlite3_step(claim);
    sqlite3_finalize(claim);
    if (step != SQLITE_DONE) return rollback(dbError(db_));
    // No change means the pair was already claimed, so its profit is skipped. Results [{a, 5}, {a,
    // 5}] add 5 once, and sending them again later adds nothing.
    if (sqlite3_changes(db_) == 0) continue;  // booked before
    Status booked = exec(update, [&](sqlite3_stmt* s) {
      sqlite3_bind_double(s, 1, profit);
      sqlite3_bind_int64(s, 2, userId);
    });
    if (!booked) return rollback(booked.error());
  }
  // If the commit fails, the rollback undoes every claim and balance change made in this call.
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return rollback(dbError(db_));
  // Reads the balances again after the commit, so the answer includes this call's bookings.
  return simAccount(userId);
}

// The entry is stored as JSON text and parsed back by `sessionLog`.
Status ServiceStore::logSession(int64_t userId, int64_t timeMs, const nlohmann::json& entry) {
  const std::string text = dumpJson(entry);
  return exec("INSERT INTO session_log (user_id, time, entry) VALUES (?1, ?2, ?3)", [&](sqlite3_stmt* s) {
    sqlite3_bind_int64(s, 1, userId);
    sqlite3_bind_int64(s, 2, timeMs);
    bindText(s, 3, text);
  });
}

// Newest first by time, with ties broken by the newest id. `limit` caps the rows read, so stored
// entries that are not objects are skipped and still use up the limit. The row's `id` and `time`
// overwrite any members of the same names in the entry.
nlohmann::json ServiceStore::sessionLog(int64_t userId, int limit) {
  nlohmann::json sessions = nlohmann::json::array();
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db_,
                     "SELECT id, time, entry FROM session_log WHERE user_id = ?1 ORDER BY time DESC, id DESC LIMIT ?2",
                     -1, &statement, nullptr);
  sqlite3_bind_int64(statement, 1, userId);
  sqlite3_bind_int(statement, 2, limit);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    nlohmann::json entry = nlohmann::json::parse(column(statement, 2), nullptr, false);
    if (!entry.is_object()) continue;
    entry["id"] = sqlite3_column_int64(statement, 0);
    entry["time"] = sqlite3_column_int64(statement, 1);
    sessions.push_back(entry);
  }
  sqlite3_finalize(statement);
  return sessions;
}

// Replaces any earlier link of the user.
Status ServiceStore::linkDeriv(int64_t userId, const nlohmann::json& link) {
  const std::string text = dumpJson(link);
  return exec("INSERT OR REPLACE INTO deriv_links (user_id, link) VALUES (?1, ?2)", [&](sqlite3_stmt* s) {
    sqlite3_bind_int64(s, 1, userId);
    bindText(s, 2, text);
  });
}

Status ServiceStore::unlinkDeriv(int64_t userId) {
  return exec("DELETE FROM deriv_links WHERE user_id = ?1", [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, userId); });
}

// A stored text that fails to parse comes back as a discarded JSON value rather than none; none
// means the user has no link.
std::optional<nlohmann::json> ServiceStore::derivLink(int64_t userId) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db_, "SELECT link FROM deriv_links WHERE user_id = ?1", -1, &statement, nullptr);
  sqlite3_bind_int64(statement, 1, userId);
  std::optional<nlohmann::json> link;
  if (sqlite3_step(statement) == SQLITE_ROW) link = nlohmann::json::parse(column(statement, 0), nullptr, false);
  sqlite3_finalize(statement);
  return link;
}

// The answer is the connection's last inserted row id, read right after the insert.
int64_t ServiceStore::createBroadcast(const std::string& title, const std::string& body, const std::string& type) {
  (void)exec("INSERT INTO broadcasts (title, body, type) VALUES (?1, ?2, ?3)", [&](sqlite3_stmt* s) {
    bindText(s, 1, title);
    bindText(s, 2, body);
    bindText(s, 3, type);
  });
  return sqlite3_last_insert_rowid(db_);
}

// Active broadcasts the user has not dismissed, oldest first.
nlohmann::json ServiceStore::openBroadcasts(int64_t userId) {
  nlohmann::json list = nlohmann::json::array();
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db_,
                     "SELECT id, title, body, type FROM broadcasts WHERE active = 1 AND id NOT IN"
                     " (SELECT broadcast_id FROM dismissed WHERE user_id = ?1) ORDER BY id",
                     -1, &statement, nullptr);
  sqlite3_bind_int64(statement, 1, userId);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    list.push_back({{"id", sqlite3_column_int64(statement, 0)},
                    {"title", column(statement, 1)},
                    {"body", column(statement, 2)},
                    {"type", column(statement, 3)}});
  }
  sqlite3_finalize(statement);
  return list;
}

// Dismissing the same broadcast twice leaves one row and succeeds both times.
Status ServiceStore::dismissBroadcast(int64_t userId, int64_t broadcastId) {
  return exec("INSERT OR IGNORE INTO dismissed (user_id, broadcast_id) VALUES (?1, ?2)", [&](sqlite3_stmt* s) {
    sqlite3_bind_int64(s, 1, userId);
    sqlite3_bind_int64(s, 2, broadcastId);
  });
}

// Answers the same shape as an entry of `conversations`: a new conversation has no preview and
// nothing unread.
Result<nlohmann::json> ServiceStore::createConversation(int64_t userId, const std::string& title) {
  QUILLON_TRY(exec("INSERT INTO conversations (user_id, title) VALUES (?1, ?2)", [&](sqlite3_stmt* s) {
    sqlite3_bind_int64(s, 1, userId);
    bindText(s, 2, title);
  }));
  return nlohmann::json{
      {"id", sqlite3_last_insert_rowid(db_)}, {"title", title}, {"preview", nullptr}, {"unread_count", 0}};
}

// `renameConversation` and `markRead` select by conversation id alone; this query is what ties a
// conversation to a user.
bool ServiceStore::ownsConversation(int64_t userId, int64_t conversationId) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db_, "SELECT 1 FROM conversations WHERE id = ?1 AND user_id = ?2", -1, &statement, nullptr);
  sqlite3_bind_int64(statement, 1, conversationId);
  sqlite3_bind_int64(statement, 2, userId);
  const bool owns = sqlite3_step(statement) == SQLITE_ROW;
  sqlite3_finalize(statement);
  return owns;
}

Status ServiceStore::renameConversation(int64_t conversationId, const std::string& title) {
  return exec("UPDATE conversations SET title = ?1 WHERE id = ?2", [&](sqlite3_stmt* s) {
    bindText(s, 1, title);
    sqlite3_bind_int64(s, 2, conversationId);
  });
}

// Newest conversation first. The preview is the body of the conversation's highest-id message, or
// null when it has none. The unread count covers only incoming messages not yet marked read.
nlohmann::json ServiceStore::conversations(int64_t userId) {
  nlohmann::json list = nlohmann::json::array();
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(
      db_,
      "SELECT c.id, c.title,"
      " (SELECT body FROM messages m WHERE m.conversation_id = c.id ORDER BY m.id DESC LIMIT 1),"
      " (SELECT COUNT(*) FROM messages m WHERE m.conversation_id = c.id AND m.direction = 'in' AND m.read = 0)"
      " FROM conversations c WHERE c.user_id = ?1 ORDER BY c.id DESC",
      -1, &statement, nullptr);
  sqlite3_bind_int64(statement, 1, userId);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    nlohmann::json preview =
        sqlite3_column_type(statement, 2) == SQLITE_NULL ? nlohmann::json() : nlohmann::json(column(statement, 2));
    list.push_back({{"id", sqlite3_column_int64(statement, 0)},
                    {"title", column(statement, 1)},
                    {"preview", preview},
                    {"unread_count", sqlite3_column_int64(statement, 3)}});
  }
  sqlite3_finalize(statement);
  return list;
}

namespace {

// Milliseconds are cut to whole seconds and written in UTC as "YYYY-MM-DD HH:MM:SS"; 1500 ms gives
// 1970-01-01 00:00:01. This is the form `controlReview` accepts for `created_at`.
std::string utcText(int64_t ms) {
  GDateTime* time = g_date_time_new_from_unix_utc(ms / 1000);
  gchar* text = g_date_time_format(time, "%Y-%m-%d %H:%M:%S");
  std::string out = text;
  g_free(text);
  g_date_time_unref(time);
  return out;
}

}  // namespace

// A missing `replyTo` is stored as NULL. The answer echoes what was stored but leaves out
// `reply_to` and the read flag.
Result<nlohmann::json> ServiceStore::addMessage(int64_t conversationId, const std::string& direction,
                                                const std::string& body, std::optional<int64_t> replyTo, int64_t atMs,
                                                bool delivered) {
  QUILLON_TRY(
      exec("INSERT INTO messages (conversation_id, direction, body, reply_to, created_at, delivered)"
           " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
           [&](sqlite3_stmt* s) {
             sqlite3_bind_int64(s, 1, conversationId);
             bindText(s, 2, direction);
             bindText(s, 3, body);
             if (replyTo) {
               sqlite3_bind_int64(s, 4, *replyTo);
             } else {
               sqlite3_bind_null(s, 4);
             }
             sqlite3_bind_int64(s, 5, atMs);
             sqlite3_bind_int(s, 6, delivered ? 1 : 0);
           }));
  return nlohmann::json{{"id", sqlite3_last_insert_rowid(db_)},
                        {"conversation_id", conversationId},
                        {"direction", direction},
                        {"body", body},
                        {"created_at", utcText(atMs)},
                        {"delivered", delivered}};
}

// Every message in all of the user's conversations, oldest first. A `reply_preview` is added only
// when `reply_to` names a message in the same conversation, because the LEFT JOIN also requires a
// matching conversation id. `unread_count` follows the same rule as `conversations`, summed over
// all of them.
nlohmann::json ServiceStore::poll(int64_t userId) {
  nlohmann::json messages = nlohmann::json::array();
  int64_t unread = 0;
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(
      db_,
      "SELECT m.id, m.conversation_id, m.direction, m.body, m.created_at, m.read, r.id, r.direction, r.body,"
      " m.delivered"
      " FROM messages m JOIN conversations c ON c.id = m.conversation_id"
      " LEFT JOIN messages r ON r.id = m.reply_to AND r.conversation_id = m.conversation_id"
      " WHERE c.user_id = ?1 ORDER BY m.id",
      -1, &statement, nullptr);
  sqlite3_bind_int64(statement, 1, userId);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const std::string direction = column(statement, 2);
    nlohmann::json message = {{"id", sqlite3_column_int64(statement, 0)},
                              {"conversation_id", sqlite3_column_int64(statement, 1)},
                              {"direction", direction},
                              {"body", column(statement, 3)},
                              {"created_at", utcText(sqlite3_column_int64(statement, 4))},
                              {"delivered", sqlite3_column_int(statement, 9) != 0}};
    if (sqlite3_column_type(statement, 6) != SQLITE_NULL) {
      message["reply_preview"] = {{"id", sqlite3_column_int64(statement, 6)},
                                  {"direction", column(statement, 7)},
                                  {"body", column(statement, 8)}};
    }
    if (direction == "in" && sqlite3_column_int(statement, 5) == 0) ++unread;
    messages.push_back(message);
  }
  sqlite3_finalize(statement);
  return {{"messages", messages}, {"unread_count", unread}};
}

// Only incoming messages are marked; the user's own outgoing ones keep their flag.
Status ServiceStore::markRead(int64_t conversationId) {
  return exec("UPDATE messages SET read = 1 WHERE conversation_id = ?1 AND direction = 'in'",
              [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, conversationId); });
}

// The update path relies on the UNIQUE user_id and keeps the review's id, which `reviewIdOf` then
// finds. `reply_by` is cleared together with the reply.
Status ServiceStore::upsertReview(int64_t userId, int rating, const std::string& body, const std::string& image,
                                  int64_t atMs) {
  // A new submission replaces the user's review and waits for moderation again.
  return exec(
      "INSERT INTO reviews (user_id, rating, body, image, status, reply, created_at)"
      " VALUES (?1, ?2, ?3, ?4, 'pending', NULL, ?5)"
      " ON CONFLICT(user_id) DO UPDATE SET rating = excluded.rating, body = excluded.body,"
      " image = excluded.image, status = 'pending', reply = NULL, reply_by = NULL, created_at = excluded.created_at",
      [&](sqlite3_stmt* s) {
        sqlite3_bind_int64(s, 1, userId);
        sqlite3_bind_int(s, 2, rating);
        bindText(s, 3, body);
        bindText(s, 4, image);
        sqlite3_bind_int64(s, 5, atMs);
      });
}

namespace {

// Keeps SQL NULL apart from empty text, which `column` alone would not do.
nlohmann::json textOrNull(sqlite3_stmt* s, int index) {
  return sqlite3_column_type(s, index) == SQLITE_NULL ? nlohmann::json() : nlohmann::json(column(s, index));
}

// Indexes follow the order of `kReviewColumns`. An empty image gives a null `image_path`, and the
// name is the user's first and last name joined by one space.
nlohmann::json readReview(sqlite3_stmt* s) {
  nlohmann::json review = {{"id", sqlite3_column_int64(s, 0)},
                           {"rating", sqlite3_column_int(s, 1)},
                           {"body", column(s, 2)},
                           {"image_path", column(s, 3).empty() ? nlohmann::json() : nlohmann::json(column(s, 3))},
                           {"status", column(s, 4)},
                           {"admin_reply", textOrNull(s, 5)},
                           {"created_at", utcText(sqlite3_column_int64(s, 6))},
                           {"name", column(s, 7) + " " + column(s, 8)},
                           {"admin_reply_by", textOrNull(s, 9)},
                           {"country_name", textOrNull(s, 10)}};
  return review;
}

// The join supplies the reviewer's name and country from `users`, so those always show the user's
// current values.
constexpr const char* kReviewColumns =
    "SELECT r.id, r.rating, r.body, r.image, r.status, r.reply, r.created_at, u.first_name, u.last_name,"
    " r.reply_by, u.country_name FROM reviews r JOIN users u ON u.id = r.user_id";

}  // namespace

// Answers null JSON when the user has no review.
nlohmann::json ServiceStore::reviewOf(int64_t userId) {
  sqlite3_stmt* statement = nullptr;
  const std::string sql = std::string(kReviewColumns) + " WHERE r.user_id = ?1";
  sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
  sqlite3_bind_int64(statement, 1, userId);
  nlohmann::json review;
  if (sqlite3_step(statement) == SQLITE_ROW) review = readReview(statement);
  sqlite3_finalize(statement);
  return review;
}

// An empty status lists every review, while "approved" lists only approved ones; either way the
// newest id comes first.
nlohmann::json ServiceStore::reviewsWithStatus(const std::string& status) {
  nlohmann::json list = nlohmann::json::array();
  sqlite3_stmt* statement = nullptr;
  const std::string sql = std::string(kReviewColumns) + " WHERE ?1 = '' OR r.status = ?1 ORDER BY r.id DESC";
  sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
  bindText(statement, 1, status);
  while (sqlite3_step(statement) == SQLITE_ROW) list.push_back(readReview(statement));
  sqlite3_finalize(statement);
  return list;
}

// False when the statement fails or no review has that id.
bool ServiceStore::setReviewStatus(int64_t reviewId, const std::string& status) {
  Status done = exec("UPDATE reviews SET status = ?1 WHERE id = ?2", [&](sqlite3_stmt* s) {
    bindText(s, 1, status);
    sqlite3_bind_int64(s, 2, reviewId);
  });
  return done.ok() && sqlite3_changes(db_) > 0;
}

// Without `by`, `reply_by` is set to NULL, replacing any earlier replier.
bool ServiceStore::replyToReview(int64_t reviewId, const std::string& reply, const std::optional<std::string>& by) {
  Status done = exec("UPDATE reviews SET reply = ?1, reply_by = ?2 WHERE id = ?3", [&](sqlite3_stmt* s) {
    bindText(s, 1, reply);
    if (by) {
      bindText(s, 2, *by);
    } else {
      sqlite3_bind_null(s, 2);
    }
    sqlite3_bind_int64(s, 3, reviewId);
  });
  return done.ok() && sqlite3_changes(db_) > 0;
}

// None clears the country to NULL.
Status ServiceStore::setUserCountry(int64_t userId, const std::optional<std::string>& countryName) {
  return exec("UPDATE users SET country_name = ?1 WHERE id = ?2", [&](sqlite3_stmt* s) {
    if (countryName) {
      bindText(s, 1, *countryName);
    } else {
      sqlite3_bind_null(s, 1);
    }
    sqlite3_bind_int64(s, 2, userId);
  });
}

std::optional<int64_t> ServiceStore::reviewIdOf(int64_t userId) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db_, "SELECT id FROM reviews WHERE user_id = ?1", -1, &statement, nullptr);
  sqlite3_bind_int64(statement, 1, userId);
  std::optional<int64_t> id;
  if (sqlite3_step(statement) == SQLITE_ROW) id = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return id;
}

// There is one row per user and device fingerprint, and each beat replaces that row. With a null
// `deriv`, parameter 5 is left unbound, which SQLite stores as NULL.
Status ServiceStore::recordPresence(int64_t userId, const std::string& fingerprint, const std::string& state,
                                    int64_t atMs, const nlohmann::json& deriv) {
  return exec("INSERT OR REPLACE INTO presence (user_id, fingerprint, state, at, deriv) VALUES (?1, ?2, ?3, ?4, ?5)",
              [&](sqlite3_stmt* s) {
                sqlite3_bind_int64(s, 1, userId);
                bindText(s, 2, fingerprint);
                bindText(s, 3, state);
                sqlite3_bind_int64(s, 4, atMs);
                if (!deriv.is_null()) bindText(s, 5, dumpJson(deriv));
              });
}

Status ServiceStore::removePresence(int64_t userId, const std::string& fingerprint) {
  return exec("DELETE FROM presence WHERE user_id = ?1 AND fingerprint = ?2", [&](sqlite3_stmt* s) {
    sqlite3_bind_int64(s, 1, userId);
    bindText(s, 2, fingerprint);
  });
}

// Counts rows across all users with no age limit; only `removePresence` or deleting a user takes
// rows away.
int64_t ServiceStore::presenceCount() {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM presence", -1, &statement, nullptr);
  int64_t count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
  sqlite3_finalize(statement);
  return count;
}

// `details` is stored as the text given.
Status ServiceStore::recordTelemetry(int64_t userId, const std::string& event, const std::string& details) {
  return exec("INSERT INTO telemetry (user_id, event, details) VALUES (?1, ?2, ?3)", [&](sqlite3_stmt* s) {
    sqlite3_bind_int64(s, 1, userId);
    bindText(s, 2, event);
    bindText(s, 3, details);
  });
}

}  // namespace quillon
