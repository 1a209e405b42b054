#include "runner/run/timing.h"

#include <charconv>
#include <cstdint>
#include <utility>
#include <variant>

#include "platform/env.h"
#include "runner/cli/accept_reading.h"

namespace runner {

std::optional<TimeOptions> read_time_options(bool report_time, bool ensure_time) {
  return accept_reading(read_time_thresholds(report_time, ensure_time, platform::env_get_text));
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

std::optional<HookTimeLimit> hook_time_limit_from_env() {
  const auto raw = platform::env_get(kHookTimeoutVariable);
  return accept_reading(read_hook_time_limit(raw ? platform::from_os_lossy(*raw) : ""));
}

}  // namespace

std::optional<HookTimeLimit> hook_time_limit() {
  // Read by the main thread before any check starts; the checks read the same answer later.
  // A function-local static rather than std::call_once: the reading throws on a bad value, and
  // an exception through call_once aborts in a statically linked program (glibc's pthread_once
  // has no unwind information). A throw leaves the static to be initialised by the next call.
  static const std::optional<HookTimeLimit> limit = hook_time_limit_from_env();
  return limit;
}

}  // namespace runner
