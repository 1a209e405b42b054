// The terminal capability database: finding a terminal's entry and reading its compiled form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace runner {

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

/// What the directory search depends on, taken from the environment.
struct TermSearchVars {
  std::optional<platform::OsString> terminfo;  ///< TERMINFO, raw
  std::optional<std::string> terminfo_dirs;    ///< TERMINFO_DIRS, when valid Unicode
  std::optional<std::filesystem::path> home;   ///< the user's home directory
};

/// TermSearchVars from the process environment (and platform::home_dir()).
TermSearchVars term_search_vars_from_env();

/// The directories to search, in order: TERMINFO; then either every part of TERMINFO_DIRS split
/// at ':' (an empty part is /usr/share/terminfo) or, without it, the home's ".terminfo",
/// /etc/terminfo, /lib/terminfo, /usr/share/terminfo and /boot/system/data/terminfo.
std::vector<std::filesystem::path> term_search_dirs(const TermSearchVars& vars);

/// The entry file of terminal `name`: in each directory that exists, "{first character}/{name}"
/// and then "{code point of the first character in lower-case hex}/{name}"; the first path
/// where something exists. Nothing for an empty name or when no path exists.
std::optional<std::filesystem::path> find_term_entry_file(
    std::string_view name, const std::vector<std::filesystem::path>& dirs);

/// The entry that is used when the terminal's own cannot be read under an msys console
/// (MSYSCON=mintty.exe): "cygwin", 8 colours, sgr0, bold, setaf and setab.
TermEntry builtin_term_entry();

/// The entry for the environment: TERM's entry from the database, else the built-in entry when
/// MSYSCON is "mintty.exe"; nothing when TERM is unset or not valid Unicode, or when no entry
/// is usable. Never fails: why an entry could not be read is not reported.
std::optional<TermEntry> term_entry_from_env();

}  // namespace runner
