// The handle a benchmark body measures its routine with.
#pragma once

#include <functional>

#include "runner/check.h"

namespace runner {

class Bencher {
 public:
  /// With `measure` false the routine runs once, as a check; otherwise it is timed.
  explicit Bencher(bool measure) : measure_(measure) {}

  /// Runs `routine` once, or, when measuring, in timed batches whose median per iteration and
  /// spread become the figures.
  void iter(const std::function<void()>& routine);

  const BenchSamples& samples() const { return samples_; }

 private:
  bool measure_;
  BenchSamples samples_;
};

}  // namespace runner
