// The program's entry: the arguments, the help, the command line's errors, and the run or the
// listing it asks for, ending the process with the status.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "runner/check.h"
#include "runner/cli/options.h"

namespace runner {

/// What the program does before a run, on the main thread, once the command line is accepted
/// and before anything of the run is written: reading its own settings, say. A failure in it
/// (runner::fail) ends the process with status 101. Not called for --list or --help.
using BeforeRun = void (*)();

/// The program's whole runner: reads the runner's variables that are not options, collects the
/// arguments, copies the table, runs runner_main and ends the process with its exit status (0 or
/// 101).
[[noreturn]] void run_check_table(int argc, char** argv, std::span<const CheckRecord> table,
                                  BeforeRun before_run = nullptr);

/// Parses, lists or runs. Returns the exit status: 0, or 101 after an error, a failed check or a
/// failure on the main thread.
int runner_main(const std::vector<std::string>& args, std::vector<CheckRecord> records,
                BeforeRun before_run = nullptr);

/// The worker count: `--test-threads`, else CHECK_THREADS, else the logical processors (at least
/// 1). A malformed CHECK_THREADS fails on the calling thread.
std::size_t worker_count(const RunnerOptions& options);

}  // namespace runner
