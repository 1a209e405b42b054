// Capability entries in the compiled format, laid out byte by byte for the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

/// Positions, counted from 0, of the capabilities the program reads.
namespace term_positions {
constexpr std::size_t kColors = 13;
constexpr std::size_t kSgr0 = 39;
constexpr std::size_t kSgr = 131;
constexpr std::size_t kOp = 297;
constexpr std::size_t kSetaf = 359;
constexpr std::size_t kSetab = 360;
constexpr std::uint16_t kAbsent = 0xFFFF;
constexpr std::uint16_t kCancelled = 0xFFFE;
}  // namespace term_positions

inline void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

/// An entry in the compiled format, before it is laid out as bytes.
struct EntryBytes {
  std::int16_t magic = 0432;
  std::string names = "test|a test terminal";
  std::vector<std::uint8_t> booleans;
  std::vector<std::uint32_t> numbers;  // in the entry's width; all bits set is absent
  std::vector<std::uint16_t> offsets;
  std::string table;

  void number(std::size_t position, std::uint32_t value) {
    const std::uint32_t absent = magic == 0432 ? 0xFFFF : 0xFFFFFFFF;
    if (numbers.size() <= position) numbers.resize(position + 1, absent);
    numbers[position] = value;
  }
  void string(std::size_t position, std::string_view value) {
    if (offsets.size() <= position) offsets.resize(position + 1, term_positions::kAbsent);
    offsets[position] = static_cast<std::uint16_t>(table.size());
    table += value;
    table += '\0';
  }
  void offset(std::size_t position, std::uint16_t value) {
    if (offsets.size() <= position) offsets.resize(position + 1, term_positions::kAbsent);
    offsets[position] = value;
  }

  std::string bytes() const {
    std::string out;
    put16(out, static_cast<std::uint16_t>(magic));
    put16(out, static_cast<std::uint32_t>(names.size() + 1));
    put16(out, static_cast<std::uint32_t>(booleans.size()));
    put16(out, static_cast<std::uint32_t>(numbers.size()));
    put16(out, static_cast<std::uint32_t>(offsets.size()));
    put16(out, static_cast<std::uint32_t>(table.size()));
    out += names;
    out += '\0';
    for (std::uint8_t b : booleans) out += static_cast<char>(b);
    if ((names.size() + 1 + booleans.size()) % 2 != 0) out += '\0';
    for (std::uint32_t n : numbers) {
      put16(out, n & 0xFFFF);
      if (magic != 0432) put16(out, n >> 16);
    }
    for (std::uint16_t o : offsets) put16(out, o);
    out += table;
    return out;
  }
};

/// A colour terminal like the common ones: 8 colours, sgr0, setaf, setab and op, two booleans.
inline EntryBytes colour_entry() {
  EntryBytes entry;
  entry.booleans = {1, 0, 1};
  entry.number(term_positions::kColors, 8);
  entry.string(term_positions::kSgr0, "\x1b[m");
  entry.string(term_positions::kSetaf, "\x1b[3%p1%dm");
  entry.string(term_positions::kSetab, "\x1b[4%p1%dm");
  entry.string(term_positions::kOp, "\x1b[39;49m");
  return entry;
}

}  // namespace testing_support
