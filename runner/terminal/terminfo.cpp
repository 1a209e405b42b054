/*
 * Turns the terminal name in TERM into a parsed capability entry. term_entry_from_env drives the
 * rest: it gathers the search variables, turns them into an ordered list of directories, probes
 * these for a file, and feeds that file's bytes to parse_term_entry. Nothing is kept between
 * calls, so each call reads the environment and the disk anew. A failure on the way counts as
 * having no entry, which leaves the built-in one as the last resort.
 */
#include "runner/terminal/terminfo.h"
#include "text/utf8.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/files.h"   // InputFile, home_dir
#include "platform/system.h"  // entry_type

namespace runner {
namespace {

// The first code point of valid UTF-8 text, and the number of bytes it takes.
std::pair<char32_t, std::size_t> first_code_point(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  // Sorts by lead byte alone, so the text must be non-empty, valid UTF-8. For C3 A9 the length is
  // 2 and the code is (0x03 << 6) | 0x29 = 0xE9.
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
  // The body runs before the test so that 0 gives "0". Digits come lowest first and go in at the
  // front: 0x78 yields "8", then "78".
  do {
    text.insert(text.begin(), "0123456789abcdef"[value % 16]);
    value /= 16;
  } while (value != 0);
  return text;
}

bool is_dir(const std::filesystem::path& path) {
  try {
    return platform::entry_type(path) == platform::EntryType::Directory;
  } catch (const platform::IoError&) {
    return false;
  }
}

bool entry_found(const std::filesystem::path& path) {
  try {
    // The type is ignored: whatever exists counts, and only a throw means no.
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
  if (vars.terminfo_dirs) {
    std::string_view rest = *vars.terminfo_dirs;
    for (;;) {
      const std::size_t colon = rest.find(':');
      // Without a colon the count is npos and takes the whole rest. Thus "a::b" gives a, the
      // default directory and b, and a variable that is set but empty gives the default alone.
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
  // first_code_point reads the first byte unchecked.
  if (name.empty()) return std::nullopt;
  const auto [code_point, length] = first_code_point(name);
  const std::filesystem::path file = os_path(name);
  const std::filesystem::path letter = os_path(name.substr(0, length));
  const std::filesystem::path hex = os_path(lower_hex(code_point));
  for (const std::filesystem::path& dir : dirs) {
    if (!is_dir(dir)) continue;
    // For "xterm" this tries x/xterm, then 78/xterm, before the next directory.
    for (const std::filesystem::path* sub : {&letter, &hex}) {
      std::filesystem::path path = dir / *sub / file;
      if (entry_found(path)) return path;
    }
  }
  return std::nullopt;
}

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
      if (entry) return entry;
    }
  } catch (const std::exception&) {}
  // Reached when no file was found, it did not parse, or something threw. An unset TERM has
  // returned earlier, whatever MSYSCON says.
  if (platform::env_get_text("MSYSCON") == "mintty.exe") return builtin_term_entry();
  return std::nullopt;
}

}  // namespace runner
