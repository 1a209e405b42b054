// The check record, its outcome, the completed check and the run state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runner {

/// Which thresholds of time apply to a check.
enum class CheckKind { UnitCheck, IntegrationCheck, DocExample, Unspecified };

/// Whether a check's body must end in a check failure.
struct ExpectedFailure {
  enum class Mode { NotExpected, Expected, ExpectedWithText };
  Mode mode = Mode::NotExpected;
  std::string_view text;  // with ExpectedWithText: what the failure message must contain

  static constexpr ExpectedFailure none() { return {}; }
};

/// Measures a benchmark body. This program's table has none; the type keeps the record whole.
class Bencher;

using CheckBody = void (*)();
/// A check body that returns a status: 0 passes, any other value fails the check.
using StatusBody = int (*)();
using BenchBody = void (*)(Bencher&);

/// One registered check. Records live in a static table; the runner works on copies.
struct CheckRecord {
  std::string_view name;
  bool ignore = false;
  std::optional<std::string_view> ignore_message;
  std::string_view source_path;  // relative to the project root, backslash separators
  unsigned start_line = 0;
  unsigned start_col = 0;
  unsigned end_line = 0;
  unsigned end_col = 0;
  ExpectedFailure expected_failure;
  bool must_not_build = false;
  bool build_only = false;
  CheckKind kind = CheckKind::Unspecified;
  CheckBody check_body = nullptr;  // exactly one of the three bodies is set
  StatusBody status_body = nullptr;
  BenchBody bench_body = nullptr;
};

/// The record of an integration check run by `body`, its name standing at `line`:`col` of
/// `source_path`.
constexpr CheckRecord integration_check(std::string_view name, std::string_view source_path,
                                        unsigned line, unsigned col, CheckBody body) {
  CheckRecord record;
  record.name = name;
  record.source_path = source_path;
  record.start_line = line;
  record.start_col = col;
  record.end_line = line;
  record.end_col = col + static_cast<unsigned>(name.size());
  record.kind = CheckKind::IntegrationCheck;
  record.check_body = body;
  return record;
}

/// Benchmark figures of one measured benchmark.
struct BenchSamples {
  std::uint64_t median_ns = 0;
  std::uint64_t deviation_ns = 0;
  std::uint64_t mb_per_s = 0;
};

/// How a check ended, or that it was not run.
struct CheckOutcome {
  enum class Kind { Passed, Failed, FailedWithMessage, Ignored, BenchResult, TimeLimitExceeded };
  Kind kind = Kind::Passed;
  std::string message;  // FailedWithMessage only
  BenchSamples bench;   // BenchResult only

  static CheckOutcome passed() { return {Kind::Passed, {}, {}}; }
  static CheckOutcome failed() { return {Kind::Failed, {}, {}}; }
  static CheckOutcome failed_with(std::string message) {
    return {Kind::FailedWithMessage, std::move(message), {}};
  }
  static CheckOutcome ignored() { return {Kind::Ignored, {}, {}}; }
  static CheckOutcome time_limit_exceeded() { return {Kind::TimeLimitExceeded, {}, {}}; }

  /// Whether the outcome fails the run: Failed, FailedWithMessage or TimeLimitExceeded.
  bool is_failure() const {
    return kind == Kind::Failed || kind == Kind::FailedWithMessage ||
           kind == Kind::TimeLimitExceeded;
  }
};

/// What a worker sends back when a check ends.
struct CompletedCheck {
  std::size_t run_id = 0;  // position among the selected checks, table order, before shuffling
  CheckRecord record;
  CheckOutcome outcome;
  std::optional<std::chrono::nanoseconds> exec_time;
  std::string captured;  // bytes printed by the body while capture was on
};

/// Counters kept while the run's events flow, and the completed checks in the order their
/// results were reported; handed to the reports at the end.
struct RunState {
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::size_t measured = 0;
  std::vector<CompletedCheck> completed;
  std::chrono::nanoseconds duration{0};

  /// Counts a result and keeps the check, its captured output with it.
  void record(CompletedCheck check);
};

}  // namespace runner
