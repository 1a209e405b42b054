// Raw operating-system strings: bytes on POSIX, UTF-16 units on Windows, and their conversions
// to and from UTF-8 text and their quoted rendering.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// A raw operating-system string: bytes on POSIX, UTF-16 on Windows. Not necessarily valid Unicode.
using OsString = std::filesystem::path::string_type;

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
