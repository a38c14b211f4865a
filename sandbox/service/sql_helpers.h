// Small SQLite helpers shared by the service stand-in's store files. Main loop only.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "core/async/result.h"

namespace quillon::sql {

// Wraps SQLite's last message for the connection as an "internal" error.
inline Error dbError(sqlite3* db) { return Error::make("internal", sqlite3_errmsg(db)); }

inline void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may be gone before the statement
  // runs. The explicit length keeps embedded NUL bytes.
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

inline std::string column(sqlite3_stmt* statement, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  // A NULL column reads as "", the same as empty text. The byte count, not a terminator, sets the
  // length.
  return text != nullptr ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, index))) : "";
}

inline std::string lower(std::string text) {
  // The cast to unsigned char keeps bytes above 127 valid arguments for std::tolower.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace quillon::sql
