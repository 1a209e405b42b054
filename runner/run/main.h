// The runner's entry and run loop.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "runner/check.h"
#include "runner/cli/options.h"
#include "runner/report/report.h"

namespace runner {

/// The program's whole runner: collects the arguments, copies the table, runs runner_main and
/// ends the process with its exit status (0 or 101).
[[noreturn]] void run_check_table(int argc, char** argv, std::span<const CheckRecord> table);

/// Parses, lists or runs. Returns the exit status: 0, or 101 after an error, a failed check or a
/// failure on the main thread.
int runner_main(const std::vector<std::string>& args, std::vector<CheckRecord> records);

/// The worker count: `--test-threads`, else CHECK_THREADS, else the logical processors (at least
/// 1). A malformed CHECK_THREADS fails on the calling thread.
std::size_t worker_count(const RunnerOptions& options);

/// Runs the selected checks, sending every event to `report`. Returns whether the run succeeded:
/// no check failed (Failed, FailedWithMessage, TimeLimitExceeded).
/// Throws platform::IoError when the report or the log file cannot be written.
bool run_checks(const RunnerOptions& options, std::vector<CheckRecord> records, Report& report,
                std::size_t workers);

}  // namespace runner
