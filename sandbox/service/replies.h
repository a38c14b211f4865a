// The service stand-in's answer helpers, shared by its route files: success and
// error replies ({"error": {code, message}}) and typed readers of request members.
#pragma once

#include <cmath>
#include <optional>
#include <string>

#include "core/util/json_read.h"
#include "core/util/numbers.h"
#include "sandbox/service/quillon_service.h"

namespace quillon::service_replies {

inline QuillonService::Reply fail(int status, const std::string& code, const std::string& message) {
  return {status, {{"error", {{"code", code}, {"message", message}}}}};
}

inline QuillonService::Reply ok(nlohmann::json body = nlohmann::json::object()) { return {200, std::move(body)}; }

// A required text member: present, text, not empty, and of a sane length.
inline std::optional<std::string> text(const nlohmann::json& body, const char* name, size_t maxLength = 1000) {
  auto value = textAt(body, name);
  if (!value || value->empty() || value->size() > maxLength) return std::nullopt;
  return value;
}

inline QuillonService::Reply missing(const char* name) {
  return fail(400, "missing_field", std::string("The field ") + name + " is missing or not valid");
}

/** A signal or trigger direction: "up" or "down". */
inline bool knownDirection(const nlohmann::json& value) { return value == "up" || value == "down"; }

/** A whole number of at least 1 from a query value. */
inline std::optional<int64_t> positiveWhole(const std::string& text) {
  auto number = parseDecimal(text);
  if (!number || *number < 1 || *number != std::floor(*number) || *number > 9e15) return std::nullopt;
  return static_cast<int64_t>(*number);
}

/** A whole-number member of a JSON body (an id). */
inline std::optional<int64_t> idMember(const nlohmann::json& body, const char* name) { return intAt(body, name); }

/** A member that may be absent (then `fallback`) but, when present, must be text. */
inline std::optional<std::string> optionalText(const nlohmann::json& body, const char* name, std::string fallback) {
  const nlohmann::json* member = memberAt(body, name);
  if (member == nullptr || member->is_null()) return fallback;
  return asText(*member);
}

}  // namespace quillon::service_replies
