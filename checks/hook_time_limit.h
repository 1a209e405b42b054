// The opt-in time limit of each hook run: CHECK_HOOK_TIMEOUT.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runner/check_body.h"

namespace checks {

inline constexpr std::string_view kHookTimeoutVariable = "CHECK_HOOK_TIMEOUT";

struct HookTimeLimit {
  std::chrono::nanoseconds limit;
  /// The number of seconds in its shortest form, as messages show it: "1", "2.5".
  std::string seconds_text;
};

using HookTimeLimitReading = std::variant<std::optional<HookTimeLimit>, runner::VariableRefusal>;

/// The hook time limit from the value of CHECK_HOOK_TIMEOUT (read lossily as UTF-8): nothing
/// for an empty value; otherwise a positive decimal number of seconds (digits, optionally a
/// point and more digits). Any other value is refused: "CHECK_HOOK_TIMEOUT is `{value}`, should
/// be a positive number of seconds." No system calls: the reading can be fuzzed alone.
HookTimeLimitReading read_hook_time_limit(std::string_view text);

/// The hook time limit of this process: nothing when CHECK_HOOK_TIMEOUT is unset or empty,
/// otherwise its value as read_hook_time_limit reads it. Read once per process; every later call
/// gives the same answer. A refused value fails the calling thread through runner::fail. The
/// program reads it on the main thread before any check starts (run_check_table's before_run).
std::optional<HookTimeLimit> hook_time_limit();

}  // namespace checks
