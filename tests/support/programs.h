// Starting the project's programs from the tests, and scratch directories for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "platform/tree_removal.h"

namespace testing_support {

/// Whether the programs are built with the sanitizers. Their runtimes open files of their own (the
/// check of a dynamic type reads the process's memory map), so under a descriptor limit that
/// leaves none to spare a sanitized program dies in them rather than meeting "Too many open
/// files" in its own code.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

/// A program of the project, in the output directory beside the running test program.
std::filesystem::path program(std::string_view name);

/// What a program did.
struct ProgramRun {
  std::uint32_t pid = 0;
  platform::ExitStatus status;
  std::string out;
  std::string err;
};

/// Runs a child to its end with `input` on its standard input and both outputs drained (see
/// platform::run_child). Throws IoError when the child cannot be started or an output cannot be
/// read.
ProgramRun run_spec(const platform::ChildSpec& child_spec, std::string_view input = {});

/// Reads a pipe to its end. Throws IoError.
std::string read_to_end(platform::Pipe& pipe);

/// The same child started through a Python script that prepares the process and then executes
/// the program in its place: `python3 -c SCRIPT SETTINGS... PROGRAM ARGS...`, so the script finds
/// its settings from sys.argv[1] on and the program after them.
platform::ChildSpec through_python(platform::ChildSpec child_spec, std::string_view script,
                                   std::vector<std::string> settings);

/// The same child started with a lower limit of open descriptors, soft and hard (POSIX only:
/// through Python's resource module, which then executes the program in its place).
platform::ChildSpec with_open_file_limit(platform::ChildSpec child_spec, unsigned limit);

/// The same child run without root's privileges. When the test runs as root (POSIX), through
/// Python, which gives up its supplementary groups, takes the group and user 65534 ("nobody") and
/// then executes the program in its place; unchanged otherwise. Such a child meets permission bits
/// as any user does, where root would pass them by.
platform::ChildSpec as_unprivileged(platform::ChildSpec child_spec);

/// Gives a directory and everything in it (links themselves, never what they point to) to the
/// user that as_unprivileged runs programs as, so that they may work in it; nothing when the test
/// does not run as root. Throws IoError.
void hand_to_unprivileged(const std::filesystem::path& path);

/// Runs a program to its end with the test's environment plus `edits`, `input` on its standard
/// input, and both outputs drained.
ProgramRun run_program(const std::filesystem::path& path, const std::vector<std::string>& args,
                       const std::vector<platform::EnvEdit>& edits = {},
                       std::string_view input = {});

/// A fresh directory under the system's temporary directory, removed when it goes.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// A raw operating-system string that is not valid Unicode: a lone 0xFF byte on POSIX, a lone
/// surrogate on Windows, between the letters a and b.
platform::OsString invalid_unicode();

/// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

/// The names of the entries of a directory, sorted.
std::vector<std::string> names_in(const std::filesystem::path& directory);

/// The names of the scratch homes (".tmp" and six characters) in the temporary directory.
std::vector<std::string> scratch_homes();
/// The same, in another directory.
std::vector<std::string> scratch_homes_in(const std::filesystem::path& directory);

/// What remove_tree did, for comparisons: "removed", or the error's full text ("removing {path}:
/// {diagnostic}").
std::string removal(const std::optional<platform::RemoveTreeError>& failure);

/// Whether every one of these processes has ended, waiting a few seconds at most for those that
/// are on their way out: a process ended by SIGKILL or by its job's end finishes exiting a
/// moment after the call that ended it has returned.
bool all_ended(const std::vector<std::uint32_t>& pids);

/// An edit that sets a variable.
platform::EnvEdit set(std::string name, std::string_view value);
/// An edit that removes a variable.
platform::EnvEdit unset(std::string name);

}  // namespace testing_support
