// The report formats of --format, one row each: how a report is made and how it is treated.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "runner/output.h"
#include "runner/report/report.h"
#include "runner/settings.h"

namespace runner {

/// What the run tells every report when it is made.
struct ReportSettings {
  /// The passed checks' output is shown too.
  bool show_output = false;
  /// More than one worker runs checks.
  bool several_workers = false;
  /// Present when durations are measured.
  std::optional<TimeOptions> time_options;
};

struct ReportFormat {
  OutputFormat format;
  /// Whether its text may be coloured: the colour decision is then made for it.
  bool colours;
  /// Whether programs read it: a warning then goes to standard error, on a line of its own,
  /// rather than into the report's stream.
  bool for_programs;
  /// Makes the report on `out` (and `colours`, null when nothing is coloured), which must
  /// outlive it. The report lists too (Report::list_start and the rest).
  std::unique_ptr<Report> (*make)(const ReportSettings& settings, Output& out, Colours* colours);
};

/// The row of a format.
const ReportFormat& report_format(OutputFormat format);

}  // namespace runner
