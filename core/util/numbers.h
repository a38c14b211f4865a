// Numbers as the program's peers write them. Money and prices arrive as JSON
// numbers or as decimal text; both read the same. Written numbers use the shortest
// text that reads back to the same double, in JavaScript's number-to-text form,
// because peers and stored records expect that form.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

/** A finite number from a JSON number or a decimal text ("12.5", " 3 ", "1e3"); nothing otherwise. */
std::optional<double> readNumber(const nlohmann::json& value);
std::optional<double> parseDecimal(std::string_view text);

/** JavaScript's String(number): "1", "0.1", "1.5e-7", "1e+21", "-0" prints "0", "NaN", "Infinity". */
std::string shortestNumber(double value);

/** JavaScript's number.toFixed(digits) for |value| < 1e21: the exact binary value rounded half up, "-" for any
 * negative. */
std::string toFixed(double value, int digits);

}  // namespace quillon
