// The run: the selected checks, each on a worker thread of its own, their results reported in
// the order they arrive.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "runner/check.h"
#include "runner/cli/options.h"
#include "runner/report/report.h"

namespace runner {

/// Runs the selected checks, sending every event to `report`. Returns whether the run succeeded:
/// no check failed (Failed, FailedWithMessage, TimeLimitExceeded).
/// Throws platform::IoError when the report or the log file cannot be written.
bool run_and_report(const RunnerOptions& options, std::vector<CheckRecord> records, Report& report,
                    std::size_t workers);

/// The name of the check whose body runs on the calling thread; empty outside a check body,
/// and on the threads a body starts.
std::string_view running_check_name();

}  // namespace runner
