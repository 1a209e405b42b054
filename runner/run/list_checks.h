// --list: the selected checks in the chosen format, instead of a run.
#pragma once

#include <span>

#include "runner/check.h"
#include "runner/cli/options.h"
#include "runner/output.h"

namespace runner {

/// Writes the listing of the selected records in the chosen format to `out`, never coloured;
/// with --logfile, the file is created first and receives "test {name}" per entry. Throws
/// platform::IoError when `out` or the log file fails.
void list_checks(const RunnerOptions& options, std::span<const CheckRecord> records, Output& out);

}  // namespace runner
