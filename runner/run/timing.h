// Time options: reading the thresholds, and the text of a duration.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "runner/cli/option_reading.h"

namespace runner {

/// The time options for the two command-line flags: nothing when neither is given; otherwise
/// the thresholds of CHECK_TIME_UNIT, CHECK_TIME_INTEGRATION and CHECK_TIME_DOCEXAMPLE, read in
/// that order (an unset variable, or one that is not valid Unicode, keeps the default), with
/// `enforce` set by `ensure_time`.
///
/// A malformed variable fails the calling thread through runner::fail (CheckFailure) with one of:
/// "Duration variable {name} expected to have 2 numbers separated by comma, but got {value}",
/// "Duration value in variable {name} is expected to be a number, but got {part}",
/// "Test execution warn time should be less or equal to the critical time".
std::optional<TimeOptions> read_time_options(bool report_time, bool ensure_time);

/// The hook time limit: nothing when CHECK_HOOK_TIMEOUT is unset or empty; otherwise its value,
/// a positive decimal number of seconds (digits, optionally a point and more digits). Read once
/// per process; every later call gives the same answer. Any other value fails the calling thread
/// through runner::fail: "CHECK_HOOK_TIMEOUT is `{value}`, should be a positive number of
/// seconds." The run loop reads it on the main thread before any check starts.
std::optional<HookTimeLimit> hook_time_limit();

/// A duration as a number of seconds for machine readers: whole seconds plus nanoseconds divided
/// by 10^9, as a double, in the shortest decimal form that reads back as the same double, with
/// no exponent and no trailing ".0" (0.5, 2, 0, 0.000000123). A negative duration reads as zero.
std::string seconds_value(std::chrono::nanoseconds duration);

/// A duration as seconds with `decimals` decimals and an "s", rounded to the nearest unit of the
/// last decimal (a tie goes up): 0.512s for a check (3), 0.51s for a run (2). A negative
/// duration reads as zero.
std::string duration_text(std::chrono::nanoseconds duration, int decimals = 3);

}  // namespace runner
