// Durations and benchmark figures as the reports write them.
#pragma once

#include <chrono>
#include <string>

#include "runner/check.h"

namespace runner {

/// A duration as a number of seconds for machine readers: whole seconds plus nanoseconds divided
/// by 10^9, as a double, in the shortest decimal form that reads back as the same double, with
/// no exponent and no trailing ".0" (0.5, 2, 0, 0.000000123). A negative duration reads as zero.
std::string seconds_value(std::chrono::nanoseconds duration);

/// A duration as seconds with `decimals` decimals and an "s", rounded to the nearest unit of the
/// last decimal (a tie goes up): 0.512s for a check (3), 0.51s for a run (2). A negative
/// duration reads as zero.
std::string duration_text(std::chrono::nanoseconds duration, int decimals = 3);

/// Benchmark figures: "{median} ns/iter (+/- {deviation})", and " = {n} MB/s" when there is a
/// throughput.
std::string bench_figures_text(const BenchSamples& samples);

}  // namespace runner
