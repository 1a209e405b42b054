// An allocation that fails while the failing thread holds the environment's lock: the report
// reads nothing from the environment, so it never waits for that lock, and the process ends.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/process.h"

#include "support/programs.h"

namespace {

using namespace testing_support;

// A report that waited for the lock would hang: the run's time limit then ends the program, so
// that nothing outlives the test.
TEST(AllocationFailure, UnderTheEnvironmentLockReportsAndEnds) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers bring their own allocator";
  platform::ChildSpec child_spec;
  child_spec.program = program("crash_cases");
  child_spec.args = {"exhausts_memory_under_env_lock", "--test-threads", "1"};
  child_spec.env_edits = {unset("CHECK_THREADS"), unset("CHECK_NOCAPTURE"),
                          unset("CHECK_BACKTRACE"), set("APIC_LONG_VALUE", std::string(100, 'v'))};
  const platform::ChildRun run =
      platform::run_child(child_spec, std::nullopt, std::chrono::seconds(60));
  ASSERT_FALSE(run.timed_out) << "the allocation failure's report hung";
  EXPECT_EQ(run.out.view(), "\nrunning 1 test\ntest exhausts_memory_under_env_lock ... ");
  // Another thread of the runner may run out too while the first report is being written: it
  // then names its own allocation and ends the process at once, as a second failure does.
  const std::string_view err = run.err.view();
  const std::string_view first = "memory allocation of 101 bytes failed\n";
  const std::string_view note =
      "note: run with `CHECK_BACKTRACE=1` environment variable to display a backtrace\n";
  const std::string_view second_end = " bytes failed\nskipping backtrace printing to avoid "
                                      "potential recursion\n";
  const bool alone = err == std::string(first) + std::string(note);
  const bool with_second = err.starts_with(std::string(first) + "memory allocation of ") &&
                           err.ends_with(second_end) &&
                           err.size() < first.size() + 30 + second_end.size();
  EXPECT_TRUE(alone || with_second) << err;
  EXPECT_EQ(run.status.signal, SIGABRT) << run.status.render();
}

}  // namespace
