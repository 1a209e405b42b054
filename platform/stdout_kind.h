// Standard output as a terminal: whether it is one, and the Windows console's text attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

/// Whether standard output is a terminal. POSIX: a terminal device. Windows: a console
/// (`GetConsoleMode` succeeds), or a pipe whose name marks the pseudo-terminal of an msys or
/// cygwin terminal window (see is_msys_pty_pipe_name). Anything else, a failed query included,
/// is not a terminal.
bool stdout_is_terminal();

/// Whether a pipe's file name (as the file-name query gives it, "\msys-...-pty0-to-master")
/// names an msys or cygwin pseudo-terminal: the part after the last backslash starts with
/// "msys-" or "cygwin-" and contains "-pty".
bool is_msys_pty_pipe_name(std::string_view name);

/// Whether this system has the Windows console, whose text attributes the functions below
/// read and set. False on POSIX.
bool has_console_attributes();

/// The text attribute word of the console behind standard output (`GetConsoleScreenBufferInfo`),
/// or nothing when the query fails (not a console, or no console on this system).
std::optional<std::uint16_t> stdout_console_attributes();

/// Sets the text attributes of the console behind standard output (`SetConsoleTextAttribute`).
/// The outcome is not examined: when standard output is not a console nothing changes, and
/// nothing ever enters the output stream. Does nothing without a console.
void set_stdout_console_attributes(std::uint16_t attributes) noexcept;

}  // namespace platform
