// Reading the runner's options from the command line and the runner's variables, with the
// variables looked up through a function: no system calls and no failure machinery, so that
// the reading can be fuzzed alone. runner/cli/options.h puts it to work on the process.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/cli/options.h"

namespace runner {

/// The variables that replace the default thresholds, as "WARN_MS,CRITICAL_MS".
inline constexpr std::string_view kUnitTimeVariable = "CHECK_TIME_UNIT";
inline constexpr std::string_view kIntegrationTimeVariable = "CHECK_TIME_INTEGRATION";
inline constexpr std::string_view kDocExampleTimeVariable = "CHECK_TIME_DOCEXAMPLE";
/// The number of workers when --test-threads is not given.
inline constexpr std::string_view kThreadsVariable = "CHECK_THREADS";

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

/// Options that were accepted. `options.logfile` is left unset: the path of --logfile is in
/// `logfile` as given, for the caller to turn into a path of the system.
struct ReadOptions {
  RunnerOptions options;
  std::optional<std::string> logfile;
};

using OptionReading = std::variant<ReadOptions, HelpRequested, ParseError, VariableRefusal>;

/// Reads the command line (`args[0]` is the program path, shown in the help; `args` may be
/// empty) and the variables that go with it: CHECK_ALLOW_EXPERIMENTAL, CHECK_NOCAPTURE,
/// CHECK_SHUFFLE, CHECK_SHUFFLE_SEED and, with --report-time or --ensure-time, the time threshold
/// variables. A malformed CHECK_SHUFFLE_SEED or time threshold variable is refused. The help
/// lists the rows of `formats` (the table of formats; only their names, help lines and permits
/// are read), and --format takes the name of one of them.
OptionReading read_options(const std::vector<std::string>& args, const VariableLookup& lookup,
                           std::span<const ReportFormat> formats);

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

/// The worker count from the value of CHECK_THREADS: nothing when it is unset; a positive
/// integer otherwise, anything else refused: "CHECK_THREADS is `{value}`, should be a positive
/// integer."
ThreadCountReading read_thread_count(const std::optional<std::string>& text);

}  // namespace runner
