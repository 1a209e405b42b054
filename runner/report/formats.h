// The table of report formats, one row each (ReportFormat, runner/settings.h): the formats of
// --format, how each report is made and how it is treated.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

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

/// Every format, in the order the help lists them: the program's own (pretty first, the
/// default), then those added with AddedReportFormat. The help, the reading of --format and the
/// run all read this table.
std::span<const ReportFormat> report_formats();

/// The row of a format's name (RunnerOptions::format); the first row when no row has it.
const ReportFormat& report_format(std::string_view name);

/// Adds a row after the others for as long as it lives: how a test brings a format of its own,
/// the way the program's formats are rows of the table. Its name must be new. Not while the
/// table is read (registrations are made and ended on the main thread, before or after a run).
class AddedReportFormat {
 public:
  explicit AddedReportFormat(const ReportFormat& row);
  AddedReportFormat(const AddedReportFormat&) = delete;
  AddedReportFormat& operator=(const AddedReportFormat&) = delete;
  /// Takes the row out of the table again.
  ~AddedReportFormat();

 private:
  std::string_view name_;
};

}  // namespace runner
