#include <algorithm>
#include <charconv>
#include <cmath>

#include "checks/hook_time_limit.h"

namespace checks {
namespace {

// Called unqualified, so that a failure report's column is that of the call itself: where its
// name starts (clang) or its opening parenthesis (GCC), not where a qualifier starts.
using runner::refuse;

// Longer limits are kept as this one: the clock's arithmetic stays far from overflow.
constexpr double kMaxLimitSeconds = 1e9;

}  // namespace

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

}  // namespace checks
