// Expanding the parameterized strings of terminal capabilities ("\x1b[3%p1%dm"). No system calls
// and no failure machinery: an entry read from disk can be expanded and fuzzed alone.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace text {

/// A parameter or a value on the expander's stack: a number or a byte string.
using TermValue = std::variant<std::int32_t, std::string>;

/// The static variables %PA ... %PZ, which keep their values from one expansion to the next
/// of the same terminal.
struct StaticVariables {
  std::array<TermValue, 26> values{};
};

/// A capability that cannot be expanded; what() is the fault ("stack is empty", ...).
class ExpandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Expands `capability` with up to nine parameters (missing ones are the number 0), by the
/// terminal capability language: %p1..%p9, %d %o %x %X %s with flags, width and precision, %c,
/// %%, %'c' and %{n} constants, %l, %+ %- %* %/ %m, %& %| %^, %= %< %>, %A %O, %! %~, %i,
/// %P/%g with dynamic (a-z) and static (A-Z) variables, and %? %t %e %;. Every other byte is
/// copied. A sequence cut off by the end of the string is dropped.
///
/// Throws ExpandError with the message of the fault; nothing is returned then.
std::string expand_term_capability(std::string_view capability, std::span<const TermValue> params,
                                   StaticVariables& statics);

}  // namespace text
