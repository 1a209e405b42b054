// What isolates a check's hook run: the environment lock, the scratch home, the MOX_HOME
// override, and their release on an interrupt.

#include "checks/isolation.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/env.h"
#include "platform/system.h"
#include "runner/failure/fail.h"
#include "runner/run/interrupt.h"
#include "support/failure_message.h"
#include "support/programs.h"
#include "support/scoped_env.h"

namespace {

using namespace testing_support;

TEST(HomeOverride, SetsMoxHomeAndPutsAnAbsentOneBack) {
  ScopedEnv env;
  env.unset("MOX_HOME");
  {
    const checks::HomeOverride override_home(std::filesystem::path("/some/home"));
    EXPECT_EQ(platform::env_get("MOX_HOME"), std::filesystem::path("/some/home").native());
  }
  EXPECT_EQ(platform::env_get("MOX_HOME"), std::nullopt);
}

TEST(HomeOverride, RestoresARawValueByteForByteAlsoAfterAFailure) {
  ScopedEnv env;
  env.set_os("MOX_HOME", invalid_unicode());
  EXPECT_NE(failure_message([] {
              const checks::HomeOverride override_home(std::filesystem::path("/other"));
              runner::fail("body failed");
            }),
            "(no failure)");
  EXPECT_EQ(platform::env_get("MOX_HOME"), invalid_unicode());
}

TEST(EnvLock, AFailedHolderLeavesTheLockUsable) {
  EXPECT_EQ(failure_message([] {
              const auto lock = checks::lock_env();
              runner::fail("first body fails");
            }),
            "first body fails");
  EXPECT_TRUE(checks::env_lock_failed_holder());
  std::thread next([] { const auto lock = checks::lock_env(); });
  next.join();
}

// What an interrupt does for a body that has not let go of its home in time: the home goes with
// everything in it, and MOX_HOME is as it was before the body.
TEST(InterruptCleanUp, ReleasesWhatABodyStillHolds) {
  ScopedEnv env;
  env.set("MOX_HOME", "before");
  const checks::IsolatedHome held;
  platform::create_dirs(held.path() / "a" / "b");
  platform::write_file(held.path() / "a" / "b" / "file", "x");
  runner::run_interrupt_cleanups();
  EXPECT_FALSE(platform::entry_exists(held.path()));
  EXPECT_EQ(platform::env_get_text("MOX_HOME"), "before");
}

TEST(ScratchHome, IsCreatedEmptyAndRemovedWithItsContent) {
  std::filesystem::path path;
  {
    const checks::ScratchHome home = checks::make_scratch_home();
    path = home.path();
    const std::string name = path.filename().string();
    ASSERT_EQ(name.size(), 10u);
    EXPECT_EQ(name.substr(0, 4), ".tmp");
    EXPECT_EQ(path.parent_path(), (platform::temp_dir() / "").parent_path());
    EXPECT_TRUE(std::filesystem::is_empty(path));
    platform::create_dirs(path / "a" / "b");
    platform::write_file(path / "a" / "b" / "file", "x");
  }
  EXPECT_FALSE(platform::entry_exists(path));
}

}  // namespace
