#include "runner/cli/options.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/os_string.h"
#include "runner/cli/option_reading.h"
#include "runner/failure/fail.h"

namespace runner {

ParseResult parse_options(const std::vector<std::string>& args,
                          std::span<const ReportFormat> formats) {
  OptionReading reading = read_options(args, platform::env_get_text, formats);
  if (auto* error = std::get_if<ParseError>(&reading)) return std::move(*error);
  if (auto* refusal = std::get_if<VariableRefusal>(&reading)) {
    fail(std::move(refusal->message), refusal->where);
  }
  if (auto* help = std::get_if<HelpRequested>(&reading)) return std::move(*help);

  ReadOptions& read = std::get<ReadOptions>(reading);
  RunnerOptions options = std::move(read.options);
  if (read.logfile) options.logfile = std::filesystem::path(platform::to_os(*read.logfile));
  return options;
}

}  // namespace runner
