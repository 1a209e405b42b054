#include "runner/cli/options.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/system.h"
#include "runner/cli/option_reading.h"
#include "runner/failure/capture.h"  // fail
#include "runner/report/report.h"

namespace runner {

ParseResult parse_options(const std::vector<std::string>& args, ReportOutput& out) {
  OptionReading reading = read_options(args, platform::env_get_text);
  if (auto* error = std::get_if<ParseError>(&reading)) return std::move(*error);
  if (auto* refusal = std::get_if<VariableRefusal>(&reading)) {
    fail(std::move(refusal->message), refusal->where);
  }

  if (auto* help = std::get_if<HelpRequested>(&reading)) {
    try {
      out.write(help->text);
      out.flush();
    } catch (const platform::IoError& error) {
      return ParseError{"failed printing to stdout: " + error.diagnostic()};
    }
    return HelpShown{};
  }

  ReadOptions& read = std::get<ReadOptions>(reading);
  RunnerOptions options = std::move(read.options);
  if (read.logfile) {
    options.logfile = std::filesystem::path(platform::to_os(*read.logfile));
    constexpr std::string_view kWarning = "warning: `--logfile` is deprecated";
    try {
      // A machine-readable report stays readable: the warning goes beside it, on a line of its
      // own. Before a report for people it stands as it always has.
      if (options.format == OutputFormat::Json || options.format == OutputFormat::Junit) {
        platform::write_stderr(std::string(kWarning) + "\n");
      } else {
        out.write(kWarning);
        out.flush();
      }
    } catch (const platform::IoError&) {
      // The warning is a courtesy; the run goes on without it.
    }
  }
  return options;
}

ParseResult parse_options(const std::vector<std::string>& args) {
  StdoutOutput out;
  return parse_options(args, out);
}

}  // namespace runner
