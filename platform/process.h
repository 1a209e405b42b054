// Starting a child program with three pipes and an edited environment, and waiting for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/byte_buffer.h"
#include "platform/error.h"
#include "platform/os_string.h"

namespace platform {

/// One change to a child's environment: set `name` to `value`, or remove `name` when `value` is
/// empty. A later edit of a name replaces every earlier edit of it.
struct EnvEdit {
  std::string name;
  std::optional<OsString> value;
};

/// How a child ended.
struct ExitStatus {
  /// The platform's unsigned 32-bit exit code (0 when the child was ended by a signal).
  std::uint32_t code = 0;
  /// The POSIX signal that ended the child, or 0.
  int signal = 0;

  bool success() const { return signal == 0 && code == 0; }
  /// "ExitStatus(ExitStatus(1))", or "ExitStatus(ExitStatus(signal 9))" for a signal.
  std::string render() const;
};

/// What to start.
struct ChildSpec {
  /// A path with a directory part is started exactly as named; a bare name is searched for as
  /// the system does (POSIX: the child's PATH).
  std::filesystem::path program;
  std::vector<OsString> args;  // after the program itself
  std::vector<EnvEdit> env_edits;
};

/// One end of a pipe, owned. Move-only; closing twice is fine.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(std::intptr_t handle) : handle_(handle) {}
  Pipe(Pipe&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  Pipe& operator=(Pipe&& other) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() { close(); }

  bool is_open() const { return handle_ != kNone; }
  /// The descriptor (POSIX) or handle (Windows), for the platform layer's own waits.
  std::intptr_t native_handle() const { return handle_; }
  /// Reads up to `buffer.size()` bytes; 0 at the end of the stream. Throws IoError.
  std::size_t read(std::span<char> buffer);
  /// Reads to the end of the stream, appending to `into`. Throws IoError; what was read before
  /// the error stays in `into`.
  void read_all(ByteBuffer& into);
  /// Writes every byte. Throws IoError (a closed reader gives kind BrokenPipe, never a signal).
  void write_all(std::string_view bytes);
  void close() noexcept;

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

/// What was left of a child's tree once it had exited.
struct Leftovers {
  /// How many processes were ended, where the system tells; 0 where it cannot.
  std::size_t ended = 0;
  /// Why the processes it left could not be looked for (Linux: /proc could not be read; Windows:
  /// the job could not be asked). What its process group or job held was ended all the same.
  std::optional<IoError> unseen;
};

/// A started child with its three pipes. The child leads a process tree of its own (a process
/// group on POSIX, a job object on Windows), so that it can be ended with everything it started.
/// A child that is destroyed without having been waited for is ended with its tree and reaped,
/// so no process outlives its owner.
class Child {
 public:
  /// Starts the program with stdin, stdout and stderr each on a fresh pipe, the caller's
  /// environment with the edits applied, the caller's working directory. Only the child's three
  /// pipe ends are inherited. Throws IoError when it cannot be started, and IoError of kind
  /// Interrupted once end_all_children has been called.
  static Child spawn(const ChildSpec& child_spec);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  Pipe& stdin_pipe() { return stdin_; }
  Pipe& stdout_pipe() { return stdout_; }
  Pipe& stderr_pipe() { return stderr_; }

  /// Waits without a time limit for the child to end. Throws IoError.
  ExitStatus wait();

  /// Ends the child and every process it started that is still in its tree. Never fails: a tree
  /// that has ended already is fine.
  void end_tree() noexcept;

  /// Once the child has exited: ends what is left of its tree (on POSIX, before the child is
  /// waited for) and what this process adopted from it (see adopt_orphans), and reaps those.
  /// Never fails: what could not be looked for is said in the result.
  Leftovers end_leftovers() noexcept;

  /// The child's process identifier.
  std::uint32_t id() const;
  /// The process handle on Windows (the identifier on POSIX), for the platform layer's own waits.
  std::intptr_t native_handle() const { return process_; }

 private:
  Child() = default;
  std::intptr_t process_ = -1;  // pid on POSIX, process handle on Windows
  // The job object handle on Windows; on POSIX, the number of the mark its tree carries where
  // orphans are found by their marks (see adopt_orphans), and -1 elsewhere.
  std::intptr_t tree_ = -1;
  bool waited_ = false;
  Pipe stdin_;
  Pipe stdout_;
  Pipe stderr_;
};

/// What one run of a child to its end gave.
struct ChildRun {
  std::uint32_t pid = 0;
  ExitStatus status;
  ByteBuffer out;
  ByteBuffer err;
  /// A stream that could not be read to its end keeps what was read before the error.
  std::optional<IoError> out_error;
  std::optional<IoError> err_error;
  /// The input could not be written for another reason than the child having closed its end
  /// (POSIX EPIPE, Windows ERROR_NO_DATA or ERROR_BROKEN_PIPE), which is no error of the run.
  std::optional<IoError> in_error;
  /// The time limit passed: the child and every process it started were ended, and `status` is
  /// how the child ended then.
  bool timed_out = false;
  /// How many processes the child had left running when it had exited by itself and both
  /// streams had ended; they were ended. Counted on Windows, and on Linux once adopt_orphans
  /// has been called; 0 where the system cannot tell.
  std::size_t ended_leftovers = 0;
  /// Why the processes the child left running could not be looked for, when they could not; what
  /// its process group or job held was ended all the same. Set only when `ended_leftovers` would
  /// be.
  std::optional<IoError> leftovers_unseen;
};

/// Runs a child to its end: starts it, writes `input` to its standard input and closes it (a
/// child that closes its end before reading it all is no error: it need not read; any other
/// failed write is kept in `in_error`), drains both output streams while it runs,
/// and waits for it to exit. Without a `limit` it waits as long as that takes, also for any
/// process the child left holding its output streams. With one, the limit covers everything
/// from the start until the child has exited and both streams have ended; when it passes, the
/// child's whole tree is ended and the run comes back with `timed_out`. Either way, nothing that
/// the child started outlives the run: what is left of its tree once the child has exited and
/// its streams have ended is ended and reaped (see `ended_leftovers`). Throws IoError when the
/// child cannot be started or waited for.
ChildRun run_child(const ChildSpec& child_spec, std::optional<std::string_view> input,
                   std::optional<std::chrono::nanoseconds> limit = std::nullopt);

/// Ends the tree of every child that is running now, with what the children's trees left to
/// this process (see adopt_orphans), and makes every later spawn fail with kind Interrupted: for
/// a process that is being interrupted. Safe to call from any thread.
void end_all_children() noexcept;

/// Ends the tree of every child that is running now, taking no lock and allocating nothing, and
/// waits for none of them: for a process that is about to end abnormally (memory ran out).
/// Windows: nothing; a child's job ends with the last handle to it.
void end_children_at_once() noexcept;

/// Linux: makes this process the subreaper of everything its children start, so that a
/// descendant that leaves its child's process group (a new session, a double fork) is handed to
/// this process when its parent goes, rather than to init, and run_child and end_all_children
/// can end it. Call it before any child starts. The children the process has already (inherited
/// through exec), and whatever they leave to it, are never ended nor reaped: when there are
/// any, every child started later carries a mark in its environment, APIC_TREE_OF, and a process
/// handed over counts as a child's when it carries the mark or is in a child's process group.
/// Where Linux refuses, every child carries a mark of its own instead, and what is left of its
/// tree is found in /proc by that mark. Elsewhere: nothing, and the process groups alone serve
/// (Windows: the job objects hold every descendant already).
void adopt_orphans() noexcept;

// Portable pieces, tested on every platform.

/// Refuses what no system can start as asked: a NUL character in the program path, an argument
/// or an environment value, and an environment variable name that is empty or holds '=' or a
/// NUL. Throws IoError of kind InvalidInput with `context`.
void check_child_spec(const ChildSpec& child_spec, const std::string& context);

/// Quotes one argument so that the Windows C runtime's parser gives it back unchanged.
std::wstring quote_windows_argument(std::wstring_view arg);

/// Joins the quoted program and arguments into a Windows command line. Throws IoError (kind
/// InvalidInput) when a word holds a NUL character or the program a double quote.
std::wstring windows_command_line(const std::vector<std::wstring>& program_and_args);

/// Splits a Windows command line into the program and its arguments as CommandLineToArgvW does:
/// the inverse of windows_command_line.
std::vector<std::wstring> split_windows_command_line(std::wstring_view line);

/// Applies edits to an environment in order; names compare case-insensitively (ASCII) when
/// `ignore_case` (Windows). The result keeps the snapshot's order, with new names at the end.
std::vector<std::pair<OsString, OsString>> apply_env_edits(
    std::vector<std::pair<OsString, OsString>> environment, const std::vector<EnvEdit>& edits,
    bool ignore_case);

}  // namespace platform
