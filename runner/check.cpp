/*
 * Counts a finished check as passed, failed, ignored or measured, a time-limit overrun being a
 * failure, and then stores it whole in arrival order.
 */
#include "runner/check.h"

#include <utility>

namespace runner {

void RunState::record(CompletedCheck check) {
  switch (check.outcome.kind) {
    case CheckOutcome::Kind::Passed: ++passed; break;
    case CheckOutcome::Kind::Failed:
    case CheckOutcome::Kind::FailedWithMessage:
    case CheckOutcome::Kind::TimeLimitExceeded: ++failed; break;
    case CheckOutcome::Kind::Ignored: ++ignored; break;
    case CheckOutcome::Kind::BenchResult: ++measured; break;
  }
  completed.push_back(std::move(check));
}

}  // namespace runner
