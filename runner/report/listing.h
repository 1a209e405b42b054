// The listing of --list, in the format the command line chose: a lister beside the reports.
#pragma once

#include <span>

#include "runner/check.h"
#include "runner/cli/options.h"
#include "runner/report/report.h"

namespace runner {

/// Writes the listing of the selected records to `out`: plain ("{name}: test" lines and a count
/// line) for the pretty and JUnit formats, terse (the entry lines only), or JSON (discovery,
/// discovered and completed lines). With `logfile`, the file is created first and receives
/// "test {name}" per entry. Throws platform::IoError when `out` or the log file fails.
void list_checks(const RunnerOptions& options, std::span<const CheckRecord> records,
                 ReportOutput& out);

}  // namespace runner
