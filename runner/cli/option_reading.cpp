#include "runner/cli/option_reading.h"
#include "text/number.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runner {
namespace {

constexpr std::string_view kPermitVariable = "CHECK_ALLOW_EXPERIMENTAL";
constexpr std::string_view kNoCaptureVariable = "CHECK_NOCAPTURE";
constexpr std::string_view kShuffleVariable = "CHECK_SHUFFLE";
constexpr std::string_view kShuffleSeedVariable = "CHECK_SHUFFLE_SEED";
constexpr std::string_view kExperimentalValue = "experimental";
constexpr std::string_view kExperimentalContinuation = " only accepted with -X experimental";

constexpr std::size_t kOptionColumn = 24;
constexpr std::size_t kDescriptionWidth = 54;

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
  kColor,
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

constexpr std::array<OptionSpec, kOptionCount> kOptions = {{
    {'\0', "include-ignored", "", "Run ignored and not ignored tests", false, false, false},
    {'\0', "ignored", "", "Run only ignored tests", false, false, false},
    {'\0', "force-run-in-process", "",
     "Forces tests to run in-process when a failure would end the process", false, false, false},
    {'\0', "exclude-expected-failures", "", "Excludes tests marked as expected to fail", false,
     false, false},
    {'\0', "test", "", "Run tests and not benchmarks", false, false, false},
    {'\0', "bench", "", "Run benchmarks instead of tests", false, false, false},
    {'\0', "list", "", "List all tests and benchmarks", false, false, false},
    {'\0', "fail-fast", "", "Don't start new tests after the first failure", false, false, false},
    {'h', "help", "", "Display this message", false, false, false},
    {'\0', "logfile", "PATH", "Write logs to the specified file (deprecated)", true, false, false},
    {'\0', "no-capture", "", "don't capture stdout/stderr of each task, allow printing directly",
     false, false, false},
    {'\0', "test-threads", "n_threads", "Number of threads used for running tests in parallel",
     true, false, false},
    {'\0', "skip", "FILTER",
     "Skip tests whose names contain FILTER (this flag can be used multiple times)", true, true,
     false},
    {'q', "quiet", "",
     "Display one character per test instead of one line. Alias to --format=terse", false, false,
     false},
    {'\0', "exact", "", "Exactly match filters rather than by substring", false, false, false},
    {'\0', "color", "auto|always|never",
     "Configure coloring of output:\n"
     "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
     "always = always colorize output;\n"
     "never  = never colorize output;",
     true, false, false},
    {'\0', "format", "pretty|terse|json|junit",
     "Configure formatting of output:\n"
     "pretty = Print verbose output;\n"
     "terse  = Display one character per test;\n"
     "json   = Output a json document;\n"
     "junit  = Output a JUnit document",
     true, false, false},
    {'\0', "show-output", "", "Show captured stdout of successful tests", false, false, false},
    {'X', "", "experimental",
     "Enable experimental-only options:\n"
     "experimental = Allow use of experimental features",
     true, false, false},
    {'\0', "report-time", "",
     "Show execution time of each test.\n"
     "\n"
     "Threshold values for colorized output can be configured via\n"
     "`CHECK_TIME_UNIT`, `CHECK_TIME_INTEGRATION` and\n"
     "`CHECK_TIME_DOCEXAMPLE` environment variables.\n"
     "\n"
     "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time\n"
     "is 0.5 seconds, and the critical time is 2 seconds.\n"
     "\n"
     "Not available for --format=terse",
     false, false, false},
    {'\0', "ensure-time", "",
     "Treat excess of the test execution time limit as error.\n"
     "\n"
     "Threshold values for this option can be configured via\n"
     "`CHECK_TIME_UNIT`, `CHECK_TIME_INTEGRATION` and\n"
     "`CHECK_TIME_DOCEXAMPLE` environment variables.\n"
     "\n"
     "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "\n"
     "`CRITICAL_TIME` here means the limit that should not be exceeded by test.",
     false, false, false},
    {'\0', "shuffle", "", "Run tests in random order", false, false, false},
    {'\0', "shuffle-seed", "SEED",
     "Run tests in random order; seed the random number generator with SEED", true, false, false},
    {'\0', "nocapture", "", "", false, false, true},
}};

constexpr std::string_view kClosingText =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    `check_body` - The function run as the test. It takes no arguments; the\n"
    "                   test passes when it returns.\n"
    "    `bench_body` - The function run as a benchmark. It takes one argument,\n"
    "                   the benchmark handle (Bencher&).\n"
    "    `expected_failure` - The test passes only if its body ends in a check\n"
    "                         failure. It may carry a text that the failure\n"
    "                         message must contain.\n"
    "    `ignore` - The runner skips the test in normal runs.\n"
    "               Running with --ignored or --include-ignored will run\n"
    "               these tests.\n";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || is_blank(line[i])) {
      if (i > start) words.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

// Each line of the description packed greedily into pieces of at most kDescriptionWidth bytes;
// lines without words give no piece.
std::vector<std::string> description_pieces(std::string_view description) {
  std::vector<std::string> pieces;
  std::string_view rest = trim(description);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::string piece;
    for (const std::string_view word : words_of(line)) {
      const std::size_t width = piece.empty() ? word.size() : piece.size() + 1 + word.size();
      if (width <= kDescriptionWidth) {
        if (!piece.empty()) piece += ' ';
        piece += word;
        continue;
      }
      // A word longer than the width still makes a piece of its own.
      if (!piece.empty()) pieces.push_back(piece);
      piece = word;
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::string option_row(const OptionSpec& option, bool any_short) {
  std::string row = "    ";
  if (option.short_name != '\0') {
    row += '-';
    row += option.short_name;
    row += option.long_name.empty() ? " " : ", ";
  } else if (any_short) {
    row += "    ";
  }
  if (!option.long_name.empty()) {
    row += "--";
    row += option.long_name;
    row += ' ';
  }
  if (option.takes_value) row += option.hint;
  if (row.size() < kOptionColumn) {
    row.append(kOptionColumn - row.size(), ' ');
  } else {
    row += '\n';
    row.append(kOptionColumn, ' ');
  }
  const std::string separator = "\n" + std::string(kOptionColumn, ' ');
  const std::vector<std::string> pieces = description_pieces(option.description);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) row += separator;
    row += pieces[i];
  }
  return row;
}

std::string help_text(std::string_view program) {
  bool any_short = false;
  for (const OptionSpec& option : kOptions) any_short = any_short || option.short_name != '\0';
  std::string text = "Usage: ";
  text += program;
  text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (const OptionSpec& option : kOptions) {
    if (option.hidden) continue;
    text += option_row(option, any_short);
    text += '\n';
  }
  text += "\n\n";
  text += kClosingText;
  return text;
}

// The option's name in a repetition error: its long name, else its letter.
std::string display_name(const OptionSpec& option) {
  return option.long_name.empty() ? std::string(1, option.short_name)
                                  : std::string(option.long_name);
}

// What reading the arguments collected: every value (an empty one for a flag) per option.
struct Matches {
  std::array<std::vector<std::string>, kOptionCount> values;
  std::vector<std::string> free;

  bool given(Id id) const { return !values[id].empty(); }
  const std::string* value(Id id) const { return given(id) ? &values[id].front() : nullptr; }
};

const OptionSpec* find_long(std::string_view name, std::size_t& index) {
  for (index = 0; index < kOptions.size(); ++index) {
    if (!kOptions[index].long_name.empty() && kOptions[index].long_name == name) {
      return &kOptions[index];
    }
  }
  return nullptr;
}

const OptionSpec* find_short(std::string_view letter, std::size_t& index) {
  for (index = 0; index < kOptions.size(); ++index) {
    if (kOptions[index].short_name != '\0' && letter.size() == 1 &&
        letter[0] == kOptions[index].short_name) {
      return &kOptions[index];
    }
  }
  return nullptr;
}

// Reads the arguments after the program path. Returns an error text, or nothing.
std::optional<std::string> read_arguments(const std::vector<std::string>& args, Matches& matches) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      matches.free.insert(matches.free.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                          args.end());
      break;
    }
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const std::string_view body = std::string_view(arg).substr(2);
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      std::size_t index = 0;
      const OptionSpec* option = find_long(name, index);
      if (option == nullptr) return "Unrecognized option: '" + std::string(name) + "'";
      if (!option->takes_value) {
        if (equals != std::string_view::npos) {
          return "Option '" + std::string(name) + "' does not take an argument";
        }
        matches.values[index].emplace_back();
      } else if (equals != std::string_view::npos) {
        matches.values[index].emplace_back(body.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        matches.values[index].push_back(args[++i]);
      } else {
        return "Argument to option '" + std::string(name) + "' missing";
      }
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::size_t position = 1;
      while (position < arg.size()) {
        // Arguments are valid UTF-8: a short option is one whole character.
        const std::size_t length = text::decode_utf8(arg, position).length;
        const std::string_view letter = std::string_view(arg).substr(position, length);
        position += letter.size();
        std::size_t index = 0;
        const OptionSpec* option = find_short(letter, index);
        if (option == nullptr) return "Unrecognized option: '" + std::string(letter) + "'";
        if (!option->takes_value) {
          matches.values[index].emplace_back();
          continue;
        }
        if (position < arg.size()) {
          matches.values[index].push_back(arg.substr(position));
        } else if (i + 1 < args.size()) {
          matches.values[index].push_back(args[++i]);
        } else {
          return "Argument to option '" + std::string(letter) + "' missing";
        }
        break;
      }
      continue;
    }
    matches.free.push_back(arg);
  }
  for (std::size_t index = 0; index < kOptions.size(); ++index) {
    if (!kOptions[index].repeatable && matches.values[index].size() > 1) {
      return "Option '" + display_name(kOptions[index]) + "' given more than once";
    }
  }
  return std::nullopt;
}

std::string experimental_refusal(std::string_view name, std::string_view what) {
  return "The \"" + std::string(name) + "\" " + std::string(what) + " is" +
         std::string(kExperimentalContinuation);
}

// Present with a value that is valid Unicode and not exactly "0".
bool switched_on(const VariableLookup& lookup, std::string_view variable) {
  const std::optional<std::string> value = lookup(variable);
  return value && *value != "0";
}

// What stops the reading: the text of a command-line error, or a refused variable.
using Stop = std::variant<std::string, VariableRefusal>;

// Checks the settings in their fixed order and fills `read`. Returns what stops the reading;
// nothing when the options are good.
std::optional<Stop> validate(const Matches& matches, const VariableLookup& lookup,
                             ReadOptions& read) {
  RunnerOptions& options = read.options;
  bool unlocked = false;
  if (const std::string* value = matches.value(kExperimental)) {
    if (!lookup(kPermitVariable)) {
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
    options.shuffle = switched_on(lookup, kShuffleVariable);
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
    if (const std::optional<std::string> text = lookup(kShuffleSeedVariable)) {
      const text::NumberReading seed = text::read_number(*text);
      if (!seed.value) {
        return refuse(std::string(kShuffleSeedVariable) + " is `" + *text +
                      "`, should be a number.");
      }
      options.shuffle_seed = seed.value;
    }
  }

  if (matches.given(kIncludeIgnored) && matches.given(kIgnored)) {
    return "the options --include-ignored and --ignored are mutually exclusive";
  }
  if (matches.given(kIncludeIgnored)) options.ignored_mode = IgnoredMode::Include;
  if (matches.given(kIgnored)) options.ignored_mode = IgnoredMode::Only;

  options.no_capture = matches.given(kNoCapture) || matches.given(kNoCaptureHidden) ||
                       switched_on(lookup, kNoCaptureVariable);

  if (const std::string* value = matches.value(kTestThreads)) {
    const text::NumberReading threads = text::read_number(*value);
    if (threads.value && *threads.value == 0) return "argument for --test-threads must not be 0";
    if (!threads.value) {
      return "argument for --test-threads must be a number > 0 (error: " +
             std::string(threads.reason) + ")";
    }
    options.test_threads = static_cast<std::size_t>(*threads.value);
  }

  if (const std::string* value = matches.value(kColor)) {
    if (*value == "auto") {
      options.color = ColorChoice::Auto;
    } else if (*value == "always") {
      options.color = ColorChoice::Always;
    } else if (*value == "never") {
      options.color = ColorChoice::Never;
    } else {
      return "argument for --color must be auto, always, or never (was " + *value + ")";
    }
  }

  if (const std::string* value = matches.value(kFormat)) {
    if (*value == "pretty") {
      options.format = OutputFormat::Pretty;
    } else if (*value == "terse") {
      options.format = OutputFormat::Terse;
    } else if (*value == "json" || *value == "junit") {
      if (!unlocked) return experimental_refusal(*value, "format");
      options.format = *value == "json" ? OutputFormat::Json : OutputFormat::Junit;
    } else {
      return "argument for --format must be pretty, terse, json or junit (was " + *value + ")";
    }
  } else if (matches.given(kQuiet)) {
    options.format = OutputFormat::Terse;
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

OptionReading read_options(const std::vector<std::string>& args, const VariableLookup& lookup) {
  Matches matches;
  if (std::optional<std::string> error = read_arguments(args, matches)) {
    return ParseError{std::move(*error)};
  }
  if (matches.given(kHelp)) {
    return HelpRequested{
        help_text(args.empty() ? std::string_view("...") : std::string_view(args[0]))};
  }
  ReadOptions read;
  if (std::optional<Stop> stop = validate(matches, lookup, read)) {
    if (auto* text = std::get_if<std::string>(&*stop)) return ParseError{std::move(*text)};
    return std::get<VariableRefusal>(std::move(*stop));
  }
  return read;
}

VariableRefusal refuse(std::string message, std::source_location where) {
  return VariableRefusal{std::move(message), where};
}

namespace {

using std::chrono::milliseconds;

// Thresholds are compared with execution times in nanoseconds; a larger threshold than this
// would overflow on the way, and no check runs that long anyway.
constexpr std::uint64_t kMaxThresholdMs =
    static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000);

std::variant<milliseconds, VariableRefusal> read_part(std::string_view variable,
                                                      std::string_view part) {
  const text::NumberReading reading = text::read_number(part);
  if (!reading.value) {
    return refuse("Duration value in variable " + std::string(variable) +
                  " is expected to be a number, but got " + std::string(part));
  }
  const std::uint64_t ms = *reading.value < kMaxThresholdMs ? *reading.value : kMaxThresholdMs;
  return milliseconds(static_cast<milliseconds::rep>(ms));
}

std::optional<VariableRefusal> read_threshold(const VariableLookup& lookup,
                                              std::string_view variable, TimeThreshold& threshold) {
  const std::optional<std::string> value = lookup(variable);
  if (!value) return std::nullopt;
  const std::size_t comma = value->find(',');
  if (comma == std::string::npos) {
    return refuse("Duration variable " + std::string(variable) +
                  " expected to have 2 numbers separated by comma, but got " + *value);
  }
  const std::string_view text = *value;
  auto warn = read_part(variable, text.substr(0, comma));
  if (auto* refusal = std::get_if<VariableRefusal>(&warn)) return std::move(*refusal);
  auto critical = read_part(variable, text.substr(comma + 1));
  if (auto* refusal = std::get_if<VariableRefusal>(&critical)) return std::move(*refusal);
  if (std::get<milliseconds>(warn) > std::get<milliseconds>(critical))
    return refuse("Test execution warn time should be less or equal to the critical time");
  threshold = {std::get<milliseconds>(warn), std::get<milliseconds>(critical)};
  return std::nullopt;
}

// Longer limits are kept as this one: the clock's arithmetic stays far from overflow.
constexpr double kMaxLimitSeconds = 1e9;

}  // namespace

TimeOptionsReading read_time_thresholds(bool report_time, bool ensure_time,
                                        const VariableLookup& lookup) {
  if (!report_time && !ensure_time) return std::optional<TimeOptions>();
  TimeOptions options;
  for (const auto& [variable, threshold] :
       {std::pair{kUnitTimeVariable, &options.unit},
        std::pair{kIntegrationTimeVariable, &options.integration},
        std::pair{kDocExampleTimeVariable, &options.doc_example}}) {
    if (std::optional<VariableRefusal> refusal = read_threshold(lookup, variable, *threshold))
      return std::move(*refusal);
  }
  options.enforce = ensure_time;
  return std::optional<TimeOptions>(options);
}

HookTimeLimitReading read_hook_time_limit(std::string_view text) {
  if (text.empty()) return std::optional<HookTimeLimit>();
  const auto refusal = [&] {
    return refuse(std::string(kHookTimeoutVariable) + " is `" + std::string(text) +
                  "`, should be a positive number of seconds.");
  };
  // Digits, then optionally a point and more digits: no sign, blank, exponent or name.
  const std::size_t point = text.find('.');
  const auto all_digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!all_digits(text.substr(0, point)) ||
      (point != std::string::npos && !all_digits(text.substr(point + 1)))) {
    return refusal();
  }
  double seconds = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds <= 0) {
    return refusal();
  }
  char shortest[400];
  const auto written =
      std::to_chars(shortest, shortest + sizeof shortest, seconds, std::chars_format::fixed);
  HookTimeLimit limit;
  limit.seconds_text.assign(shortest, written.ptr);
  limit.limit = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::min(seconds, kMaxLimitSeconds)));
  if (limit.limit.count() <= 0) limit.limit = std::chrono::nanoseconds(1);
  return std::optional<HookTimeLimit>(std::move(limit));
}

ThreadCountReading read_thread_count(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::size_t>();
  const text::NumberReading reading = text::read_number(*text);
  if (!reading.value || *reading.value == 0 || *reading.value > SIZE_MAX) {
    return refuse(std::string(kThreadsVariable) + " is `" + *text +
                  "`, should be a positive integer.");
  }
  return std::optional<std::size_t>(static_cast<std::size_t>(*reading.value));
}
}  // namespace runner
