// The reading of the runner's options and variables. The input is the command line, then an
// empty piece, then variable settings "NAME=value", all separated by NUL bytes; a variable that
// is not set in the input is unset.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "checks/hook_time_limit.h"
#include "fuzz/fuzz_input.h"
#include "runner/cli/option_reading.h"
#include "text/utf8.h"

namespace {

// The program's formats as the reading sees them: names, help lines and permits. The reports
// are not linked here, so no row has a factory.
constexpr runner::ReportFormat kFormats[] = {
    {"pretty", "Print verbose output", false, true, false, nullptr},
    {"terse", "Display one character per test", false, true, false, nullptr},
    {"json", "Output a json document", true, false, true, nullptr},
    {"junit", "Output a JUnit document", true, false, true, nullptr},
};

// A text shorter than the prefix is simply unequal: compare() stops at the end of the text, so
// "CH" against "CHECK_" gives false and nothing is thrown.
bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Holds what must be true of every accepted command line, whichever options and variables led to
// it. Optional settings are tested only when present.
void check_options(const runner::ReadOptions& read) {
  const runner::RunnerOptions& options = read.options;
  fuzz::require(!options.logfile, "the path of --logfile is left to the caller");
  fuzz::require(!options.test_threads || *options.test_threads > 0, "a thread count is positive");
  bool known_format = false;
  for (const runner::ReportFormat& format : kFormats) {
    known_format = known_format || format.name == options.format;
  }
  fuzz::require(known_format, "the format is a row of the table");
  if (options.time_options) {
    for (const runner::TimeThreshold* threshold :
         {&options.time_options->unit, &options.time_options->integration,
          &options.time_options->doc_example}) {
      // Equal times are allowed. As warn is not negative, the critical time cannot be negative
      // either.
      fuzz::require(threshold->warn.count() >= 0 && threshold->warn <= threshold->critical,
                    "a warn time is at most its critical time");
    }
  }
}

// Accepts digits with at most one point and at least one digit on each side of it. "1.5" splits
// into "1" and "5" and passes; "1." and ".5" leave an empty part, and "1.2.3" leaves "2.3", whose
// point is not a digit. Signs and exponents fail too.
bool is_decimal(std::string_view text) {
  const std::size_t point = text.find('.');
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return digits(text.substr(0, point)) &&
         (point == std::string_view::npos || digits(text.substr(point + 1)));
}

// Used on texts that is_decimal has accepted. The fixed format reads no exponent, and from_chars
// ignores the locale, so the point is the decimal sign everywhere.
double as_double(std::string_view text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  return value;
}

// A reading has three outcomes: a refusal, no limit, or a limit. A refusal ends the check once its
// message is compared whole, with the value quoted as it was passed in.
void check_hook_limit(const std::string& value) {
  const checks::HookTimeLimitReading reading = checks::read_hook_time_limit(value);
  if (const auto* refusal = std::get_if<runner::VariableRefusal>(&reading)) {
    fuzz::require(refusal->message == "CHECK_HOOK_TIMEOUT is `" + value +
                                          "`, should be a positive number of seconds.",
                  "a refused hook time limit names the value");
    return;
  }
  const std::optional<checks::HookTimeLimit>& limit =
      std::get<std::optional<checks::HookTimeLimit>>(reading);
  // An empty value must give no limit, and any other value that is not refused must give one. With
  // the positive check below, "0" can therefore only be refused.
  fuzz::require(limit.has_value() != value.empty(), "only an empty hook time limit is none");
  if (!limit) return;
  fuzz::require(is_decimal(value), "an accepted hook time limit is a decimal number");
  fuzz::require(limit->limit.count() > 0, "a hook time limit is positive");
  // The numbers are compared, not the texts, so "1.50" may come back as "1.5". is_decimal runs
  // first, so as_double sees only a well-formed text.
  fuzz::require(
      is_decimal(limit->seconds_text) && as_double(limit->seconds_text) == as_double(value),
      "the seconds text reads back as the limit");
}

// Looks the variable up itself as well, to compare the reader's answer with what the reader was
// given.
void check_thread_count(const runner::VariableLookup& lookup) {
  const std::optional<std::string> value = lookup(runner::kThreadsVariable);
  const runner::ThreadCountReading reading = runner::read_thread_count(lookup);
  if (const auto* refusal = std::get_if<runner::VariableRefusal>(&reading)) {
    // Testing `value` first keeps the message from being built from an unset variable; a refusal
    // without a value breaks the property.
    fuzz::require(value && refusal->message ==
                               "CHECK_THREADS is `" + *value + "`, should be a positive integer.",
                  "a refused thread count names the value");
    return;
  }
  const std::optional<std::size_t>& count = std::get<std::optional<std::size_t>>(reading);
  // Unlike the hook time limit, a value that is set but empty does not count as none: it has to be
  // refused.
  fuzz::require(count.has_value() == value.has_value(), "only an unset thread count is none");
  fuzz::require(!count || *count > 0, "a thread count is positive");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> pieces = fuzz::split_at_nul(fuzz::as_text(data, size));
  std::vector<std::string> args;
  std::size_t i = 0;
  // Stops on the first empty piece, the separator, and leaves `i` there, so an argument in `args`
  // is never empty. An empty input is one empty piece and gives no arguments.
  for (; i < pieces.size() && !pieces[i].empty(); ++i) {
    // The runner refuses an argument that is not valid Unicode before it reads the options.
    if (!text::is_utf8(pieces[i])) return 0;
    args.push_back(pieces[i]);
  }
  std::vector<std::pair<std::string, std::string>> variables;
  // The first step skips the separator. For the pieces "--x", "", "A=1", `i` stops at 1 and the
  // settings start at 2. Without a separator `i` is already past the end and no variable is set.
  for (++i; i < pieces.size(); ++i) {
    // The first "=" splits the piece, so "A=b=c" sets A to "b=c". A piece without one is ignored.
    const std::size_t equals = pieces[i].find('=');
    if (equals == std::string::npos) continue;
    variables.emplace_back(pieces[i].substr(0, equals), pieces[i].substr(equals + 1));
  }
  // As in the process: the last setting counts, a value that is not valid Unicode is unset.
  const auto raw = [&variables](std::string_view name) -> std::optional<std::string> {
    for (auto it = variables.rbegin(); it != variables.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return std::nullopt;
  };
  // An invalid last setting hides earlier ones: `raw` has already chosen it, so the name becomes
  // unset and does not fall back to an earlier valid value.
  const runner::VariableLookup lookup = [&raw](std::string_view name) {
    std::optional<std::string> value = raw(name);
    if (value && !text::is_utf8(*value)) value.reset();
    return value;
  };

  const runner::OptionReading reading = runner::read_options(args, lookup, kFormats);
  if (const auto* read = std::get_if<runner::ReadOptions>(&reading)) {
    check_options(*read);
  } else if (const auto* help = std::get_if<runner::HelpRequested>(&reading)) {
    // The prefix test comes first, so back() is not reached on an empty text.
    fuzz::require(starts_with(help->text, "Usage: ") && help->text.back() == '\n',
                  "the help is whole");
  } else if (const auto* error = std::get_if<runner::ParseError>(&reading)) {
    fuzz::require(!error->text.empty(), "an error has a text");
  } else {
    // std::get throws when the reading holds yet another alternative, so a new kind of result
    // stops the run here until it gets its own branch.
    const auto& refusal = std::get<runner::VariableRefusal>(reading);
    fuzz::require(starts_with(refusal.message, "CHECK_") ||
                      starts_with(refusal.message, "Duration ") ||
                      starts_with(refusal.message, "Test execution warn time"),
                  "a refusal names its variable");
  }

  // The two variable checks run whatever the options gave, since they call their readers directly.
  check_thread_count(lookup);
  // Takes the value from `raw`, not `lookup`, so one that is not valid Unicode is converted and
  // still reaches the reader instead of counting as unset.
  if (const std::optional<std::string> timeout = raw(checks::kHookTimeoutVariable)) {
    check_hook_limit(text::utf8_lossy(*timeout));
  }
  return 0;
}
