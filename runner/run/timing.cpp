#include "runner/run/timing.h"
#include "text/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "platform/env.h"
#include "runner/failure/capture.h"

namespace runner {
namespace {

using std::chrono::milliseconds;

// Thresholds are compared with execution times in nanoseconds; a larger threshold than this
// would overflow on the way, and no check runs that long anyway.
constexpr std::uint64_t kMaxThresholdMs =
    static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000);

milliseconds read_part(std::string_view variable, std::string_view part) {
  const text::NumberReading reading = text::read_number(part);
  if (!reading.value) {
    fail("Duration value in variable " + std::string(variable) +
         " is expected to be a number, but got " + std::string(part));
  }
  const std::uint64_t ms = *reading.value < kMaxThresholdMs ? *reading.value : kMaxThresholdMs;
  return milliseconds(static_cast<milliseconds::rep>(ms));
}

void read_threshold(std::string_view variable, TimeThreshold& threshold) {
  const std::optional<std::string> value = platform::env_get_text(variable);
  if (!value) return;
  const std::size_t comma = value->find(',');
  if (comma == std::string::npos) {
    fail("Duration variable " + std::string(variable) +
         " expected to have 2 numbers separated by comma, but got " + *value);
  }
  const std::string_view text = *value;
  const milliseconds warn = read_part(variable, text.substr(0, comma));
  const milliseconds critical = read_part(variable, text.substr(comma + 1));
  if (warn > critical)
    fail("Test execution warn time should be less or equal to the critical time");
  threshold = {warn, critical};
}

}  // namespace

std::optional<TimeOptions> read_time_options(bool report_time, bool ensure_time) {
  if (!report_time && !ensure_time) return std::nullopt;
  TimeOptions options;
  read_threshold(kUnitTimeVariable, options.unit);
  read_threshold(kIntegrationTimeVariable, options.integration);
  read_threshold(kDocExampleTimeVariable, options.doc_example);
  options.enforce = ensure_time;
  return options;
}

std::string duration_text(std::chrono::nanoseconds duration, int decimals) {
  const std::uint64_t ns = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  std::uint64_t per_second = 1;
  for (int i = 0; i < decimals; ++i) per_second *= 10;
  const std::uint64_t unit_ns = 1'000'000'000 / per_second;
  const std::uint64_t units = (ns + unit_ns / 2) / unit_ns;
  std::string fraction = std::to_string(units % per_second);
  fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
  return std::to_string(units / per_second) + "." + fraction + "s";
}

std::string seconds_value(std::chrono::nanoseconds duration) {
  const std::int64_t ns = duration.count() < 0 ? 0 : duration.count();
  const double seconds =
      static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  // Fixed notation without a precision is the shortest form that reads back the same.
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
  return std::string(text, written.ptr);
}

namespace {

// Longer limits are kept as this one: the clock's arithmetic stays far from overflow.
constexpr double kMaxLimitSeconds = 1e9;

std::optional<HookTimeLimit> read_hook_time_limit() {
  const auto raw = platform::env_get(kHookTimeoutVariable);
  if (!raw || raw->empty()) return std::nullopt;
  const std::string text = platform::from_os_lossy(*raw);
  const auto refuse = [&] {
    fail(std::string(kHookTimeoutVariable) + " is `" + text +
         "`, should be a positive number of seconds.");
  };
  // Digits, then optionally a point and more digits: no sign, blank, exponent or name.
  const std::size_t point = text.find('.');
  const auto all_digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string_view view = text;
  if (!all_digits(view.substr(0, point)) ||
      (point != std::string::npos && !all_digits(view.substr(point + 1)))) {
    refuse();
  }
  double seconds = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds <= 0) {
    refuse();
  }
  char shortest[400];
  const auto written =
      std::to_chars(shortest, shortest + sizeof shortest, seconds, std::chars_format::fixed);
  HookTimeLimit limit;
  limit.seconds_text.assign(shortest, written.ptr);
  limit.limit = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::min(seconds, kMaxLimitSeconds)));
  if (limit.limit.count() <= 0) limit.limit = std::chrono::nanoseconds(1);
  return limit;
}

}  // namespace

std::optional<HookTimeLimit> hook_time_limit() {
  // Read by the main thread before any check starts; the checks read the same answer later.
  // A function-local static rather than std::call_once: the reading throws on a bad value, and
  // an exception through call_once aborts in a statically linked program (glibc's pthread_once
  // has no unwind information). A throw leaves the static to be initialised by the next call.
  static const std::optional<HookTimeLimit> limit = read_hook_time_limit();
  return limit;
}

}  // namespace runner
