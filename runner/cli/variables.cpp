#include "runner/cli/variables.h"
#include "text/number.h"

#include <cstdint>
#include <utility>

namespace runner {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kNoCaptureVariable = "CHECK_NOCAPTURE";
constexpr std::string_view kShuffleVariable = "CHECK_SHUFFLE";
constexpr std::string_view kShuffleSeedVariable = "CHECK_SHUFFLE_SEED";
constexpr std::string_view kStackVariable = "CHECK_MIN_STACK";
constexpr std::string_view kBacktraceVariable = "CHECK_BACKTRACE";

// A check body with its failure machinery needs more than the smallest stacks a system allows.
constexpr std::size_t kMinStack = 256 * 1024;

// Present with a value that is valid Unicode and not exactly "0".
bool switched_on(const VariableLookup& lookup, std::string_view variable) {
  const std::optional<std::string> value = lookup(variable);
  return value && *value != "0";
}

// Thresholds are compared with execution times in nanoseconds; a larger threshold than this
// would overflow on the way, and no check runs that long anyway.
constexpr std::uint64_t kMaxThresholdMs =
    static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000);

// Reads one side of the comma; a refusal quotes just this part, not the whole value.
std::variant<milliseconds, VariableRefusal> read_part(std::string_view variable,
                                                      std::string_view part) {
  const text::NumberReading reading = text::read_number(part);
  if (!reading.value) {
    return refuse("Duration value in variable " + std::string(variable) +
                  " is expected to be a number, but got " + std::string(part));
  }
  // Too large a number is lowered to the cap instead of refused, which also lets the cast below
  // fit the signed type.
  const std::uint64_t ms = *reading.value < kMaxThresholdMs ? *reading.value : kMaxThresholdMs;
  return milliseconds(static_cast<milliseconds::rep>(ms));
}

// An empty result means success, whether the variable was unset or accepted. The threshold is
// written only after both parts and their order have passed, so a refusal leaves it untouched.
std::optional<VariableRefusal> read_threshold(const VariableLookup& lookup,
                                              std::string_view variable, TimeThreshold& threshold) {
  const std::optional<std::string> value = lookup(variable);
  if (!value) return std::nullopt;
  // Splits at the first comma: "500,2000" gives "500" and "2000", while "1,2,3" gives "1" and
  // "2,3".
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
  // Compared after capping, so two numbers above the cap count as equal and pass.
  if (std::get<milliseconds>(warn) > std::get<milliseconds>(critical))
    return refuse("Test execution warn time should be less or equal to the critical time");
  threshold = {std::get<milliseconds>(warn), std::get<milliseconds>(critical)};
  return std::nullopt;
}

}  // namespace

VariableRefusal refuse(std::string message, std::source_location where) {
  return VariableRefusal{std::move(message), where};
}

bool experimental_permitted(const VariableLookup& lookup) {
  return lookup(kPermitVariable).has_value();
}

bool capture_switched_off(const VariableLookup& lookup) {
  return switched_on(lookup, kNoCaptureVariable);
}

bool shuffle_switched_on(const VariableLookup& lookup) {
  return switched_on(lookup, kShuffleVariable);
}

ShuffleSeedReading read_shuffle_seed(const VariableLookup& lookup) {
  const std::optional<std::string> text = lookup(kShuffleSeedVariable);
  if (!text) return std::optional<std::uint64_t>();
  const text::NumberReading seed = text::read_number(*text);
  if (!seed.value) {
    return refuse(std::string(kShuffleSeedVariable) + " is `" + *text + "`, should be a number.");
  }
  return std::optional<std::uint64_t>(seed.value);
}

TimeOptionsReading read_time_thresholds(bool report_time, bool ensure_time,
                                        const VariableLookup& lookup) {
  // Without either flag no variable is looked up, so a malformed one goes unnoticed.
  if (!report_time && !ensure_time) return std::optional<TimeOptions>();
  TimeOptions options;
  // Each pair points at a field of options, so read_threshold fills it in place. The list order
  // decides which refusal is reported when several variables are malformed.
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

ThreadCountReading read_thread_count(const VariableLookup& lookup) {
  const std::optional<std::string> text = lookup(kThreadsVariable);
  if (!text) return std::optional<std::size_t>();
  const text::NumberReading reading = text::read_number(*text);
  if (!reading.value || *reading.value == 0 || *reading.value > SIZE_MAX) {
    return refuse(std::string(kThreadsVariable) + " is `" + *text +
                  "`, should be a positive integer.");
  }
  return std::optional<std::size_t>(static_cast<std::size_t>(*reading.value));
}

// A worker count that cannot be read is refused, while a stack size that cannot be read falls back
// to the default. The count decides how the run goes (one check at a time or several, the
// long-running notices, the colours of the report): guessing it would run the checks otherwise
// than asked. The stack size only tunes the threads the run starts either way, any size from the
// floor up serves, and the value is read the way the models read it, which ignore a bad one.
std::size_t read_stack_size(const VariableLookup& lookup) {
  const std::optional<std::string> text = lookup(kStackVariable);
  if (!text) return kDefaultStackSize;
  const text::NumberReading reading = text::read_number(*text);
  if (!reading.value || *reading.value > SIZE_MAX) return kDefaultStackSize;
  return *reading.value < kMinStack ? kMinStack : static_cast<std::size_t>(*reading.value);
}

BacktraceStyle read_backtrace_style(const VariableLookup& lookup) {
  const std::optional<std::string> value = lookup(kBacktraceVariable);
  if (!value || *value == "0") return BacktraceStyle::Off;
  if (*value == "full") return BacktraceStyle::Full;
  return BacktraceStyle::Short;
}

}  // namespace runner
