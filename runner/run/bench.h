// The handle a benchmark body measures its routine with.
#pragma once

#include <functional>
#include <string>

#include "runner/check.h"

namespace runner {

class Bencher {
 public:
  /// With `measure` false the routine runs once, as a check; otherwise it is timed.
  explicit Bencher(bool measure) : measure_(measure) {}

  /// Runs `routine` once, or, when measuring, in timed batches whose median per iteration and
  /// spread become the figures.
  void iter(const std::function<void()>& routine);

  /// Bytes that one iteration processes; with it the figures carry a throughput.
  void set_bytes(std::uint64_t bytes) { bytes_ = bytes; }

  const BenchSamples& samples() const { return samples_; }

 private:
  bool measure_;
  std::uint64_t bytes_ = 0;
  BenchSamples samples_;
};

/// The figures as reports show them: "{median} ns/iter (+/- {deviation})", and " = {n} MB/s"
/// when there is a throughput.
std::string bench_figures_text(const BenchSamples& samples);

}  // namespace runner
