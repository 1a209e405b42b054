// The road every check takes to run the hook program once: its command, its run, its output.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "checks/hook_time_limit.h"
#include "checks/isolation.h"
#include "platform/byte_buffer.h"
#include "platform/env.h"
#include "platform/os_string.h"
#include "platform/process.h"

namespace checks {

/// What runs the hook program: program, arguments, environment edits, standard input.
class HookCommand {
 public:
  HookCommand(std::filesystem::path program, std::vector<platform::OsString> args);

  /// Sets a variable for the hook program; a later edit of a name replaces earlier ones.
  HookCommand& env(std::string_view name, std::string_view value);
  HookCommand& env_os(std::string_view name, const platform::OsString& value);
  /// Removes a variable from the hook program's environment.
  HookCommand& env_remove(std::string_view name);
  /// Sets what the hook program reads; a second call replaces the first.
  HookCommand& stdin_text(std::string_view text);

  const platform::ChildSpec& child_spec() const { return spec_; }
  const std::optional<std::string>& input() const { return input_; }

 private:
  platform::ChildSpec spec_;
  std::optional<std::string> input_;
};

/// Locates the hook program and builds its command with the scratch home as MOX_HOME, HOME and
/// USERPROFILE and the product's steering variables removed. Fails the check when the hook
/// program cannot be found.
HookCommand hook_command(const std::filesystem::path& home);

/// The exit status and everything the hook program wrote on its two streams.
struct HookRunResult {
  platform::ExitStatus status;
  platform::ByteBuffer stdout_bytes;
  platform::ByteBuffer stderr_bytes;
};

/// Runs the hook program to its end, writing its input and draining both outputs meanwhile.
/// Fails the check, at the caller's position, when it cannot be started or waited for, when one
/// of its streams fails (see judge_hook_run), and when the opt-in hook time limit
/// (CHECK_HOOK_TIMEOUT) passes, after ending the hook and every process it started.
HookRunResult run_hook(const HookCommand& command,
                       std::source_location where = std::source_location::current());

/// What run_hook makes of a finished run: fails the check when the time limit passed, or when a
/// stream could not be read or the input could not be written other than by the hook closing
/// its end ("failed to run tolv plugin-session-start: {what}: {error}"); names the processes
/// the hook left running; otherwise gives the status and both streams.
HookRunResult judge_hook_run(platform::ChildRun run, const std::optional<HookTimeLimit>& limit,
                             std::source_location where = std::source_location::current());

/// Reads bytes as UTF-8, with U+FFFD in place of each maximal invalid subpart. Valid bytes come
/// back as the same buffer, without a copy.
platform::ByteBuffer decode_lossy(platform::ByteBuffer bytes);

/// Joins pieces into one text with a single allocation: for failure messages that quote a whole
/// output stream.
std::string join_text(std::initializer_list<std::string_view> pieces);

}  // namespace checks
