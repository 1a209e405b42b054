/*
 * Turns durations and benchmark samples into report text, without shared state; duration_text
 * rounds in integers, while seconds_value goes through a double.
 */
#include "runner/report/figures.h"

#include <charconv>
#include <cstdint>

namespace runner {

std::string duration_text(std::chrono::nanoseconds duration, int decimals) {
  const std::uint64_t ns = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  std::uint64_t per_second = 1;
  // Needs decimals from 1 to 9, so that a unit is at least one nanosecond and the padding below
  // has a digit to fill.
  for (int i = 0; i < decimals; ++i) per_second *= 10;
  const std::uint64_t unit_ns = 1'000'000'000 / per_second;
  // Half a unit is added before dividing, so a carry reaches the seconds: 1,999,600,000 ns at 3
  // decimals gives 2000 units, "2.000s".
  const std::uint64_t units = (ns + unit_ns / 2) / unit_ns;
  std::string fraction = std::to_string(units % per_second);
  // Restores leading zeros: 5 units at 3 decimals become "005".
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

std::string bench_figures_text(const BenchSamples& samples) {
  std::string text = std::to_string(samples.median_ns) + " ns/iter (+/- " +
                     std::to_string(samples.deviation_ns) + ")";
  if (samples.mb_per_s != 0) text += " = " + std::to_string(samples.mb_per_s) + " MB/s";
  return text;
}

}  // namespace runner
