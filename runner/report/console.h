// The human-readable report: pretty (a line per check) and terse (a character per check).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "runner/options.h"
#include "runner/report/report.h"

namespace runner {

/// Settings of a console report, fixed when it is made.
struct ConsoleSettings {
  bool terse = false;
  bool colour = false;
  bool several_workers = false;
  bool show_output = false;
  std::optional<TimeOptions> time_options;
};

/// Makes a console report writing to `out`, which must outlive it.
std::unique_ptr<Report> make_console_report(const ConsoleSettings& settings, ReportOutput& out);

}  // namespace runner
