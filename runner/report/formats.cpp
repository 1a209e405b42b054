/*
 * Holds one table row per output format, saying how its report is treated and which function makes
 * it. A caller looks the row up with report_format and then calls its make with the settings,
 * output and colours. The console formats share one conversion and differ only in the terse flag,
 * while the formats for programs take just show_output and ignore the colours.
 */
#include "runner/report/formats.h"

#include <array>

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

// The lambdas capture nothing, so they convert to the plain function pointer in make and the table
// can be constexpr.
constexpr std::array kFormats = {
    ReportFormat{OutputFormat::Pretty, true, false,
                 [](const ReportSettings& settings, Output& out, Colours* colours) {
                   return make_console_report(console_settings(settings, false), out, colours);
                 }},
    ReportFormat{OutputFormat::Terse, true, false,
                 [](const ReportSettings& settings, Output& out, Colours* colours) {
                   return make_console_report(console_settings(settings, true), out, colours);
                 }},
    ReportFormat{OutputFormat::Json, false, true,
                 [](const ReportSettings& settings, Output& out, Colours*) {
                   return make_json_report(settings.show_output, out);
                 }},
    ReportFormat{OutputFormat::Junit, false, true,
                 [](const ReportSettings& settings, Output& out, Colours*) {
                   return make_junit_report(settings.show_output, out);
                 }},
};

}  // namespace

const ReportFormat& report_format(OutputFormat format) {
  for (const ReportFormat& row : kFormats) {
    if (row.format == format) return row;
  }
  // A format without a row gets the first one, Pretty, so the table's order matters.
  return kFormats.front();
}

}  // namespace runner
