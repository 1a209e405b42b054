// The runner's variables: every CHECK_* variable the runner reads, its name and what its value
// means, looked up through a function. The process's own values are read once, before the run:
// the options' variables with the command line, the rest when the program starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

#include "runner/settings.h"

namespace runner {

/// The variables that replace the default thresholds, as "WARN_MS,CRITICAL_MS".
inline constexpr std::string_view kUnitTimeVariable = "CHECK_TIME_UNIT";
inline constexpr std::string_view kIntegrationTimeVariable = "CHECK_TIME_INTEGRATION";
inline constexpr std::string_view kDocExampleTimeVariable = "CHECK_TIME_DOCEXAMPLE";
/// The number of workers when --test-threads is not given.
inline constexpr std::string_view kThreadsVariable = "CHECK_THREADS";
/// The stack size of the threads the runner starts when CHECK_MIN_STACK does not set one.
inline constexpr std::size_t kDefaultStackSize = 2 * 1024 * 1024;
/// The permit of -X experimental.
inline constexpr std::string_view kPermitVariable = "CHECK_ALLOW_EXPERIMENTAL";

/// The value of a variable when it is set and valid Unicode; nothing otherwise.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// A variable whose value the run cannot go on with. The caller fails the main thread with the
/// message, at `where`: the place that refused it.
struct VariableRefusal {
  std::string message;
  std::source_location where;
};

/// A refusal of the variable, at the place of the call.
VariableRefusal refuse(std::string message,
                       std::source_location where = std::source_location::current());

/// Whether the experimental permit is given: CHECK_ALLOW_EXPERIMENTAL set, to any value.
bool experimental_permitted(const VariableLookup& lookup);

/// CHECK_NOCAPTURE and CHECK_SHUFFLE: set to a value other than "0".
bool capture_switched_off(const VariableLookup& lookup);
bool shuffle_switched_on(const VariableLookup& lookup);

using ShuffleSeedReading = std::variant<std::optional<std::uint64_t>, VariableRefusal>;

/// The seed of CHECK_SHUFFLE_SEED: nothing when it is unset; a decimal number otherwise,
/// anything else refused: "CHECK_SHUFFLE_SEED is `{value}`, should be a number."
ShuffleSeedReading read_shuffle_seed(const VariableLookup& lookup);

using TimeOptionsReading = std::variant<std::optional<TimeOptions>, VariableRefusal>;

/// The time options for the two command-line flags: nothing when neither is given; otherwise
/// the thresholds of CHECK_TIME_UNIT, CHECK_TIME_INTEGRATION and CHECK_TIME_DOCEXAMPLE, read in
/// that order (an unset variable keeps the default), with `enforce` set by `ensure_time`. The
/// first malformed variable is refused with one of:
/// "Duration variable {name} expected to have 2 numbers separated by comma, but got {value}",
/// "Duration value in variable {name} is expected to be a number, but got {part}",
/// "Test execution warn time should be less or equal to the critical time".
TimeOptionsReading read_time_thresholds(bool report_time, bool ensure_time,
                                        const VariableLookup& lookup);

using ThreadCountReading = std::variant<std::optional<std::size_t>, VariableRefusal>;

/// The worker count of CHECK_THREADS: nothing when it is unset; a positive integer otherwise,
/// anything else refused: "CHECK_THREADS is `{value}`, should be a positive integer."
ThreadCountReading read_thread_count(const VariableLookup& lookup);

/// The stack size of the threads the runner starts, from CHECK_MIN_STACK: bytes as a decimal
/// number (optionally with a leading "+"), never less than 256 KiB; 2 MiB when it is unset or
/// not such a number.
std::size_t read_stack_size(const VariableLookup& lookup);

/// How much of the stack a failure report shows, from CHECK_BACKTRACE: unset or "0" is Off,
/// "full" is Full, any other value Short.
BacktraceStyle read_backtrace_style(const VariableLookup& lookup);

}  // namespace runner
