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

#include "platform/os_string.h"
#include "text/term_entry.h"

namespace runner {

using text::parse_term_entry;
using text::ReadBytes;
using text::TermEntry;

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
