// Reading a terminal's capability entry in the compiled format. No system calls and no failure
// machinery: the reader takes its bytes through a callback and can be fuzzed alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

/// A terminal's entry, as far as this program reads it. Numbers and strings are kept under their
/// names for the capabilities this program knows ("colors"; "bold", "sgr0", "sgr", "op",
/// "setaf", "setab"); the others are checked while reading and then left out.
struct TermEntry {
  std::vector<std::string> names;
  /// Positions, counted from 0, of the boolean capabilities that are present.
  std::vector<std::size_t> booleans;
  std::map<std::string, std::uint32_t, std::less<>> numbers;
  /// Parameterized strings; an empty one is present (cancelled in the entry).
  std::map<std::string, std::string, std::less<>> strings;

  std::optional<std::uint32_t> number(std::string_view name) const;
  const std::string* string(std::string_view name) const;
};

/// Reads up to `size` bytes into `buffer`, returning how many; 0 at the end. May throw.
using ReadBytes = std::function<std::size_t(char* buffer, std::size_t size)>;

/// Reads an entry in the compiled format (magic 0432 with 16-bit numbers, 01036 with 32-bit
/// numbers) through an 8 KiB buffer. Nothing when the data breaks any rule of the format or ends
/// early. Whatever follows the string table (extended capabilities) is not read. Errors thrown
/// by `read` pass through.
std::optional<TermEntry> parse_term_entry(const ReadBytes& read);

/// parse_term_entry over bytes in memory.
std::optional<TermEntry> parse_term_entry(std::string_view bytes);

}  // namespace text
