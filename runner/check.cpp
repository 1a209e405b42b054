#include "runner/check.h"

#include <utility>

namespace runner {

void RunState::record(CompletedCheck completed) {
  const CheckOutcome& outcome = completed.outcome;
  std::string& captured = completed.captured;
  switch (outcome.kind) {
    case CheckOutcome::Kind::Passed:
      ++passed;
      passed_checks.push_back({completed.record, std::move(captured)});
      break;
    case CheckOutcome::Kind::Failed:
      ++failed;
      failed_checks.push_back({completed.record, std::move(captured)});
      break;
    case CheckOutcome::Kind::FailedWithMessage:
      ++failed;
      // The console's failure listing shows the message as the last words of the output; no
      // line end follows, the listing adds its own.
      captured.reserve(captured.size() + 6 + outcome.message.size());
      captured.append("note: ").append(outcome.message);
      failed_checks.push_back({completed.record, std::move(captured)});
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
      time_failed_checks.push_back({completed.record, std::move(captured)});
      break;
  }
}

}  // namespace runner
