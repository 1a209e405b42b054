// The time rule of a check's outcome under --ensure-time: a time equal to the critical time
// counts as reaching it.
#include "runner/failure/outcome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Kind = CheckOutcome::Kind;

// Each case gives evaluate_outcome one body ending, one set of options and one measured time, and
// compares the kind of the result alone, not its message. The cases with default limits rely on
// critical times of 1000 ms for an integration check, 100 ms for a unit check and 120 s for a
// check of no kind, so a changed default changes these expectations.
TEST(OutcomeTimeRule, ACheckFailsByTimeFromItsCriticalTimeOn) {
  TimeOptions enforced;
  enforced.enforce = true;
  TimeOptions reported;  // --report-time alone: durations are shown, never judged
  TimeOptions custom = enforced;
  // The pair holds the warn time first and the critical time second. The warn time stays at 500
  // ms, so what moves is the critical time, from 1000 to 2000 ms. Enforcement is kept from the
  // copy above.
  custom.integration = {milliseconds(500), milliseconds(2000)};
  struct Case {
    std::string label;
    CheckKind kind;
    bool body_failed;
    std::optional<TimeOptions> options;
    std::optional<nanoseconds> time;
    Kind expected;
  };
  // The pairs one nanosecond apart require the comparison to use the unrounded time: 999'999'999
  // ns rounded to milliseconds would be 1000 and fail the check, yet it has to pass.
  const Case cases[] = {
      {"at the critical time", CheckKind::IntegrationCheck, false, enforced, milliseconds(1000),
       Kind::TimeLimitExceeded},
      {"1 ns below it", CheckKind::IntegrationCheck, false, enforced, nanoseconds(999'999'999),
       Kind::Passed},
      {"1 ms below it", CheckKind::IntegrationCheck, false, enforced, milliseconds(999),
       Kind::Passed},
      {"above it", CheckKind::IntegrationCheck, false, enforced, milliseconds(1001),
       Kind::TimeLimitExceeded},
      {"at the warn time", CheckKind::IntegrationCheck, false, enforced, milliseconds(500),
       Kind::Passed},
      {"at a critical time of its own", CheckKind::IntegrationCheck, false, custom,
       milliseconds(2000), Kind::TimeLimitExceeded},
      {"1 ns below a critical time of its own", CheckKind::IntegrationCheck, false, custom,
       nanoseconds(1'999'999'999), Kind::Passed},
      {"at the unit critical time", CheckKind::UnitCheck, false, enforced, milliseconds(100),
       Kind::TimeLimitExceeded},
      {"1 ns below the unit critical time", CheckKind::UnitCheck, false, enforced,
       nanoseconds(99'999'999), Kind::Passed},
      {"at the critical time of a check of no kind", CheckKind::Unspecified, false, enforced,
       milliseconds(120'000), Kind::TimeLimitExceeded},
      {"1 ms below the critical time of a check of no kind", CheckKind::Unspecified, false,
       enforced, milliseconds(119'999), Kind::Passed},
      {"at the critical time, not enforced", CheckKind::IntegrationCheck, false, reported,
       milliseconds(1000), Kind::Passed},
      {"at the critical time, without time options", CheckKind::IntegrationCheck, false,
       std::nullopt, milliseconds(1000), Kind::Passed},
      {"not measured", CheckKind::IntegrationCheck, false, enforced, std::nullopt, Kind::Passed},
      {"failed before its time ran out", CheckKind::IntegrationCheck, true, enforced,
       milliseconds(1000), Kind::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CheckRecord record;
    record.name = "a";
    record.kind = c.kind;
    BodyEnding ending;
    // The last case has both a failed body and a time at the critical mark, and must stay Failed:
    // the body's own failure takes precedence over the time.
    ending.failed = c.body_failed;
    if (c.body_failed) ending.message = "plain failure";
    EXPECT_EQ(evaluate_outcome(record, ending, c.options, c.time).kind, c.expected);
  }
}

}  // namespace
}  // namespace runner
