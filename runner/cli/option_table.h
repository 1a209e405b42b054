// The runner's options: their table, and the help that lists them.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "runner/settings.h"

namespace runner {

// The options in the order the help lists them; the hidden one comes last.
enum Id : std::size_t {
  kIncludeIgnored,
  kIgnored,
  kForceRunInProcess,
  kExcludeExpectedFailures,
  kTest,
  kBench,
  kList,
  kFailFast,
  kHelp,
  kLogfile,
  kNoCapture,
  kTestThreads,
  kSkip,
  kQuiet,
  kExact,
  kColour,
  kFormat,
  kShowOutput,
  kExperimental,
  kReportTime,
  kEnsureTime,
  kShuffle,
  kShuffleSeed,
  kNoCaptureHidden,
  kOptionCount,
};

struct OptionSpec {
  char short_name;  // '\0' when the option has none
  std::string_view long_name;
  std::string_view hint;         // the value hint of an option that takes a value
  std::string_view description;  // lines separated by '\n'
  bool takes_value;
  bool repeatable;
  bool hidden;
};

/// Every option, in the order of Id.
extern const std::array<OptionSpec, kOptionCount> kOptions;

/// The option of a long name, or null; `index` is set to its Id.
const OptionSpec* find_long(std::string_view name, std::size_t& index);
/// The option of a one-character short name, or null; `index` is set to its Id.
const OptionSpec* find_short(std::string_view letter, std::size_t& index);

/// The option's name in a repetition error: its long name, else its letter.
std::string display_name(const OptionSpec& option);

/// The whole help: the usage line with `program`, the option rows, the closing text. The value
/// and the lines of --format are the names and help lines of `formats`, in their order.
std::string help_text(std::string_view program, std::span<const ReportFormat> formats);

}  // namespace runner
