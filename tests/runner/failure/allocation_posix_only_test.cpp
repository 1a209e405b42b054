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
  // Another thread of the runner may run out too, while the first report is being written or
  // while the releases after it run: it names its own allocation, skips its backtrace and waits
  // for the first thread to end the process. Its two lines then stand anywhere after the first.
  const std::string_view err = run.err.view();
  const std::string first = "memory allocation of 101 bytes failed\n";
  const std::string note =
      "note: run with `CHECK_BACKTRACE=1` environment variable to display a backtrace\n";
  const std::string skipping = "skipping backtrace printing to avoid potential recursion\n";
  std::string first_alone(err);
  if (const std::size_t end = first_alone.find(skipping); end != std::string::npos) {
    const std::size_t start = first_alone.rfind("memory allocation of ", end);
    ASSERT_TRUE(start != std::string::npos && start >= first.size()) << err;
    const std::string second = first_alone.substr(start, end - start);
    EXPECT_TRUE(second.ends_with(" bytes failed\n") && second.size() < 50) << err;
    first_alone.erase(start, end + skipping.size() - start);
  }
  EXPECT_TRUE(first_alone == first + note || first_alone == first) << err;
  EXPECT_EQ(run.status.signal, SIGABRT) << run.status.render();
}

}  // namespace
