#include "runner/check.h"

namespace runner {

void RunState::record(const CompletedCheck& completed) {
  const CheckOutcome& outcome = completed.outcome;
  switch (outcome.kind) {
    case CheckOutcome::Kind::Passed:
      ++passed;
      passed_checks.push_back({completed.record, completed.captured});
      break;
    case CheckOutcome::Kind::Failed:
      ++failed;
      failed_checks.push_back({completed.record, completed.captured});
      break;
    case CheckOutcome::Kind::FailedWithMessage:
      ++failed;
      // The console's failure listing shows the message as the last words of the output; no
      // line end follows, the listing adds its own.
      failed_checks.push_back({completed.record, completed.captured + "note: " + outcome.message});
      break;
    case CheckOutcome::Kind::Ignored:
      ++ignored;
      ignored_checks.push_back(completed.record);
      break;
    case CheckOutcome::Kind::BenchResult:
      ++measured;
      bench_figures.emplace_back(completed.record, outcome.bench);
      break;
    case CheckOutcome::Kind::TimeLimitExceeded:
      ++failed;
      time_failed_checks.push_back({completed.record, completed.captured});
      break;
  }
}

}  // namespace runner
