/*
 * Reads typed values out of nlohmann::json without throwing. Members come back as pointers or
 * optionals that are empty when a member is absent or has the wrong type, and the `...Arg`
 * functions turn those into InvalidArgs errors for request parameters. Optional arguments treat
 * absent and null alike and fall back to a default, while a present value of the wrong type is an
 * error. JSON text is also parsed and printed without exceptions.
 */
#include "core/util/json_read.h"

#include <cmath>

namespace quillon {
namespace {

using Json = nlohmann::json;

Error invalidArg(std::string_view name, std::string_view wanted) {
  return Error::make("InvalidArgs", "argument `" + std::string(name) + "` must be " + std::string(wanted));
}

// Absent and null both mean "not given" for optional members.
bool given(const Json* member) { return member != nullptr && !member->is_null(); }

}  // namespace

const Json* memberAt(const Json& object, std::string_view key) {
  // Non-objects, arrays included, have no members.
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> asText(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get_ref<const std::string&>();
}

std::optional<double> asNumber(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  double number = value.get<double>();
  // Rejects NaN and the infinities that a json value built in code can hold.
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<int64_t> wholeNumber(double value) {
  // 2^63 is exactly representable; every double below it in magnitude converts without overflow.
  constexpr double kLimit = 9223372036854775808.0;
  // 2^63 is refused because it lies just above INT64_MAX, while -2^63 equals INT64_MIN and is
  // allowed; 2.5 fails the trunc test.
  if (!std::isfinite(value) || value != std::trunc(value) || value >= kLimit || value < -kLimit) return std::nullopt;
  return static_cast<int64_t>(value);
}

std::optional<int64_t> asInt(const Json& value) {
  if (value.is_number_integer()) {
    // Unsigned values above INT64_MAX, such as 2^63, are refused rather than wrapped to negatives.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return value.get<int64_t>();
  }
  // A float such as 3.0 reads as 3.
  if (value.is_number_float()) return wholeNumber(value.get<double>());
  return std::nullopt;
}

std::optional<std::string> textAt(const Json& object, std::string_view key) {
  const Json* member = memberAt(object, key);
  return member ? asText(*member) : std::nullopt;
}

std::optional<double> numberAt(const Json& object, std::string_view key) {
  const Json* member = memberAt(object, key);
  return member ? asNumber(*member) : std::nullopt;
}

std::optional<int64_t> intAt(const Json& object, std::string_view key) {
  const Json* member = memberAt(object, key);
  return member ? asInt(*member) : std::nullopt;
}

std::optional<bool> boolAt(const Json& object, std::string_view key) {
  const Json* member = memberAt(object, key);
  // Only real booleans count; 1 and "true" do not.
  if (member == nullptr || !member->is_boolean()) return std::nullopt;
  return member->get<bool>();
}

const Json* objectAt(const Json& object, std::string_view key) {
  const Json* member = memberAt(object, key);
  return member && member->is_object() ? member : nullptr;
}

const Json* arrayAt(const Json& object, std::string_view key) {
  const Json* member = memberAt(object, key);
  return member && member->is_array() ? member : nullptr;
}

std::string dumpJson(const Json& value, int indent) {
  // Invalid UTF-8 in strings is replaced instead of throwing; non-ASCII text is written as it is,
  // not escaped.
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parseJson(std::string_view text) {
  // With exceptions turned off, bad text yields a discarded value, which is turned into no value.
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

Result<std::string> textArg(const Json& params, std::string_view name) {
  auto text = textAt(params, name);
  // Empty text counts as missing.
  if (!text || text->empty()) return Error::make("InvalidArgs", "missing text argument `" + std::string(name) + "`");
  return *text;
}

Result<std::string> optionalTextArg(const Json& params, std::string_view name, std::string fallback) {
  const Json* member = memberAt(params, name);
  // Absent or null gives the fallback; a present value that is not text is an error.
  if (!given(member)) return fallback;
  auto text = asText(*member);
  if (!text) return invalidArg(name, "text");
  return *text;
}

Result<int64_t> intArg(const Json& params, std::string_view name) {
  auto number = intAt(params, name);
  if (!number) return invalidArg(name, "a whole number");
  return *number;
}

Result<int64_t> optionalIntArg(const Json& params, std::string_view name, int64_t fallback) {
  if (!given(memberAt(params, name))) return fallback;
  // A given value goes through intArg, so a wrong type or a fraction such as 2.5 is an error, not
  // the fallback.
  return intArg(params, name);
}

Result<double> numberArg(const Json& params, std::string_view name) {
  auto number = numberAt(params, name);
  if (!number) return invalidArg(name, "a finite number");
  return *number;
}

Result<bool> boolArg(const Json& params, std::string_view name) {
  auto flag = boolAt(params, name);
  if (!flag) return invalidArg(name, "true or false");
  return *flag;
}

Result<bool> optionalBoolArg(const Json& params, std::string_view name, bool fallback) {
  if (!given(memberAt(params, name))) return fallback;
  return boolArg(params, name);
}

Result<Json> objectParams(const Json& params) {
  // Null parameters read as an empty object; arrays and other non-objects are errors.
  if (params.is_null()) return Json::object();
  if (!params.is_object()) return Error::make("InvalidArgs", "arguments must be an object");
  return params;
}

}  // namespace quillon
