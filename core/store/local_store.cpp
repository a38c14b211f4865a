/*
 * Implements the key-value stores. LocalStore keeps entries in one SQLite table, SessionStore
 * keeps them in a std::map, and KeyValueStore adds JSON and flag helpers that work through get and
 * set on either. Both stores check the "quillon_" prefix only on set. LocalStore opens the
 * database once, sets WAL with full sync, creates the table, and then prepares a fresh statement
 * for every get, set and remove.
 */
#include "core/store/local_store.h"

#include <glib.h>
#include <glib/gstdio.h>

namespace quillon {
namespace {

constexpr const char* kKeyPrefix = "quillon_";

// sqlite3_errmsg needs a handle; a null handle is reported as out of memory.
Error sqliteError(sqlite3* db, const std::string& doing) {
  return Error::make("LocalStoreError", doing + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

Status checkKey(const std::string& key) {
  // rfind starting at position 0 can only match at the start, so this is a prefix test.
  if (key.rfind(kKeyPrefix, 0) != 0) {
    return Error::make("LocalStoreError", "local store keys start with quillon_: " + key);
  }
  return okStatus();
}

// A prepared statement that finalizes itself.
class Statement {
 public:
  // If preparing fails, statement_ stays null and operator bool reports false, so callers must
  // test the statement before stepping it.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }
  void bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the bound string need not outlive the call.
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

std::string defaultLocalStorePath() {
  gchar* path = g_build_filename(g_get_user_data_dir(), "com.quillon.app", "local_store.db", nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

nlohmann::json KeyValueStore::readJson(const std::string& key, nlohmann::json fallback) const {
  auto text = get(key);
  if (!text) return fallback;
  // Parsing runs without exceptions: bad text such as "{not json" yields a discarded value, which
  // returns the fallback.
  nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? fallback : parsed;
}

Status KeyValueStore::writeJson(const std::string& key, const nlohmann::json& value) { return set(key, value.dump()); }

// Any other value, such as "true" or "0", reads as off.
bool KeyValueStore::readFlag(const std::string& key) const { return get(key) == std::optional<std::string>("1"); }

Status KeyValueStore::writeFlag(const std::string& key, bool on) { return set(key, on ? "1" : "0"); }

Result<std::unique_ptr<LocalStore>> LocalStore::open(const std::string& path) {
  // ":memory:" has no folder to create.
  if (path != ":memory:") {
    gchar* folder = g_path_get_dirname(path.c_str());
    // Missing folders are created with owner-only permissions; folders that already exist count as
    // success.
    int made = g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    if (made != 0) return Error::make("LocalStoreError", "cannot create the folder of " + path);
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    Error error = sqliteError(db, "cannot open " + path);
    // The handle is closed even when opening failed, since SQLite may have allocated one anyway.
    sqlite3_close(db);
    return error;
  }
  // While another connection holds a lock, statements retry for up to 2 seconds before failing as
  // busy.
  sqlite3_busy_timeout(db, 2000);
  // WAL with synchronous=FULL: each committed write is on disk before it returns.
  const char* setup =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=FULL;"
      "CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY, value TEXT NOT NULL);";
  if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error error = sqliteError(db, "cannot prepare " + path);
    sqlite3_close(db);
    return error;
  }
  return std::unique_ptr<LocalStore>(new LocalStore(db));
}

LocalStore::~LocalStore() { sqlite3_close(db_); }

std::optional<std::string> LocalStore::get(const std::string& key) const {
  Statement statement(db_, "SELECT value FROM entries WHERE key = ?1");
  if (!statement) return std::nullopt;
  statement.bind(1, key);
  // No row and a step error both read as a missing value.
  if (sqlite3_step(statement.get()) != SQLITE_ROW) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  int size = sqlite3_column_bytes(statement.get(), 0);
  // The length comes from column_bytes, so embedded NUL bytes are kept; null text reads as an
  // empty string.
  return std::string(text != nullptr ? text : "", static_cast<size_t>(size));
}

Status LocalStore::set(const std::string& key, const std::string& value) {
  QUILLON_TRY(checkKey(key));
  Statement statement(db_,
                      "INSERT INTO entries (key, value) VALUES (?1, ?2) "
                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!statement) return sqliteError(db_, "cannot write " + key);
  statement.bind(1, key);
  statement.bind(2, value);
  if (sqlite3_step(statement.get()) != SQLITE_DONE) return sqliteError(db_, "cannot write " + key);
  return okStatus();
}

Status LocalStore::remove(const std::string& key) {
  // No prefix check here, and deleting a missing key still succeeds.
  Statement statement(db_, "DELETE FROM entries WHERE key = ?1");
  if (!statement) return sqliteError(db_, "cannot remove " + key);
  statement.bind(1, key);
  if (sqlite3_step(statement.get()) != SQLITE_DONE) return sqliteError(db_, "cannot remove " + key);
  return okStatus();
}

std::optional<std::string> SessionStore::get(const std::string& key) const {
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

Status SessionStore::set(const std::string& key, const std::string& value) {
  QUILLON_TRY(checkKey(key));
  // operator[] inserts a new key or replaces an existing value.
  values_[key] = value;
  return okStatus();
}

Status SessionStore::remove(const std::string& key) {
  values_.erase(key);
  return okStatus();
}

}  // namespace quillon
