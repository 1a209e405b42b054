// The process environment, read and changed behind one process-wide lock.
//
// POSIX getenv/setenv are not safe against each other across threads, and on Windows the C
// runtime keeps a copy of its own: every read and write of the environment in this program goes
// through these functions, which use the operating system's interface and one lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os_string.h"

namespace platform {

/// The value of a variable, raw, or nothing when it is not set.
std::optional<OsString> env_get(std::string_view name);

/// The value of a variable as UTF-8 text; nothing when it is unset or not valid Unicode.
std::optional<std::string> env_get_text(std::string_view name);

/// Sets a variable. Throws IoError when the system refuses (for instance a name holding '=').
void env_set(std::string_view name, const OsString& value);

/// Removes a variable; removing an unset one is fine. Throws IoError when the system refuses.
void env_remove(std::string_view name);

/// Every variable of the environment, in the system's order, taken in one go. Throws IoError when
/// the system cannot give it (Windows, for want of memory).
std::vector<std::pair<OsString, OsString>> env_snapshot();

}  // namespace platform
