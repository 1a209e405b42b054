// Scratch homes go when the checks end, whatever the hook built in them.

#include <gtest/gtest.h>

#include "support/check_program.h"

namespace {

using namespace testing_support;

const std::vector<std::string> kStartupOnly = {"--exact", "emits_auto_pick_on_clean_startup"};

TEST(ScratchHomeRemoval, ADeepLockedTreeGoesWithoutAWord) {
  // Deeper than MAX_PATH allows on Windows, with its deepest directories locked (read-only on
  // Windows; on POSIX without permissions, met by a program without root's privileges).
  const auto plain = run_check_program(kStartupOnly);
  CheckProgramSetup setup;
  setup.unprivileged = true;  // root would pass the locks by
  const auto deep = run_check_program(
      kStartupOnly, {set("FIXTURE_DEEP_TREE", "300"), set("FIXTURE_DEEP_TREE_LOCKED", "1")}, setup);
  EXPECT_EQ(normalise(deep.run.out), normalise(plain.run.out));
  EXPECT_EQ(deep.run.status.code, plain.run.status.code);
  EXPECT_EQ(deep.run.err, "");
  EXPECT_TRUE(deep.leftovers.empty());
}

}  // namespace
