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

/**
 * The broker summary a presence beat may carry as `deriv`: null when absent or null;
 * else an object with a text `loginid`, and `real_balance`, `demo_balance` (numbers)
 * and `real_currency` (text), each of them null when absent. None when malformed.
 */
inline std::optional<nlohmann::json> brokerSummary(const nlohmann::json& body) {
  const nlohmann::json* deriv = memberAt(body, "deriv");
  if (deriv == nullptr || deriv->is_null()) return nlohmann::json(nullptr);
  auto loginid = text(*deriv, "loginid", 40);
  if (!deriv->is_object() || !loginid) return std::nullopt;
  nlohmann::json kept = {{"loginid", *loginid}};
  for (const char* name : {"real_balance", "demo_balance"}) {
    const nlohmann::json* value = memberAt(*deriv, name);
    if (value == nullptr || value->is_null()) {
      kept[name] = nullptr;
    } else if (auto number = asNumber(*value)) {
      kept[name] = *number;
    } else {
      return std::nullopt;
    }
  }
  const nlohmann::json* currency = memberAt(*deriv, "real_currency");
  auto currencyText = currency != nullptr ? asText(*currency) : std::nullopt;
  if (currency != nullptr && !currency->is_null() && (!currencyText || currencyText->size() > 10)) return std::nullopt;
  kept["real_currency"] = currencyText ? nlohmann::json(*currencyText) : nlohmann::json(nullptr);
  return kept;
}

}  // namespace quillon::service_replies
