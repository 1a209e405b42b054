/*
 * Keeps one growable table of report formats, seeded from a constant array, and serves lookups
 * from it. A row's factory turns the run-wide ReportSettings into what its report takes: the
 * factories of the two console rows differ in the terse flag alone, while those of json and junit
 * pass on show_output and ignore the colours. AddedReportFormat changes the table in place, so a
 * span or row reference taken earlier must not be used after a registration begins or ends.
 */
#include "runner/report/formats.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "runner/report/console.h"
#include "runner/report/json.h"
#include "runner/report/junit.h"

namespace runner {
namespace {

ConsoleSettings console_settings(const ReportSettings& settings, bool terse) {
  ConsoleSettings console;
  console.terse = terse;
  console.several_workers = settings.several_workers;
  console.show_output = settings.show_output;
  console.time_options = settings.time_options;
  return console;
}

// The program's formats. A new one is a row here (name, help line, permit needed, colours, read
// by programs, factory) and a file with its report; nothing else names it.
constexpr ReportFormat kProgramFormats[] = {
    {"pretty", "Print verbose output", /*experimental=*/false, /*colours=*/true,
     /*for_programs=*/false,
     [](const ReportSettings& settings, Output& out, Colours* colours) {
       return make_console_report(console_settings(settings, false), out, colours);
     }},
    {"terse", "Display one character per test", /*experimental=*/false, /*colours=*/true,
     /*for_programs=*/false,
     [](const ReportSettings& settings, Output& out, Colours* colours) {
       return make_console_report(console_settings(settings, true), out, colours);
     }},
    {"json", "Output a json document", /*experimental=*/true, /*colours=*/false,
     /*for_programs=*/true,
     [](const ReportSettings& settings, Output& out, Colours*) {
       return make_json_report(settings.show_output, out);
     }},
    {"junit", "Output a JUnit document", /*experimental=*/true, /*colours=*/false,
     /*for_programs=*/true,
     [](const ReportSettings& settings, Output& out, Colours*) {
       return make_junit_report(settings.show_output, out);
     }},
};

// Built on the first call, so a registration made while other static objects are still being
// initialised already finds the program's rows in front.
std::vector<ReportFormat>& table() {
  static std::vector<ReportFormat> formats(std::begin(kProgramFormats), std::end(kProgramFormats));
  return formats;
}

}  // namespace

std::span<const ReportFormat> report_formats() { return table(); }

const ReportFormat& report_format(std::string_view name) {
  const std::span<const ReportFormat> formats = report_formats();
  const auto row = std::find_if(formats.begin(), formats.end(),
                                [name](const ReportFormat& format) { return format.name == name; });
  return row != formats.end() ? *row : formats.front();
}

AddedReportFormat::AddedReportFormat(const ReportFormat& row) : name_(row.name) {
  table().push_back(row);
}

AddedReportFormat::~AddedReportFormat() {
  // Matches by name, not by position, so registrations may end in any order; a name shared with
  // another row would take that row out too.
  std::erase_if(table(), [this](const ReportFormat& format) { return format.name == name_; });
}

}  // namespace runner
