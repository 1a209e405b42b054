#include "runner/cli/option_reading.h"
#include "runner/cli/arguments.h"
#include "text/number.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runner {
namespace {

constexpr std::string_view kExperimentalValue = "experimental";
constexpr std::string_view kExperimentalContinuation = " only accepted with -X experimental";

// With "shuffle" and "flag" this gives: The "shuffle" flag is only accepted with -X experimental
std::string experimental_refusal(std::string_view name, std::string_view what) {
  return "The \"" + std::string(name) + "\" " + std::string(what) + " is" +
         std::string(kExperimentalContinuation);
}

// The names of the formats as a sentence lists them: "pretty, terse, json or junit".
std::string names_in_prose(std::span<const ReportFormat> formats) {
  std::string names;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (i > 0) names += i + 1 == formats.size() ? " or " : ", ";
    names += formats[i].name;
  }
  return names;
}

// What stops the reading: the text of a command-line error, or a refused variable.
using Stop = std::variant<std::string, VariableRefusal>;

// Checks the settings in their fixed order and fills `read`. Returns what stops the reading;
// nothing when the options are good.
std::optional<Stop> validate(const Matches& matches, const VariableLookup& lookup,
                             std::span<const ReportFormat> formats, ReadOptions& read) {
  RunnerOptions& options = read.options;
  bool unlocked = false;
  if (const std::string* value = matches.value(kExperimental)) {
    if (!experimental_permitted(lookup)) {
      return "the option `X` is only accepted on an experimental build (set " +
             std::string(kPermitVariable) + ")";
    }
    if (*value != kExperimentalValue) {
      return "unrecognized value `" + *value + "` for option `X`; the only accepted value is `" +
             std::string(kExperimentalValue) + "`";
    }
    unlocked = true;
  }

  for (const Id flag :
       {kForceRunInProcess, kExcludeExpectedFailures, kFailFast, kReportTime, kEnsureTime}) {
    if (!unlocked && matches.given(flag)) {
      return experimental_refusal(kOptions[flag].long_name, "flag");
    }
  }
  options.force_run_in_process = matches.given(kForceRunInProcess);
  options.exclude_expected_failures = matches.given(kExcludeExpectedFailures);
  options.fail_fast = matches.given(kFailFast);
  TimeOptionsReading time =
      read_time_thresholds(matches.given(kReportTime), matches.given(kEnsureTime), lookup);
  if (auto* refusal = std::get_if<VariableRefusal>(&time)) return std::move(*refusal);
  options.time_options = std::get<std::optional<TimeOptions>>(time);

  if (matches.given(kShuffle)) {
    if (!unlocked) return experimental_refusal("shuffle", "flag");
    options.shuffle = true;
  } else if (unlocked) {
    options.shuffle = shuffle_switched_on(lookup);
  }

  if (const std::string* value = matches.value(kShuffleSeed)) {
    if (!unlocked) return experimental_refusal("shuffle-seed", "option");
    const text::NumberReading seed = text::read_number(*value);
    if (!seed.value) {
      return "argument for --shuffle-seed must be a number (error: " + std::string(seed.reason) +
             ")";
    }
    options.shuffle_seed = seed.value;
  } else if (unlocked) {
    ShuffleSeedReading seed = read_shuffle_seed(lookup);
    if (auto* refusal = std::get_if<VariableRefusal>(&seed)) return std::move(*refusal);
    options.shuffle_seed = std::get<std::optional<std::uint64_t>>(seed);
  }

  if (matches.given(kIncludeIgnored) && matches.given(kIgnored)) {
    return "the options --include-ignored and --ignored are mutually exclusive";
  }
  if (matches.given(kIncludeIgnored)) options.ignored_mode = IgnoredMode::Include;
  if (matches.given(kIgnored)) options.ignored_mode = IgnoredMode::Only;

  options.no_capture =
      matches.given(kNoCapture) || matches.given(kNoCaptureHidden) || capture_switched_off(lookup);

  if (const std::string* value = matches.value(kTestThreads)) {
    const text::NumberReading threads = text::read_number(*value);
    if (threads.value && *threads.value == 0) return "argument for --test-threads must not be 0";
    if (!threads.value) {
      return "argument for --test-threads must be a number > 0 (error: " +
             std::string(threads.reason) + ")";
    }
    options.test_threads = static_cast<std::size_t>(*threads.value);
  }

  if (const std::string* value = matches.value(kColour)) {
    if (*value == "auto") {
      options.colour = ColourChoice::Auto;
    } else if (*value == "always") {
      options.colour = ColourChoice::Always;
    } else if (*value == "never") {
      options.colour = ColourChoice::Never;
    } else {
      return "argument for --color must be auto, always, or never (was " + *value + ")";
    }
  }

  if (const std::string* value = matches.value(kFormat)) {
    const auto row =
        std::find_if(formats.begin(), formats.end(),
                     [value](const ReportFormat& format) { return format.name == *value; });
    if (row == formats.end()) {
      return "argument for --format must be " + names_in_prose(formats) + " (was " + *value + ")";
    }
    if (row->experimental && !unlocked) return experimental_refusal(*value, "format");
    options.format = *value;
  } else if (matches.given(kQuiet)) {
    options.format = "terse";  // the help calls -q an alias to --format=terse
  }

  options.show_output = matches.given(kShowOutput);

  options.list = matches.given(kList);
  options.filters = matches.free;
  options.exact = matches.given(kExact);
  options.skip = matches.values[kSkip];
  options.run_benchmarks = matches.given(kBench);
  options.run_checks = !matches.given(kBench) || matches.given(kTest);
  if (const std::string* value = matches.value(kLogfile)) {
    read.logfile = *value;
  }
  return std::nullopt;
}

}  // namespace

OptionReading read_options(const std::vector<std::string>& args, const VariableLookup& lookup,
                           std::span<const ReportFormat> formats) {
  Matches matches;
  if (std::optional<std::string> error = read_arguments(args, matches)) {
    return ParseError{std::move(*error)};
  }
  if (matches.given(kHelp)) {
    return HelpRequested{
        help_text(args.empty() ? std::string_view("...") : std::string_view(args[0]), formats)};
  }
  ReadOptions read;
  if (std::optional<Stop> stop = validate(matches, lookup, formats, read)) {
    if (auto* text = std::get_if<std::string>(&*stop)) return ParseError{std::move(*text)};
    return std::get<VariableRefusal>(std::move(*stop));
  }
  return read;
}

}  // namespace runner
