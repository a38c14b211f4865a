// SandboxData keeps what the Deriv stand-in must not forget between runs when it is
// started with `--data DIR`: its OAuth side (the login password, registered clients,
// access and refresh tokens) and its trading desk (balances, contracts, the next ids),
// each as one JSON document in `DIR/deriv-sandbox.db` (SQLite, written in one
// transaction, so a crash leaves the previous save whole). DerivSandbox decides when
// to save; this class only reads and writes. Main loop only.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/async/result.h"

namespace quillon {

class SandboxData {
 public:
  /** Opens (creating) the store in `dir`, which must exist. */
  static Result<std::unique_ptr<SandboxData>> open(const std::string& dir);
  ~SandboxData();
  SandboxData(const SandboxData&) = delete;
  SandboxData& operator=(const SandboxData&) = delete;

  /** The saved document of each part by name ({} when nothing was saved yet). */
  nlohmann::json load();
  /** Replaces every part named in `parts` (an object of name → document), all or nothing. */
  Result<Unit> save(const nlohmann::json& parts);

 private:
  explicit SandboxData(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace quillon
