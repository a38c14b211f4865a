// The service stand-in's store of devices: the presence each device's beats report
// and the facts its account status calls give (see service_store.h).
#include "core/util/json_read.h"
#include "sandbox/service/service_store.h"
#include "sandbox/service/sql_helpers.h"

namespace quillon {

using namespace sql;

// Gives one entry per device of the user, ordered by fingerprint, with the stored `at` renamed to
// `time` and the `deriv` column turned back from JSON text into JSON.
nlohmann::json ServiceStore::presenceOf(int64_t userId) {
  nlohmann::json list =
      rows("SELECT fingerprint, state, at AS time, deriv FROM presence WHERE user_id = ?1 ORDER BY fingerprint",
           [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, userId); });
  for (auto& device : list) {
    const auto text = textAt(device, "deriv");
    // A missing or unparsable deriv text becomes null, so one bad row does not spoil the whole
    // list.
    device["deriv"] = text ? parseJson(*text).value_or(nullptr) : nlohmann::json(nullptr);
  }
  return list;
}

// INSERT OR REPLACE makes the latest call win wherever the new row clashes with a unique
// constraint of the devices table, instead of failing.
Status ServiceStore::recordDevice(int64_t userId, const std::string& fingerprint, const std::string& platform,
                                  const std::string& label, int64_t atMs) {
  return exec("INSERT OR REPLACE INTO devices (user_id, fingerprint, platform, label, at) VALUES (?1, ?2, ?3, ?4, ?5)",
              [&](sqlite3_stmt* s) {
                sqlite3_bind_int64(s, 1, userId);
                bindText(s, 2, fingerprint);
                bindText(s, 3, platform);
                bindText(s, 4, label);
                sqlite3_bind_int64(s, 5, atMs);
              });
}

// Lists the devices reported through account status, ordered by fingerprint, with `at` given back
// as `time`.
nlohmann::json ServiceStore::devicesOf(int64_t userId) {
  return rows("SELECT fingerprint, platform, label, at AS time FROM devices WHERE user_id = ?1 ORDER BY fingerprint",
              [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, userId); });
}

}  // namespace quillon
