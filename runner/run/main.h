// The runner's entry and run loop.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/check.h"
#include "runner/cli/options.h"
#include "runner/output.h"
#include "runner/report/report.h"

namespace runner {

/// What the program does before a run, on the main thread, once the command line is accepted
/// and before anything of the run is written: reading its own settings, say. A failure in it
/// (runner::fail) ends the process with status 101. Not called for --list or --help.
using BeforeRun = void (*)();

/// The program's whole runner: collects the arguments, copies the table, runs runner_main and
/// ends the process with its exit status (0 or 101).
[[noreturn]] void run_check_table(int argc, char** argv, std::span<const CheckRecord> table,
                                  BeforeRun before_run = nullptr);

/// Parses, lists or runs. Returns the exit status: 0, or 101 after an error, a failed check or a
/// failure on the main thread.
int runner_main(const std::vector<std::string>& args, std::vector<CheckRecord> records,
                BeforeRun before_run = nullptr);

/// The name of the check whose body runs on the calling thread; empty outside a check body,
/// and on the threads a body starts.
std::string_view running_check_name();

/// Writes the listing of the selected records in the chosen format to `out`, never coloured;
/// with --logfile, the file is created first and receives "test {name}" per entry. Throws
/// platform::IoError when `out` or the log file fails.
void list_checks(const RunnerOptions& options, std::span<const CheckRecord> records, Output& out);

/// The worker count: `--test-threads`, else CHECK_THREADS, else the logical processors (at least
/// 1). A malformed CHECK_THREADS fails on the calling thread.
std::size_t worker_count(const RunnerOptions& options);

/// Runs the selected checks, sending every event to `report`. Returns whether the run succeeded:
/// no check failed (Failed, FailedWithMessage, TimeLimitExceeded).
/// Throws platform::IoError when the report or the log file cannot be written.
bool run_checks(const RunnerOptions& options, std::vector<CheckRecord> records, Report& report,
                std::size_t workers);

}  // namespace runner
