// The request schemas of the Deriv API as far as the stand-in checks them before it
// dispatches a call: for each call, the members it may carry, the JSON type of each,
// the values the schema enumerates and the members it requires. The options streams
// follow the options API's schemas strictly (an unlisted or missing member fails);
// the legacy endpoint checks the type of every member it knows and lets others pass,
// as its older schemas name some members differently. Pure functions, any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillon {

/**
 * The member of `request` that breaks `call`'s schema (wrong type, value outside the
 * schema's list, not listed, or required and missing); nothing when the request fits.
 * `call` is one of the calls the stand-in serves; `optionsStream` picks the strict rules.
 */
std::optional<std::string> schemaViolation(const std::string& call, const nlohmann::json& request, bool optionsStream);

}  // namespace quillon
