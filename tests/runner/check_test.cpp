// The run state: a count of each kind of outcome, and the completed checks in the order their
// results came.
#include "runner/check.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runner {
namespace {

// The record's ignored flag is derived from the outcome's kind, so a built check cannot have the
// two disagree.
CompletedCheck completed(std::string_view name, CheckOutcome outcome, std::string captured = {}) {
  CompletedCheck result;
  result.record.name = name;
  // Has to come before the move on the next line, after which the parameter's contents may be
  // gone.
  result.record.ignore = outcome.kind == CheckOutcome::Kind::Ignored;
  result.outcome = std::move(outcome);
  result.captured = std::move(captured);
  return result;
}

TEST(RunState, CountsEachOutcomeAndKeepsTheChecksInOrder) {
  CheckOutcome bench{CheckOutcome::Kind::BenchResult, {}, {10, 2, 0}};
  RunState state;
  state.record(completed("p", CheckOutcome::passed(), "p out"));
  state.record(completed("f", CheckOutcome::failed(), "f out"));
  state.record(completed("m", CheckOutcome::failed_with("why"), "m out\n"));
  state.record(completed("i", CheckOutcome::ignored()));
  state.record(completed("b", bench));
  state.record(completed("t", CheckOutcome::time_limit_exceeded(), "t out"));

  EXPECT_EQ(state.passed, 1u);
  // Three outcomes land in this one count: the plain failure, the failure with a message and the
  // exceeded time limit.
  EXPECT_EQ(state.failed, 3u);
  EXPECT_EQ(state.ignored, 1u);
  EXPECT_EQ(state.measured, 1u);
  // Joining name and captured text lets one comparison prove the order, that a passed check keeps
  // its output too, and that the line end in "m out\n" is not trimmed.
  std::vector<std::string> kept;
  for (const CompletedCheck& check : state.completed) {
    kept.push_back(std::string(check.record.name) + ":" + check.captured);
  }
  EXPECT_EQ(kept,
            (std::vector<std::string>{"p:p out", "f:f out", "m:m out\n", "i:", "b:", "t:t out"}));
}

}  // namespace
}  // namespace runner
