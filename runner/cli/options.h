// The runner options: what the command line and the runner's variables set.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/settings.h"

namespace runner {

/// Produced once from the command line; read-only afterwards.
struct RunnerOptions {
  bool list = false;
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  IgnoredMode ignored_mode = IgnoredMode::Exclude;
  bool exclude_expected_failures = false;
  bool force_run_in_process = false;
  bool run_checks = true;
  bool run_benchmarks = false;
  std::optional<std::filesystem::path> logfile;
  bool no_capture = false;
  ColourChoice colour = ColourChoice::Auto;
  /// The name of the chosen row of the table of formats (runner/report/formats.h).
  std::string format = "pretty";
  bool show_output = false;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<std::size_t> test_threads;
  std::optional<TimeOptions> time_options;
  bool fail_fast = false;

  /// How long a check may run, with several workers, before it is reported as long-running.
  /// Not an option of the command line; tests shorten it.
  std::chrono::nanoseconds long_running_after = std::chrono::seconds(60);
};

/// The help was asked for: the process writes `text` to standard output and ends with status 0.
struct HelpRequested {
  std::string text;
};

/// A command line that was not accepted. The caller writes "error: " + text + a line end to
/// standard error and ends the process with status 101.
struct ParseError {
  std::string text;
};

/// What parse_options produced: runner options, the help, or an error.
using ParseResult = std::variant<RunnerOptions, HelpRequested, ParseError>;

/// Reads the command line (`args[0]` is the program path, shown in the help; `args` may be
/// empty) and the variables of the process that go with it: CHECK_ALLOW_EXPERIMENTAL,
/// CHECK_NOCAPTURE, CHECK_SHUFFLE, CHECK_SHUFFLE_SEED and, with --report-time or --ensure-time,
/// the time threshold variables. `formats` is the table of formats (runner/report/formats.h),
/// which the help lists and --format chooses from; its first row is "pretty".
///
/// Throws CheckFailure (its report written by runner::fail) for a malformed CHECK_SHUFFLE_SEED or
/// time threshold variable; the caller, on the main thread, ends with status 101.
ParseResult parse_options(const std::vector<std::string>& args,
                          std::span<const ReportFormat> formats);

}  // namespace runner
