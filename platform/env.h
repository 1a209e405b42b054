// The process environment, read and changed behind one process-wide lock.
//
// POSIX getenv/setenv are not safe against each other across threads, and on Windows the C
// runtime keeps a copy of its own: every read and write of the environment in this program goes
// through these functions, which use the operating system's interface and one lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

/// A raw operating-system string: bytes on POSIX, UTF-16 on Windows. Not necessarily valid Unicode.
using OsString = std::filesystem::path::string_type;

/// The value of a variable, raw, or nothing when it is not set.
std::optional<OsString> env_get(std::string_view name);

/// The value of a variable as UTF-8 text; nothing when it is unset or not valid Unicode.
std::optional<std::string> env_get_text(std::string_view name);

/// Sets a variable. Throws IoError when the system refuses (for instance a name holding '=').
void env_set(std::string_view name, const OsString& value);

/// Removes a variable; removing an unset one is fine. Throws IoError when the system refuses.
void env_remove(std::string_view name);

/// Every variable of the environment, in the system's order, taken in one go.
std::vector<std::pair<OsString, OsString>> env_snapshot();

/// Converts UTF-8 text to an OsString.
OsString to_os(std::string_view text);

/// Converts an OsString to UTF-8, or nothing when it is not valid Unicode.
std::optional<std::string> from_os(const OsString& value);

/// Converts an OsString to UTF-8, putting U+FFFD in place of what is not valid.
std::string from_os_lossy(const OsString& value);

/// The diagnostic rendering of a raw string: in double quotes, with backslashes, quotes and
/// control characters escaped ("C:\\Temp\\x", "a\"b", "\u{1b}"), bytes that are not valid
/// UTF-8 written as \xNN (POSIX) and unpaired surrogates as \u{d800} (Windows).
std::string debug_quote(const OsString& value);

/// The diagnostic rendering of UTF-8 text (see debug_quote).
std::string debug_quote_text(std::string_view text);

}  // namespace platform
