// The runner options: what the command line and the runner's variables set.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace runner {

enum class IgnoredMode { Exclude, Include, Only };
enum class ColorChoice { Auto, Always, Never };
enum class OutputFormat { Pretty, Terse, Json, Junit };

/// Warn and critical time of one kind of check.
struct TimeThreshold {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;
};

/// Present when durations are measured and shown.
struct TimeOptions {
  bool enforce = false;
  TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThreshold doc_example{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
};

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
  ColorChoice color = ColorChoice::Auto;
  OutputFormat format = OutputFormat::Pretty;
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

/// The help has been written to standard output; the process ends with status 0.
struct HelpShown {};

/// A command line that was not accepted. The caller writes "error: " + text + a line end to
/// standard error and ends the process with status 101.
struct ParseError {
  std::string text;
};

/// What parse_options produced: runner options, the help, or an error.
using ParseResult = std::variant<RunnerOptions, HelpShown, ParseError>;

class ReportOutput;  // runner/report/report.h

/// Reads the command line (`args[0]` is the program path, shown in the help; `args` may be
/// empty) and the variables that go with it: CHECK_ALLOW_EXPERIMENTAL, CHECK_NOCAPTURE,
/// CHECK_SHUFFLE, CHECK_SHUFFLE_SEED and, with --report-time or --ensure-time, the time threshold
/// variables. The help and the deprecation warning of --logfile are written to `out`; a failed
/// help write gives the error "failed printing to stdout: {diagnostic}", a failed warning write
/// is ignored.
///
/// Throws CheckFailure (its report written by runner::fail) for a malformed CHECK_SHUFFLE_SEED or
/// time threshold variable; the caller, on the main thread, ends with status 101.
ParseResult parse_options(const std::vector<std::string>& args, ReportOutput& out);

/// parse_options writing to standard output.
ParseResult parse_options(const std::vector<std::string>& args);

}  // namespace runner
