// Reading decimal numbers from text, with the reason when the text is not one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace text {

/// An unsigned 64-bit decimal number read from text, or why the text is not one.
struct NumberReading {
  std::optional<std::uint64_t> value;
  /// Without a value: "cannot parse integer from empty string", "invalid digit found in string"
  /// or "number too large to fit in target type". Empty with a value.
  std::string_view reason;
};

/// Reads an optional leading "+" followed by decimal digits and nothing else, into 64 bits.
/// Characters are read left to right; the first problem met gives the reason.
NumberReading read_number(std::string_view text);

}  // namespace text
