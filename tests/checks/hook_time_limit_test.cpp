// Reading CHECK_HOOK_TIMEOUT: the values taken, the shortest seconds text, the values refused.

#include "checks/hook_time_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::nanoseconds;

TEST(HookTimeLimitReading, TakesPositiveDecimalSecondsAndRefusesTheRest) {
  struct Case {
    std::string value;
    std::string seconds_text;  // empty: no limit; "refused": the refusal
    nanoseconds limit{0};
  };
  const std::vector<Case> cases = {
      {"", "", nanoseconds(0)},
      {"1", "1", std::chrono::seconds(1)},
      {"2.50", "2.5", std::chrono::milliseconds(2500)},
      {"007.125", "7.125", std::chrono::milliseconds(7125)},
      // Below a nanosecond still ends a hook: the shortest limit there is.
      {"0.0000000001", "0.0000000001", nanoseconds(1)},
      // Far beyond any run: kept within the clock's reach.
      {"99999999999", "99999999999", std::chrono::seconds(1'000'000'000)},
      {"0", "refused"},
      {"0.000", "refused"},
      {".5", "refused"},
      {"5.", "refused"},
      {"+1", "refused"},
      {"-1", "refused"},
      {"1e3", "refused"},
      {" 1", "refused"},
      {"1s", "refused"},
      {"inf", "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("CHECK_HOOK_TIMEOUT=" + c.value);
    const checks::HookTimeLimitReading reading = checks::read_hook_time_limit(c.value);
    if (c.seconds_text == "refused") {
      ASSERT_TRUE(std::holds_alternative<runner::VariableRefusal>(reading));
      EXPECT_EQ(std::get<runner::VariableRefusal>(reading).message,
                "CHECK_HOOK_TIMEOUT is `" + c.value + "`, should be a positive number of seconds.");
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<std::optional<checks::HookTimeLimit>>(reading));
    const auto& limit = std::get<std::optional<checks::HookTimeLimit>>(reading);
    if (c.seconds_text.empty()) {
      EXPECT_FALSE(limit);
      continue;
    }
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->seconds_text, c.seconds_text);
    EXPECT_EQ(limit->limit, c.limit);
  }
}

}  // namespace
