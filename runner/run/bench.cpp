/*
 * Times a routine by doubling a batch until it runs long enough to measure, then sampling that
 * batch size fifty times.
 */
#include "runner/run/bench.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace runner {

void Bencher::iter(const std::function<void()>& routine) {
  if (!measure_) {
    routine();
    return;
  }
  using Clock = std::chrono::steady_clock;
  // Grow the batch until one takes a millisecond, so that clock resolution does not dominate.
  std::uint64_t batch = 1;
  for (;;) {
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < batch; ++i) routine();
    // The cap of 2^30 ends the growth for a routine too quick to ever fill a millisecond.
    if (Clock::now() - start >= std::chrono::milliseconds(1) || batch >= (1u << 30)) break;
    batch *= 2;
  }
  std::vector<std::uint64_t> per_iteration;
  for (int sample = 0; sample < 50; ++sample) {
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < batch; ++i) routine();
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    // Whole nanoseconds only: 1,500,000 over 1024 iterations gives 1464.
    per_iteration.push_back(static_cast<std::uint64_t>(elapsed.count()) / batch);
  }
  std::sort(per_iteration.begin(), per_iteration.end());
  // Sorting makes index 25 the upper middle sample and the ends the extremes.
  samples_.median_ns = per_iteration[per_iteration.size() / 2];
  samples_.deviation_ns = per_iteration.back() - per_iteration.front();
}

}  // namespace runner
