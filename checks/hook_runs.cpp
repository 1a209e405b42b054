#include "checks/hook_runs.h"
#include "text/utf8.h"

#include <algorithm>

#include "checks/hook_time_limit.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/system.h"
#include "runner/check_body.h"

namespace checks {
namespace {

constexpr std::string_view kHookVariable = "CHECK_BIN_EXE_tolv";
constexpr std::string_view kProgramVariablePrefix = "CHECK_BIN_EXE_";

// The names of the programs that the environment's other program-path variables stand for.
std::vector<std::string> other_program_names() {
  std::vector<std::string> names;
  for (const auto& [name, value] : platform::env_snapshot()) {
    const auto text = platform::from_os(name);
    if (text && text->starts_with(kProgramVariablePrefix)) {
      names.push_back(text->substr(kProgramVariablePrefix.size()));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

[[noreturn]] void fail_unset(std::source_location where = std::source_location::current()) {
  std::string message = "`" + std::string(kHookVariable) + "` is unset\nhelp: ";
  const std::vector<std::string> names = other_program_names();
  if (names.empty()) {
    message +=
        "if this is running within a unit test, move it to an integration test to gain "
        "access to `" +
        std::string(kHookVariable) + "`";
  } else {
    message += "available binary names are ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i != 0) message += ", ";
      message += platform::debug_quote_text(names[i]);
    }
  }
  runner::fail(message, where);
}

[[noreturn]] void fail_not_built(const std::string& error,
                                 std::source_location where = std::source_location::current()) {
  runner::fail("tolv binary must be built: " + error, where);
}

std::filesystem::path locate_hook() {
  if (auto value = platform::env_get(kHookVariable)) return std::filesystem::path(*value);
  std::filesystem::path directory = platform::executable_path().parent_path();
  if (directory.filename() == "deps") directory = directory.parent_path();
  std::filesystem::path beside = directory / ("tolv" + std::string(platform::exe_suffix()));
  bool found = false;
  try {
    found = platform::entry_exists(beside);
  } catch (const platform::IoError& lookup) {
    // Only an absence sends the user to the variable; a lookup that failed says why.
    fail_not_built("failed to find `" + platform::display(beside) + "`: " + lookup.diagnostic());
  }
  if (!found) fail_unset();
  return beside;
}

void require_regular_file(const std::filesystem::path& path) {
  std::string error;
  try {
    if (platform::entry_type(path) == platform::EntryType::File) return;
    error = "`" + platform::display(path) + "` is not a regular file";
  } catch (const platform::IoError& lookup) {
    error = "failed to find `" + platform::display(path) + "`: " + lookup.diagnostic();
  }
  fail_not_built(error);
}

}  // namespace

HookCommand::HookCommand(std::filesystem::path program, std::vector<platform::OsString> args) {
  spec_.program = std::move(program);
  spec_.args = std::move(args);
}

HookCommand& HookCommand::env(std::string_view name, std::string_view value) {
  return env_os(name, platform::to_os(value));
}

HookCommand& HookCommand::env_os(std::string_view name, const platform::OsString& value) {
  spec_.env_edits.push_back({std::string(name), value});
  return *this;
}

HookCommand& HookCommand::env_remove(std::string_view name) {
  spec_.env_edits.push_back({std::string(name), std::nullopt});
  return *this;
}

HookCommand& HookCommand::stdin_text(std::string_view text) {
  input_ = std::string(text);
  return *this;
}

HookCommand hook_command(const std::filesystem::path& home) {
  std::filesystem::path hook = locate_hook();
  require_regular_file(hook);
  // The file checked is the file started: a bare name is the one in the current directory, never
  // one that a search of PATH (or, on Windows, of the program's own directory) would find first.
  if (!hook.has_parent_path()) hook = std::filesystem::path(".") / hook;

  std::filesystem::path program = hook;
  std::vector<platform::OsString> args;
  const std::string runner_variable =
      "CHECK_TARGET_" + std::string(platform::target_name()) + "_RUNNER";
  if (const auto words = platform::env_get(runner_variable)) {
    // Split at every single space: the first word is started, the others come before the hook.
    std::vector<platform::OsString> parts;
    platform::OsString word;
    for (const auto c : *words) {
      if (c == ' ') {
        parts.push_back(std::move(word));
        word.clear();
      } else {
        word += c;
      }
    }
    parts.push_back(std::move(word));
    program = std::filesystem::path(parts.front());
    args.assign(parts.begin() + 1, parts.end());
    args.push_back(hook.native());
  }
  args.push_back(platform::to_os("plugin-session-start"));

  HookCommand command(std::move(program), std::move(args));
  command.env_os("MOX_HOME", home.native())
      .env_os("HOME", home.native())
      .env_os("USERPROFILE", home.native())
      .env_remove("TOLV_HANDOFF_CHILD")
      .env_remove("MOX_TRAMPOLINE_GUARD")
      .env_remove("TOLV_ECHO_COMMUNE")
      .env_remove("TOLV_SKIP_RESUME")
      .env_remove("DADIVO_CODE_TEAM_NAME");
  return command;
}

HookRunResult run_hook(const HookCommand& command, std::source_location where) {
  const std::optional<HookTimeLimit> limit = hook_time_limit();
  platform::ChildRun run;
  try {
    std::optional<std::chrono::nanoseconds> time_limit;
    if (limit) time_limit = limit->limit;
    run = platform::run_child(command.child_spec(), command.input(), time_limit);
  } catch (const platform::IoError& error) {
    runner::fail("failed to run tolv plugin-session-start: " + error.diagnostic(), where);
  }
  return judge_hook_run(std::move(run), limit, where);
}

HookRunResult judge_hook_run(platform::ChildRun run, const std::optional<HookTimeLimit>& limit,
                             std::source_location where) {
  if (run.timed_out) {
    runner::fail("tolv plugin-session-start timed out after " +
                     (limit ? limit->seconds_text : std::string("?")) +
                     "s; the hook and every process it started were ended",
                 where);
  }
  if (const std::size_t count = run.ended_leftovers; count > 0) {
    // Said like a scratch home that stays; the outcome is the hook's own.
    warn(std::string(runner::running_check_name()) + ": ended " + std::to_string(count) +
         (count == 1 ? " process" : " processes") +
         " that tolv plugin-session-start left running");
  }
  if (run.leftovers_unseen) {
    // What the hook's own tree held was ended all the same; what left it may still run.
    warn(std::string(runner::running_check_name()) +
         ": could not look for processes that tolv plugin-session-start left running: " +
         run.leftovers_unseen->diagnostic());
  }
  // A check that could not see all of the output cannot say what the output held, and a hook
  // that did not get all of its input was not asked what the check asks.
  for (const auto& [error, stream] :
       {std::pair{&run.out_error, "reading its standard output"},
        std::pair{&run.err_error, "reading its standard error"},
        std::pair{&run.in_error, "writing its standard input"}}) {
    if (*error) {
      runner::fail("failed to run tolv plugin-session-start: " + std::string(stream) + ": " +
                       (*error)->diagnostic(),
                   where);
    }
  }
  HookRunResult result;
  result.status = run.status;
  result.stdout_bytes = std::move(run.out);
  result.stderr_bytes = std::move(run.err);
  return result;
}

platform::ByteBuffer decode_lossy(platform::ByteBuffer bytes) {
  if (bytes.valid_utf8_size() == bytes.size()) return bytes;
  return platform::ByteBuffer::copy_of(text::utf8_lossy_after(bytes, bytes.valid_utf8_size()));
}

std::string join_text(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string joined;
  joined.reserve(size);
  for (const std::string_view piece : pieces) joined.append(piece);
  return joined;
}

}  // namespace checks
