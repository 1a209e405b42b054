// Reading the runner's options from the command line and the runner's variables, with the
// variables looked up through a function: no system calls and no failure machinery, so that
// the reading can be fuzzed alone. runner/cli/options.h puts it to work on the process.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "runner/cli/options.h"
#include "runner/cli/variables.h"

namespace runner {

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

}  // namespace runner
