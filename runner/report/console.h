// The human-readable report: pretty (a line per check) and terse (a character per check).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "runner/output.h"
#include "runner/report/report.h"
#include "runner/settings.h"

namespace runner {

/// Settings of a console report, fixed when it is made.
struct ConsoleSettings {
  /// A character per check instead of a line.
  bool terse = false;
  /// More than one worker: pretty lines are then written whole when a result arrives.
  bool several_workers = false;
  /// Adds the section of the passed checks' output.
  bool show_output = false;
  /// Present when durations are measured; the pretty format shows them.
  std::optional<TimeOptions> time_options;
};

/// Makes a console report writing to `out`, which must outlive it, as do `colours` when given:
/// the words that stand for an outcome are then coloured. Its handlers throw what `out` and
/// `colours` throw (platform::IoError), after flushing everything written before the failure.
/// Its listing is the plain one, without the counts when terse.
std::unique_ptr<Report> make_console_report(const ConsoleSettings& settings, Output& out,
                                            Colours* colours = nullptr);

}  // namespace runner
