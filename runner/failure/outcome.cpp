/*
 * Judges how a check body ended against what its record expected. evaluate_outcome settles the
 * failure side first, by the expected-failure mode, and only then lets the time limit overturn a
 * pass. did_not_fail and quote_text supply the wording for a mismatch, and no state is kept
 * between calls.
 */
#include "runner/failure/outcome.h"
#include "text/utf8.h"

#include "platform/env.h"

namespace runner {
namespace {

using Mode = ExpectedFailure::Mode;

std::string did_not_fail(const CheckRecord& record) {
  std::string message = "test did not panic as expected";
  // Without a source path the line and column are left out too; with one the message ends like "as
  // expected at a/b.cpp:12:3".
  if (!record.source_path.empty()) {
    message += " at ";
    message += record.source_path;
    message += ':' + std::to_string(record.start_line) + ':' + std::to_string(record.start_col);
  }
  return message;
}

}  // namespace

std::string quote_text(std::string_view text) {
  return text::debug_quote_bytes(text, text::DebugQuote::Text);
}

CheckOutcome evaluate_outcome(const CheckRecord& record, const BodyEnding& ending,
                              const std::optional<TimeOptions>& time_options,
                              std::optional<std::chrono::nanoseconds> exec_time) {
  const ExpectedFailure& expected = record.expected_failure;
  // Starts as passed, so an expected failure that meets its condition falls through the branches
  // unchanged.
  CheckOutcome outcome = CheckOutcome::passed();
  if (expected.mode == Mode::NotExpected) {
    if (ending.failed) outcome = CheckOutcome::failed();
  } else if (!ending.failed) {
    outcome = CheckOutcome::failed_with(did_not_fail(record));
  } else if (expected.mode == Mode::ExpectedWithText) {
    // Must come before the branch that dereferences the message: a payload that is not text has
    // nothing to search.
    if (!ending.message) {
      outcome = CheckOutcome::failed_with(
          "expected panic with string value,\n found non-string value: `runner::CheckFailure`\n"
          "     expected substring: " +
          quote_text(expected.text));
    } else if (ending.message->find(expected.text) == std::string::npos) {
      outcome = CheckOutcome::failed_with(
          "panic did not contain expected string\n"
          "      panic message: " +
          quote_text(*ending.message) + "\n expected substring: " + quote_text(expected.text));
    }
  }
  // Only a pass is overturned, so a failure keeps its own message. The limit is inclusive: with a
  // critical time of 100 ms, exactly 100 ms exceeds it.
  if (outcome.kind == CheckOutcome::Kind::Passed && time_options && time_options->enforce &&
      exec_time && *exec_time >= threshold_for(*time_options, record.kind).critical) {
    outcome = CheckOutcome::time_limit_exceeded();
  }
  return outcome;
}

}  // namespace runner
