// Typed reads of JSON that came from outside the core: the page's arguments, a peer's
// answers, stored values. Nothing here throws: a member of the wanted type is returned,
// anything else reads as absent, and the argument readers answer "InvalidArgs" naming
// the member. nlohmann's `value()`, `get<>()` and `dump()` throw on a wrong type or on
// invalid UTF-8, and a throw inside a GLib, libsoup or WebKit callback ends the
// program, so untrusted data is read only through these.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/result.h"

namespace quillon {

/** The member `key` of `object`; null when `object` is not an object or has no such member. */
const nlohmann::json* memberAt(const nlohmann::json& object, std::string_view key);

std::optional<std::string> textAt(const nlohmann::json& object, std::string_view key);
/** A finite JSON number. */
std::optional<double> numberAt(const nlohmann::json& object, std::string_view key);
/** A JSON number with a whole value that fits an int64 (5 and 5.0 read alike). */
std::optional<int64_t> intAt(const nlohmann::json& object, std::string_view key);
std::optional<bool> boolAt(const nlohmann::json& object, std::string_view key);
const nlohmann::json* objectAt(const nlohmann::json& object, std::string_view key);
const nlohmann::json* arrayAt(const nlohmann::json& object, std::string_view key);

/** The same checks on a value itself (an array element, a whole answer). */
std::optional<std::string> asText(const nlohmann::json& value);
std::optional<double> asNumber(const nlohmann::json& value);
std::optional<int64_t> asInt(const nlohmann::json& value);

/** A double as an int64 when it is finite, whole and in range; NaN and infinities read as nothing. */
std::optional<int64_t> wholeNumber(double value);

/** Compact JSON text that never throws: invalid UTF-8 in peer text is replaced with U+FFFD. */
std::string dumpJson(const nlohmann::json& value, int indent = -1);

/** Parses text without throwing; nothing for text that is not JSON. */
std::optional<nlohmann::json> parseJson(std::string_view text);

// Argument reads for the page's calls and the stand-ins' request bodies. Required members
// must be present with the wanted type; optional ones may be absent or null (the fallback
// is used) but never of another type.

/** A required, non-empty text member. */
Result<std::string> textArg(const nlohmann::json& params, std::string_view name);
Result<std::string> optionalTextArg(const nlohmann::json& params, std::string_view name, std::string fallback);
Result<int64_t> intArg(const nlohmann::json& params, std::string_view name);
Result<int64_t> optionalIntArg(const nlohmann::json& params, std::string_view name, int64_t fallback);
Result<double> numberArg(const nlohmann::json& params, std::string_view name);
Result<bool> boolArg(const nlohmann::json& params, std::string_view name);
Result<bool> optionalBoolArg(const nlohmann::json& params, std::string_view name, bool fallback);
/** Params that must be a JSON object (an absent or null params reads as an empty object). */
Result<nlohmann::json> objectParams(const nlohmann::json& params);

}  // namespace quillon
