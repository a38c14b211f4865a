/*
 * Reads numbers from JSON numbers or decimal text, and writes doubles in JavaScript's
 * String(number) and toFixed forms. shortestNumber takes the shortest round-trip digits and
 * exponent from to_chars and places the decimal point by JavaScript's layout rules. toFixed prints
 * many more decimals than asked, then rounds that expansion half up by hand, carrying through
 * nines.
 */
#include "core/util/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quillon {

std::optional<double> parseDecimal(std::string_view text) {
  // Only ASCII space, tab, newline and carriage return are trimmed.
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // from_chars takes no leading plus, so one is dropped first: "+3" reads as 3.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  // from_chars also reads "inf" and "nan", and reports an error for out-of-range text such as
  // "1e999"; the checks below turn all of these into nothing.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "12abc" is refused.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> readNumber(const nlohmann::json& value) {
  if (value.is_number()) {
    double number = value.get<double>();
    // Non-finite JSON numbers are refused, like non-finite text.
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
  }
  if (value.is_string()) return parseDecimal(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::string shortestNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // -0.0 compares equal to 0, so it prints "0" without a sign.
  if (value == 0) return "0";
  // Shortest round-trip digits and exponent, then laid out as JavaScript does.
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  (void)error;
  std::string text(buffer, end);
  size_t e = text.find('e');
  std::string digits = text.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  // For 5800.123, to_chars writes "5.800123e+03", which gives the digits "5800123" and exponent 3,
  // so k = 7 and n = 4.
  int exponent = std::atoi(text.c_str() + e + 1);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // position of the decimal point after the first n digits
  std::string out = value < 0 ? "-" : "";
  // A whole number pads with zeros: 1e20 has digits "1" and n = 21, so twenty zeros follow.
  if (k <= n && n <= 21) {
    out += digits + std::string(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0." + std::string(static_cast<size_t>(-n), '0') + digits;
  } else {
    std::string mantissa = k == 1 ? digits : digits.substr(0, 1) + "." + digits.substr(1);
    out += mantissa + "e" + (n - 1 >= 0 ? "+" : "-") + std::to_string(std::abs(n - 1));
  }
  return out;
}

std::string toFixed(double value, int digits) {
  if (!std::isfinite(value)) return shortestNumber(value);
  // glibc prints the exact binary value; round that decimal expansion half up.
  char buffer[512];
  // Prints digits + 30 decimals of the magnitude; the sign is added back at the end.
  std::snprintf(buffer, sizeof buffer, "%.*f", digits + 30, std::fabs(value));
  std::string exact(buffer);
  size_t point = exact.find('.');
  std::string kept = exact.substr(0, point) + exact.substr(point + 1, static_cast<size_t>(digits));
  // The first dropped digit decides: 1.005 prints as 1.00499…, so its digit 4 keeps "100"; 0.125
  // is exact, its dropped digit is 5, and it rounds up.
  bool roundUp = exact[point + 1 + static_cast<size_t>(digits)] >= '5';
  if (roundUp) {
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i--)] = '0';
    // The carry ran past the first digit: 99.995 at two places turns "9999" into "0000", then
    // "10000".
    if (i < 0) {
      kept = "1" + kept;
    } else {
      ++kept[static_cast<size_t>(i)];
    }
  }
  // kept holds the integer digits followed by exactly `digits` decimals, so the rest are the
  // integer part: "10000" with two decimals has three.
  size_t integerDigits = kept.size() - static_cast<size_t>(digits);
  // Appended piece by piece: g++ 12 warns falsely about `"." + string` at -O2.
  std::string out;
  // Any negative input gets the minus, even one that rounds to zero: -0.001 gives "-0.00".
  if (value < 0) out.push_back('-');
  out.append(kept, 0, integerDigits);
  if (digits > 0) {
    out.push_back('.');
    out.append(kept, integerDigits, std::string::npos);
  }
  return out;
}

}  // namespace quillon
