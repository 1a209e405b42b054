// Process-wide services: standard streams, paths, files, processors, randomness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"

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

/// Whether anything is at a path (a dangling symbolic link counts).
bool entry_exists(const std::filesystem::path& path);

/// What remove_tree could not remove: the first entry that stayed, and the system's error
/// (context "removing {path}").
struct RemoveTreeError {
  std::filesystem::path path;
  IoError error;
};

/// POSIX: the descriptors remove_tree needs beyond those the process holds, whatever the depth:
/// the tree's own, the deepest open directory's, and one more for a moment (a listing's, or the
/// next directory opened). It keeps up to 32 directories open while descriptors last, and fewer
/// once the system refuses one; below this many it fails with "Too many open files".
inline constexpr std::size_t kRemoveTreeDescriptors = 3;

/// Removes a directory tree (or the single entry that `path` names), with no limit on its depth
/// and with a bounded number of open descriptors or handles whatever the depth. Symbolic links
/// and junctions inside are removed, never followed. POSIX: a directory on another mount than
/// `path` (another file system, or a bind mount) is neither entered nor removed; it stays, named
/// by an error of kind Other, "{path} is a mount point, which was not entered". When an entry
/// cannot be removed for want of permission, the directories concerned get the owner's
/// permissions back (POSIX: u+rwx; Windows: the read-only attribute of files and directories is
/// cleared) and the removal is tried once more; the directory holding `path` is never changed.
/// What still cannot be removed stays, the rest goes, and the first failure is returned. A tree
/// that is gone at the end counts as removed, as does a path where nothing is.
[[nodiscard]] std::optional<RemoveTreeError> remove_tree(
    const std::filesystem::path& path) noexcept;

/// Creates `depth` new directories nested in `dir`, each named "d" (dir/d/d/...) and holding a
/// file "f" of a few bytes, never naming a path longer than the system takes: POSIX works
/// relative to open directories, Windows takes verbatim paths (up to 32,767 characters). The
/// deepest `locked` directories are then made hard to remove for their owner: POSIX mode 0 for
/// the deepest and 0500 for the others; Windows the read-only attribute on them and their
/// files. Meant for tests and fixtures. Throws IoError.
void create_dir_chain(const std::filesystem::path& dir, std::size_t depth, std::size_t locked = 0);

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
