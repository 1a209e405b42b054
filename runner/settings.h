// Plain settings that the command line chooses and the rest of the runner reads: what each room
// may include without reaching into another.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "runner/check.h"

namespace runner {

enum class IgnoredMode { Exclude, Include, Only };
enum class ColourChoice { Auto, Always, Never };
/// How much of the stack a failure report shows.
enum class BacktraceStyle { Off, Short, Full };

class Colours;
class Output;
class Report;
struct ReportSettings;

/// A report format of --format: one row of the table of formats (runner/report/formats.*),
/// which the help, the reading of --format and the run all read. The row is declared here, with
/// its factory's types only named, so that the command line reads the table without knowing the
/// reports: the run hands the table to the reading (parse_options, read_options).
struct ReportFormat {
  /// The value of --format.
  std::string_view name;
  /// Its line in the help of --format.
  std::string_view help;
  /// Whether --format accepts it only with -X experimental.
  bool experimental;
  /// Whether its text may be coloured: the colour decision is then made for it.
  bool colours;
  /// Whether programs read it: a warning then goes to standard error, on a line of its own,
  /// rather than into the report's stream.
  bool for_programs;
  /// Makes the report on `out` (and `colours`, null when nothing is coloured), which must
  /// outlive it. The report lists too (Report::list_start and the rest).
  std::unique_ptr<Report> (*make)(const ReportSettings& settings, Output& out, Colours* colours);
};

/// Warn and critical time of one kind of check.
struct TimeThreshold {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;
};

/// Present when durations are measured and shown.
struct TimeOptions {
  bool enforce = false;
  TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThreshold doc_example{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
};

/// The thresholds that apply to a kind of check.
constexpr TimeThreshold threshold_for(const TimeOptions& options, CheckKind kind) {
  switch (kind) {
    case CheckKind::UnitCheck: return options.unit;
    case CheckKind::IntegrationCheck: return options.integration;
    case CheckKind::DocExample: return options.doc_example;
    case CheckKind::Unspecified: break;
  }
  return {std::chrono::seconds(60), std::chrono::seconds(120)};
}

}  // namespace runner
