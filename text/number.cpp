/*
 * Parses unsigned decimals in one pass, stopping at the first problem.
 */
#include "text/number.h"

namespace text {

NumberReading read_number(std::string_view text) {
  if (text.empty()) return {std::nullopt, "cannot parse integer from empty string"};
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return {std::nullopt, "invalid digit found in string"};
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return {std::nullopt, "invalid digit found in string"};
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps: after 1844674407370955161, a digit 5 still fits
    // and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) {
      return {std::nullopt, "number too large to fit in target type"};
    }
    value = value * 10 + digit;
  }
  return {value, {}};
}

}  // namespace text
