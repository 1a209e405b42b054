// Process-wide services: standard streams, paths, files, processors, randomness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/os_string.h"

namespace platform {

/// Prepares the process once, first thing in main: a standard stream that is closed keeps its
/// number taken and writes to it fail (POSIX; on Windows a missing standard handle stays
/// missing), SIGPIPE ignored (a closed pipe becomes a BrokenPipe error), standard streams in
/// binary mode, no error dialogs on Windows.
void init_process();

/// Ends the process with `status` after flushing the C streams. POSIX: std::exit. Windows: the
/// C runtime's exit handlers are left out. One of them, the C++ runtime's, deletes a thread key,
/// and the threads library's key lock was seen to stay taken for good after several threads had
/// ended at the same moment: the process hung in exit. Nothing of this program's output waits in
/// those handlers; it is written straight to the handles.
[[noreturn]] void exit_process(int status);

/// The process's arguments as the system gave them (on Windows from the wide command line, not
/// from `argv`).
std::vector<OsString> process_arguments(int argc, char** argv);

/// Writes bytes to standard output / standard error, unbuffered: no carriage return is ever
/// added, and UTF-8 reaches a Windows console intact. Throws IoError.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);

/// Writes out what write_stdout holds back: on Windows, the start of a UTF-8 sequence cut off by
/// the end of the last write to a console (as U+FFFD, since its end never came); nothing on
/// POSIX. Called before the console's text attributes change, so that text keeps the colour it
/// was written in. Throws IoError.
void flush_stdout();

/// The running executable's absolute path.
std::filesystem::path executable_path();

/// This process's identifier.
std::uint32_t process_id();

/// The system's directory for temporary files.
std::filesystem::path temp_dir();

/// Creates one directory that must not exist yet (owner-only permissions on POSIX).
/// Throws IoError; kind AlreadyExists when the name is taken.
void create_new_dir(const std::filesystem::path& path);

/// Creates a directory and its missing parents; existing ones are fine. Throws IoError.
void create_dirs(const std::filesystem::path& path);

/// Creates or truncates a file and writes `bytes` to it. Throws IoError.
void write_file(const std::filesystem::path& path, std::string_view bytes);

/// What a path names.
enum class EntryType { File, Directory, Other };

/// The type of what a path names, following symbolic links. Throws IoError (kind NotFound when
/// nothing is there).
EntryType entry_type(const std::filesystem::path& path);

/// Whether anything is at a path (a dangling symbolic link counts). Only "no such file" and "not
/// a directory" (Windows: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND) mean that nothing is there;
/// any other failure of the lookup throws IoError, so that it is never taken for an absence.
bool entry_exists(const std::filesystem::path& path);

/// The number of logical processors, 0 when the system does not say.
unsigned logical_processors();

/// 64 random bits from the operating system's generator.
std::uint64_t os_random();

/// The build's target, as runner variable names spell it: "X86_64_LINUX", "X86_64_WINDOWS".
std::string_view target_name();

/// The platform's executable suffix: ".exe" on Windows, "" elsewhere.
std::string_view exe_suffix();

/// A path as UTF-8 for messages (lossy where the path is not valid Unicode).
std::string display(const std::filesystem::path& path);

}  // namespace platform
