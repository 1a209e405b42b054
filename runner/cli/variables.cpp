// The runner's variables that stand alone: the time thresholds and the worker count.
#include "runner/cli/option_reading.h"
#include "text/number.h"

#include <cstdint>
#include <utility>

namespace runner {
namespace {

using std::chrono::milliseconds;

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

ThreadCountReading read_thread_count(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::size_t>();
  const text::NumberReading reading = text::read_number(*text);
  // The SIZE_MAX test matters where size_t is narrower than the number read: it keeps the cast
  // below from cutting the value.
  if (!reading.value || *reading.value == 0 || *reading.value > SIZE_MAX) {
    return refuse(std::string(kThreadsVariable) + " is `" + *text +
                  "`, should be a positive integer.");
  }
  return std::optional<std::size_t>(static_cast<std::size_t>(*reading.value));
}

}  // namespace runner
