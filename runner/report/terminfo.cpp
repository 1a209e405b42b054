/*
 * Turns the environment into a terminal's capability entry. term_entry_from_env gathers the search
 * variables, has them expanded into an ordered list of directories, takes the first path that
 * exists and streams that file through BufferedReader into the parser. The parser reads the
 * sections strictly one after another, so each size in the header decides where the later ones
 * begin, and one broken section discards the whole entry. When no entry results, the built-in one
 * may take its place.
 */
#include "runner/report/terminfo.h"
#include "text/utf8.h"

#include <array>
#include <cstring>
#include <exception>
#include <utility>

#include "platform/error.h"
#include "platform/files.h"   // InputFile, home_dir
#include "platform/system.h"  // entry_type

namespace runner {
namespace {

constexpr std::int16_t kMagic16 = 0432;   // numbers 16 bits wide
constexpr std::int16_t kMagic32 = 01036;  // numbers 32 bits wide
// A count equal to its limit is accepted, one above it refuses the entry.
constexpr std::size_t kMaxBooleans = 44;
constexpr std::size_t kMaxNumbers = 39;
constexpr std::size_t kMaxStrings = 414;
constexpr std::size_t kBufferSize = 8192;

// The capabilities this program reads, at their positions in the compiled format.
struct Known {
  // Counted from 0 within its own section, so 13 means the fourteenth number, whatever booleans
  // come before it.
  std::size_t position;
  const char* name;
};
constexpr std::array kKnownNumbers = {Known{13, "colors"}};
constexpr std::array kKnownStrings = {Known{27, "bold"}, Known{39, "sgr0"},   Known{131, "sgr"},
                                      Known{297, "op"},  Known{359, "setaf"}, Known{360, "setab"}};

// Returns nullptr for a position the table does not list; callers then drop the value, which they
// have already checked.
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
  // Keeps only a reference, so the callable must outlive the reader.
  explicit BufferedReader(const ReadBytes& read) : read_(read) {}

  // Fills `out` with exactly `size` bytes; false when the data ends first.
  bool read_exact(char* out, std::size_t size) {
    // A size of 0 succeeds without asking the source, which lets empty sections pass even at the
    // end of the data.
    while (size > 0) {
      // Refilling waits until the buffer is drained, or unread bytes would be overwritten. A
      // request for 12 bytes with 5 left copies 5, refills, then copies 7.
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

  // Replaces what `out` held; after a failure its content is not usable.
  bool read_bytes(std::string& out, std::size_t size) {
    out.assign(size, '\0');
    return read_exact(out.data(), size);
  }

 private:
  const ReadBytes& read_;
  std::array<char, kBufferSize> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// Builds the value from the highest byte down: bytes 1A 01 give 0x011A, which is 0432 in octal.
// The caller must make sure that `at + width` lies within `bytes`. Without the cast to unsigned
// char, a byte from 0x80 up could be sign-extended and spoil the higher bits.
std::uint32_t little_endian(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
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

// The first code point of valid UTF-8 text, and the number of bytes it takes.
std::pair<char32_t, std::size_t> first_code_point(std::string_view text) {
  // The text must not be empty. The lead byte gives the length and the top bits, each further byte
  // adds six: C3 A9 has length 2 and yields (3 << 6) | 0x29 = 0xE9.
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t code = length == 1   ? lead
                  : length == 2 ? (lead & 0x1F)
                  : length == 3 ? (lead & 0x0F)
                                : (lead & 0x07);
  for (std::size_t i = 1; i < length && i < text.size(); ++i)
    code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return {code, std::min(length, text.size())};
}

std::string lower_hex(char32_t value) {
  std::string text;
  // The body runs at least once, so 0 becomes "0". Digits come out lowest first and are put in
  // front: 0x78 gives "8", then "78".
  do {
    text.insert(text.begin(), "0123456789abcdef"[value % 16]);
    value /= 16;
  } while (value != 0);
  return text;
}

// A path that cannot be examined counts as no directory, so the search moves on to the next one.
bool is_dir(const std::filesystem::path& path) {
  try {
    return platform::entry_type(path) == platform::EntryType::Directory;
  } catch (const platform::IoError&) {
    return false;
  }
}

// Only whether the lookup throws matters; the type it returns is ignored.
bool entry_found(const std::filesystem::path& path) {
  try {
    platform::entry_type(path);
    return true;
  } catch (const platform::IoError&) {
    return false;
  }
}

std::filesystem::path os_path(std::string_view text) {
  return std::filesystem::path(platform::to_os(text));
}

}  // namespace

std::optional<std::uint32_t> TermEntry::number(std::string_view name) const {
  auto found = numbers.find(name);
  if (found == numbers.end()) return std::nullopt;
  return found->second;
}

// The pointer leads into the map and is valid only while the entry keeps that string. nullptr
// means absent, an empty string means cancelled.
const std::string* TermEntry::string(std::string_view name) const {
  auto found = strings.find(name);
  return found == strings.end() ? nullptr : &found->second;
}

std::optional<TermEntry> parse_term_entry(const ReadBytes& read) {
  BufferedReader reader(read);
  std::string header;
  if (!reader.read_bytes(header, 12)) return std::nullopt;
  // Six 16-bit fields: the magic, then five section sizes. They are signed so that 0xFFFF reaches
  // header_size as -1.
  std::array<std::int16_t, 6> fields{};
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
  // At least one byte of names is needed for the terminator checked below. These limits also keep
  // the products of count and width small.
  if (names_size == 0 || boolean_count > kMaxBooleans || number_count > kMaxNumbers ||
      string_count > kMaxStrings)
    return std::nullopt;

  TermEntry entry;
  std::string bytes;
  if (!reader.read_bytes(bytes, names_size)) return std::nullopt;
  if (bytes.back() != '\0') return std::nullopt;
  bytes.pop_back();
  if (!text::is_utf8(bytes)) return std::nullopt;
  // "xterm|xterm terminal" gives "xterm" and "xterm terminal". The last part has no bar after it;
  // substr then cuts the oversized length to what remains.
  for (std::size_t start = 0;;) {
    const std::size_t bar = bytes.find('|', start);
    entry.names.push_back(bytes.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }

  if (!reader.read_bytes(bytes, boolean_count)) return std::nullopt;
  for (std::size_t i = 0; i < boolean_count; ++i) {
    // Bytes other than 1 count as not present, and do not refuse the entry.
    if (bytes[i] == 1) entry.booleans.push_back(i);
  }
  // Numbers start on an even offset.
  if ((names_size + boolean_count) % 2 != 0 && !reader.read_bytes(bytes, 1)) return std::nullopt;

  // With 20 bytes of names and 37 booleans the sum is 57, so one padding byte has been skipped by
  // now. The 12 header bytes are even and do not change the result.
  if (!reader.read_bytes(bytes, number_count * number_width)) return std::nullopt;
  const std::uint32_t absent = number_width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  for (std::size_t i = 0; i < number_count; ++i) {
    const std::uint32_t value = little_endian(bytes, i * number_width, number_width);
    if (value == absent) continue;
    if (const char* name = known_name(kKnownNumbers, i)) entry.numbers.emplace(name, value);
  }

  std::string offsets;
  // Offsets take two bytes under both magics; only the numbers change width.
  if (!reader.read_bytes(offsets, string_count * 2)) return std::nullopt;
  std::string table;
  if (!reader.read_bytes(table, table_size)) return std::nullopt;
  for (std::size_t i = 0; i < string_count; ++i) {
    const std::uint32_t offset = little_endian(offsets, i * 2, 2);
    if (offset == 0xFFFF) continue;
    std::string value;
    // 0xFFFE marks a cancelled string: it has no text to look up, so `value` stays empty and is
    // stored that way.
    if (offset != 0xFFFE) {
      // This runs before the name is looked up, so a bad offset refuses the entry even for a
      // capability that would be left out.
      if (offset >= table.size()) return std::nullopt;
      // In a table of "\x1b[1m", NUL, "\x1b[0m", NUL, offset 5 finds the end at 9 and takes four
      // bytes.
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
  // The lambda shortens the local view by reference, so each call continues where the last one
  // stopped. An empty view yields 0, the end of the data.
  return parse_term_entry([&bytes](char* buffer, std::size_t size) {
    const std::size_t count = std::min(size, bytes.size());
    std::memcpy(buffer, bytes.data(), count);
    bytes.remove_prefix(count);
    return count;
  });
}

TermSearchVars term_search_vars_from_env() {
  TermSearchVars vars;
  vars.terminfo = platform::env_get("TERMINFO");
  vars.terminfo_dirs = platform::env_get_text("TERMINFO_DIRS");
  vars.home = platform::home_dir();
  return vars;
}

std::vector<std::filesystem::path> term_search_dirs(const TermSearchVars& vars) {
  std::vector<std::filesystem::path> dirs;
  if (vars.terminfo) dirs.emplace_back(*vars.terminfo);
  // A variable that is set but empty still takes this branch and gives one empty part, hence only
  // /usr/share/terminfo. "a::b" gives a, /usr/share/terminfo, b.
  if (vars.terminfo_dirs) {
    std::string_view rest = *vars.terminfo_dirs;
    for (;;) {
      const std::size_t colon = rest.find(':');
      const std::string_view part = rest.substr(0, colon);
      dirs.push_back(part.empty() ? std::filesystem::path("/usr/share/terminfo") : os_path(part));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  } else {
    if (vars.home) dirs.push_back(*vars.home / ".terminfo");
    for (const char* dir :
         {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/boot/system/data/terminfo"})
      dirs.emplace_back(dir);
  }
  return dirs;
}

std::optional<std::filesystem::path> find_term_entry_file(
    std::string_view name, const std::vector<std::filesystem::path>& dirs) {
  if (name.empty()) return std::nullopt;
  // For "xterm" the two candidates are "x/xterm" and "78/xterm".
  const auto [code_point, length] = first_code_point(name);
  const std::filesystem::path file = os_path(name);
  const std::filesystem::path letter = os_path(name.substr(0, length));
  const std::filesystem::path hex = os_path(lower_hex(code_point));
  // Both forms are tried in one directory before the next, so the order of directories outranks
  // the form of the name.
  for (const std::filesystem::path& dir : dirs) {
    if (!is_dir(dir)) continue;
    for (const std::filesystem::path* sub : {&letter, &hex}) {
      std::filesystem::path path = dir / *sub / file;
      if (entry_found(path)) return path;
    }
  }
  return std::nullopt;
}

// It holds neither "sgr" nor "op", so string() returns nullptr for them. The colour strings still
// carry their parameter: setaf with 1 expands to "\x1b[31m".
TermEntry builtin_term_entry() {
  TermEntry entry;
  entry.names = {"cygwin"};
  entry.numbers.emplace("colors", 8);
  entry.strings.emplace("sgr0", "\x1b[0m");
  entry.strings.emplace("bold", "\x1b[1m");
  entry.strings.emplace("setaf", "\x1b[3%p1%dm");
  entry.strings.emplace("setab", "\x1b[4%p1%dm");
  return entry;
}

std::optional<TermEntry> term_entry_from_env() {
  std::optional<std::string> term = platform::env_get_text("TERM");
  if (!term) return std::nullopt;
  // Any failure, whatever its reason, only means that this entry is not used.
  try {
    if (std::optional<std::filesystem::path> file =
            find_term_entry_file(*term, term_search_dirs(term_search_vars_from_env()))) {
      platform::InputFile input(*file);
      std::optional<TermEntry> entry = parse_term_entry(
          [&input](char* buffer, std::size_t size) { return input.read(buffer, size); });
      // A file that was found but does not parse ends the search; later directories are not tried.
      if (entry) return entry;
    }
  } catch (const std::exception&) {}
  // An unset MSYSCON compares unequal to the text, so it leads to nothing.
  if (platform::env_get_text("MSYSCON") == "mintty.exe") return builtin_term_entry();
  return std::nullopt;
}

}  // namespace runner
