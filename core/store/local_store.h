// LocalStore is the program's persistent key-value store: one SQLite database (WAL)
// in the data folder, mapping `quillon_*` keys to text values (JSON, or "1"/"0"
// for flags). Writers replace the whole value, and a write is durable on disk when
// it returns. A missing or unreadable value reads as the caller's default.
// Owned by ClientCore; used on the main thread only.
//
// SessionStore is the same shape in memory: it lasts while the window is open.
#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/async/result.h"

namespace quillon {

/** The store's file: "<data folder>/com.quillon.app/local_store.db". */
std::string defaultLocalStorePath();

class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  virtual std::optional<std::string> get(const std::string& key) const = 0;
  virtual Status set(const std::string& key, const std::string& value) = 0;
  virtual Status remove(const std::string& key) = 0;

  /** The parsed JSON value, or `fallback` when missing or not JSON. */
  nlohmann::json readJson(const std::string& key, nlohmann::json fallback) const;
  Status writeJson(const std::string& key, const nlohmann::json& value);
  /** Only "1" is on. */
  bool readFlag(const std::string& key) const;
  Status writeFlag(const std::string& key, bool on);
};

class LocalStore final : public KeyValueStore {
 public:
  /** Opens (and creates, with its folder) the database at `path`; ":memory:" for none on disk. */
  static Result<std::unique_ptr<LocalStore>> open(const std::string& path);
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;
  ~LocalStore() override;

  std::optional<std::string> get(const std::string& key) const override;
  /** Fails for keys that do not start with "quillon_", and when the disk write fails. */
  Status set(const std::string& key, const std::string& value) override;
  Status remove(const std::string& key) override;

 private:
  explicit LocalStore(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

class SessionStore final : public KeyValueStore {
 public:
  std::optional<std::string> get(const std::string& key) const override;
  Status set(const std::string& key, const std::string& value) override;
  Status remove(const std::string& key) override;

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace quillon
