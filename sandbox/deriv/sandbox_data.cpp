/*
 * Stores each named part as one JSON text row in a single SQLite table, opened in WAL mode with
 * full sync. open creates the file and the table when they are missing. load gathers every row
 * that parses into one object keyed by name. save writes all given parts inside one immediate
 * transaction and rolls back when any row fails.
 */
#include "sandbox/deriv/sandbox_data.h"

#include "core/util/json_read.h"

namespace quillon {

namespace {

Error dbError(sqlite3* db, const char* what) {
  // The handle can be null when sqlite3_open could not even allocate it; that case reports "no
  // database" instead of SQLite's message.
  return Error::make("internal", std::string(what) + ": " + (db != nullptr ? sqlite3_errmsg(db) : "no database"));
}

}  // namespace

Result<std::unique_ptr<SandboxData>> SandboxData::open(const std::string& dir) {
  sqlite3* db = nullptr;
  // sqlite3_open usually hands back a handle even when it fails, so the handle is closed on this
  // path as well.
  if (sqlite3_open((dir + "/deriv-sandbox.db").c_str(), &db) != SQLITE_OK) {
    Error error = dbError(db, "could not open the data");
    sqlite3_close(db);
    return error;
  }
  const char* schema =
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
      "CREATE TABLE IF NOT EXISTS parts (name TEXT PRIMARY KEY, body TEXT NOT NULL);";
  if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error error = dbError(db, "could not prepare the data");
    sqlite3_close(db);
    return error;
  }
  return std::unique_ptr<SandboxData>(new SandboxData(db));
}

SandboxData::~SandboxData() { sqlite3_close(db_); }

nlohmann::json SandboxData::load() {
  nlohmann::json parts = nlohmann::json::object();
  sqlite3_stmt* statement = nullptr;
  // If the query cannot be prepared, the result is an empty object, the same as when nothing was
  // ever saved.
  if (sqlite3_prepare_v2(db_, "SELECT name, body FROM parts", -1, &statement, nullptr) != SQLITE_OK) return parts;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    const auto* body = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    if (name == nullptr || body == nullptr) continue;
    // A part that no longer parses is left out: that part starts afresh.
    if (auto parsed = parseJson(body); parsed && parsed->is_object()) parts[name] = std::move(*parsed);
  }
  sqlite3_finalize(statement);
  return parts;
}

Result<Unit> SandboxData::save(const nlohmann::json& parts) {
  if (!parts.is_object()) return Error::make("InvalidArgs", "the parts must be an object");
  // BEGIN IMMEDIATE takes the write lock at the start, so no other writer can slip in between the
  // rows of one save.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return dbError(db_, "could not save");
  }
  sqlite3_stmt* statement = nullptr;
  bool written = sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO parts (name, body) VALUES (?1, ?2)", -1, &statement,
                                    nullptr) == SQLITE_OK;
  // The loop stops at the first row that fails. A failed prepare skips it entirely, and the
  // rollback below follows.
  for (auto part = parts.begin(); written && part != parts.end(); ++part) {
    const std::string body = dumpJson(part.value());
    // SQLITE_TRANSIENT makes SQLite copy each value, because the key and the body change from one
    // round to the next.
    sqlite3_bind_text(statement, 1, part.key().data(), static_cast<int>(part.key().size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    written = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  if (!written) {
    Error error = dbError(db_, "could not save");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return error;
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return dbError(db_, "could not save");
  return Unit{};
}

}  // namespace quillon
