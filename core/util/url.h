// Percent-encoding as browsers do it: encodeURIComponent / decodeURIComponent,
// and the application/x-www-form-urlencoded form of bodies and queries.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/result.h"

namespace quillon {

using FormFields = std::vector<std::pair<std::string, std::string>>;

/** Keeps A–Z a–z 0–9 - _ . ! ~ * ' ( ) and escapes every other byte as %XX. */
std::string encodeUriComponent(std::string_view text);
/** Fails on a "%" without two hex digits. */
Result<std::string> decodeUriComponent(std::string_view text);

/** name=value pairs joined with "&"; spaces as "+", A–Z a–z 0–9 * - . _ kept. */
std::string formEncode(const FormFields& fields);
/** The pairs of a form text or URL query (without "?"); "+" is a space; bad escapes are kept as they are. */
FormFields formDecode(std::string_view text);

}  // namespace quillon
