/*
 * Decodes a compiled terminal entry in one forward pass: header, names, booleans, numbers, string
 * offsets, string table. The header's sizes tell where each section ends, so the sections must be
 * read in this order and even unwanted ones consumed. BufferedReader turns a callback that may
 * return short counts into exact reads. One broken rule discards the whole entry, and known_name
 * decides which valid values are kept.
 */
#include "text/term_entry.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace text {
namespace {

constexpr std::int16_t kMagic16 = 0432;   // numbers 16 bits wide
constexpr std::int16_t kMagic32 = 01036;  // numbers 32 bits wide
constexpr std::size_t kMaxBooleans = 44;
constexpr std::size_t kMaxNumbers = 39;
constexpr std::size_t kMaxStrings = 414;
constexpr std::size_t kBufferSize = 8192;

// The capabilities this program reads, at their positions in the compiled format.
struct Known {
  std::size_t position;
  const char* name;
};
constexpr std::array kKnownNumbers = {Known{13, "colors"}};
constexpr std::array kKnownStrings = {Known{27, "bold"}, Known{39, "sgr0"},   Known{131, "sgr"},
                                      Known{297, "op"},  Known{359, "setaf"}, Known{360, "setab"}};

// Gives null for a position this program has no use for; the caller then drops the value, having
// already checked it.
template <std::size_t N>
const char* known_name(const std::array<Known, N>& table, std::size_t position) {
  for (const Known& known : table) {
    if (known.position == position) return known.name;
  }
  return nullptr;
}

// Pulls bytes from the source through a buffer of 8 KiB.
class BufferedReader {
 public:
  // Keeps a reference to the callback, which must therefore outlive the reader.
  explicit BufferedReader(const ReadBytes& read) : read_(read) {}

  // Fills `out` with exactly `size` bytes; false when the data ends first.
  bool read_exact(char* out, std::size_t size) {
    while (size > 0) {
      // The source is asked again only once the buffer is drained. A short count is fine and the
      // loop goes on; a count of 0 means the end. The source may be read further than the entry
      // reaches.
      if (start_ == end_) {
        start_ = 0;
        end_ = read_(buffer_.data(), buffer_.size());
        if (end_ == 0) return false;
      }
      const std::size_t count = std::min(size, end_ - start_);
      std::memcpy(out, buffer_.data() + start_, count);
      start_ += count;
      out += count;
      size -= count;
    }
    return true;
  }

  bool read_bytes(std::string& out, std::size_t size) {
    // Replaces the old contents, so one string can serve several sections. A size of 0 succeeds
    // without asking the source.
    out.assign(size, '\0');
    return read_exact(out.data(), size);
  }

 private:
  const ReadBytes& read_;
  std::array<char, kBufferSize> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

std::uint32_t little_endian(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  // Goes from the highest byte down: 1A 01 becomes 0x011A, which is octal 0432.
  for (std::size_t i = width; i > 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  return value;
}

// A header size: -1 stands for 0, anything lower is refused.
std::optional<std::size_t> header_size(std::int16_t value) {
  if (value == -1) return 0;
  if (value < -1) return std::nullopt;
  return static_cast<std::size_t>(value);
}

}  // namespace

std::optional<std::uint32_t> TermEntry::number(std::string_view name) const {
  auto found = numbers.find(name);
  if (found == numbers.end()) return std::nullopt;
  return found->second;
}

const std::string* TermEntry::string(std::string_view name) const {
  auto found = strings.find(name);
  // The pointer leads into the map, so it must not be used after the entry is gone. Null means
  // absent, while an empty string is a capability that is present.
  return found == strings.end() ? nullptr : &found->second;
}

std::optional<TermEntry> parse_term_entry(const ReadBytes& read) {
  BufferedReader reader(read);
  std::string header;
  if (!reader.read_bytes(header, 12)) return std::nullopt;
  std::array<std::int16_t, 6> fields{};
  // Kept signed so that FF FF reads as -1, which header_size takes as an empty section.
  for (std::size_t i = 0; i < fields.size(); ++i)
    fields[i] = static_cast<std::int16_t>(little_endian(header, i * 2, 2));

  std::size_t number_width = 0;
  if (fields[0] == kMagic16)
    number_width = 2;
  else if (fields[0] == kMagic32)
    number_width = 4;
  else
    return std::nullopt;

  std::array<std::size_t, 5> sizes{};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::optional<std::size_t> size = header_size(fields[i + 1]);
    if (!size) return std::nullopt;
    sizes[i] = *size;
  }
  const auto [names_size, boolean_count, number_count, string_count, table_size] = sizes;
  // Counts are bounded before anything is allocated from them. An entry without names is refused,
  // which also makes back() valid below.
  if (names_size == 0 || boolean_count > kMaxBooleans || number_count > kMaxNumbers ||
      string_count > kMaxStrings)
    return std::nullopt;

  TermEntry entry;
  std::string bytes;
  if (!reader.read_bytes(bytes, names_size)) return std::nullopt;
  if (bytes.back() != '\0') return std::nullopt;
  bytes.pop_back();
  if (!is_utf8(bytes)) return std::nullopt;
  // Splits at each bar: "xterm|X terminal" gives two names. For the last one `bar` is npos, and
  // substr takes all that is left.
  for (std::size_t start = 0;;) {
    const std::size_t bar = bytes.find('|', start);
    entry.names.push_back(bytes.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }

  if (!reader.read_bytes(bytes, boolean_count)) return std::nullopt;
  for (std::size_t i = 0; i < boolean_count; ++i) {
    // Any byte other than 1 counts as not present and is no error.
    if (bytes[i] == 1) entry.booleans.push_back(i);
  }
  // Numbers start on an even offset.
  if ((names_size + boolean_count) % 2 != 0 && !reader.read_bytes(bytes, 1)) return std::nullopt;

  if (!reader.read_bytes(bytes, number_count * number_width)) return std::nullopt;
  // Values are compared unsigned, so the -1 that marks a missing number is all ones at the width
  // in use.
  const std::uint32_t absent = number_width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  for (std::size_t i = 0; i < number_count; ++i) {
    const std::uint32_t value = little_endian(bytes, i * number_width, number_width);
    if (value == absent) continue;
    if (const char* name = known_name(kKnownNumbers, i)) entry.numbers.emplace(name, value);
  }

  std::string offsets;
  if (!reader.read_bytes(offsets, string_count * 2)) return std::nullopt;
  // Offsets may point anywhere in the table and in any order, so all of it is read before the
  // first is resolved.
  std::string table;
  if (!reader.read_bytes(table, table_size)) return std::nullopt;
  for (std::size_t i = 0; i < string_count; ++i) {
    const std::uint32_t offset = little_endian(offsets, i * 2, 2);
    if (offset == 0xFFFF) continue;
    std::string value;
    // 0xFFFE marks a cancelled string, which keeps its empty value; other offsets must lie in the
    // table and reach a NUL there. Strings without a known name are checked too, so a bad one
    // still fails the entry.
    if (offset != 0xFFFE) {
      if (offset >= table.size()) return std::nullopt;
      const std::size_t end = table.find('\0', offset);
      if (end == std::string::npos) return std::nullopt;
      value = table.substr(offset, end - offset);
    }
    if (const char* name = known_name(kKnownStrings, i))
      entry.strings.emplace(name, std::move(value));
  }
  return entry;
}

std::optional<TermEntry> parse_term_entry(std::string_view bytes) {
  // Captured by reference, so each call shortens the same view and the next goes on from there.
  // Once the view is empty the count is 0, which the reader takes as the end.
  return parse_term_entry([&bytes](char* buffer, std::size_t size) {
    const std::size_t count = std::min(size, bytes.size());
    std::memcpy(buffer, bytes.data(), count);
    bytes.remove_prefix(count);
    return count;
  });
}

}  // namespace text
