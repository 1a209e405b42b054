// Check tables for the runner's tests: records named like the program's checks, and a table of
// every kind of record.
#pragma once

#include <string_view>
#include <vector>

#include "runner/check.h"
#include "runner/run/bench.h"

namespace testing_support {

inline void body() {}
inline void bench(runner::Bencher&) {}

inline constexpr std::string_view kSource = "checks\\auto_pick_integration.cpp";

inline runner::CheckRecord check(std::string_view name, unsigned line, unsigned col) {
  return runner::integration_check(name, kSource, line, col, &body);
}

// Four records named like the program's checks, in table order, with positions of their own
// (selection and listing pass positions on; they never read the program's).
inline std::vector<runner::CheckRecord> table() {
  return {check("coexists_with_halcyra_reorientation_on_clear", 277, 4),
          check("emits_auto_pick_on_clean_startup", 140, 4),
          check("rejects_ondrel_wrapper_agent_type", 194, 4),
          check("rejects_silently_when_handoff_child", 237, 4)};
}

// A table with an ignored check, an expected failure and a benchmark.
inline std::vector<runner::CheckRecord> mixed_table() {
  runner::CheckRecord ignored = check("alpha_ignored", 1, 4);
  ignored.ignore = true;
  ignored.ignore_message = "needs \"network\"";
  runner::CheckRecord expected = check("beta_expected", 2, 4);
  expected.expected_failure = {runner::ExpectedFailure::Mode::ExpectedWithText, "boom"};
  runner::CheckRecord measured = check("gamma_bench", 3, 4);
  measured.check_body = nullptr;
  measured.bench_body = &bench;
  runner::CheckRecord plain = check("delta_plain", 4, 4);
  runner::CheckRecord silent = check("epsilon_ignored", 5, 4);
  silent.ignore = true;
  return {ignored, expected, measured, plain, silent};
}

}  // namespace testing_support
