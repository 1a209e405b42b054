// Scratch homes that are hard to remove on POSIX: deeper than the descriptors the check program
// may open, or in a temporary directory that keeps what is made in it.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "platform/system.h"
#include "support/check_program.h"
#include "support/mounts.h"
#include "support/posix_support.h"

namespace {

using namespace testing_support;

TEST(ScratchHomeRemoval, ADeepTreeGoesUnderALowDescriptorLimit) {
  // 2,000 levels against 256 descriptors: a removal that keeps one open per level runs out.
  const std::vector<std::string> args = {"--exact", "emits_auto_pick_on_clean_startup"};
  const auto plain = run_check_program(args);
  CheckProgramSetup setup;
  setup.open_file_limit = 256;
  setup.unprivileged = true;  // root would pass the locks by
  const auto deep = run_check_program(
      args, {set("FIXTURE_DEEP_TREE", "2000"), set("FIXTURE_DEEP_TREE_LOCKED", "1")}, setup);
  EXPECT_EQ(normalise(deep.run.out), normalise(plain.run.out)) << deep.run.err;
  EXPECT_EQ(deep.run.status.code, plain.run.status.code);
  EXPECT_EQ(deep.run.err, "");
  EXPECT_TRUE(deep.leftovers.empty());
}

// The lowest limit of open descriptors under which the check program runs its checks at all, as
// README.md gives it: below it no hook can be started.
constexpr unsigned kLowestOpenFileLimit = 11;

class DescriptorLimit : public ::testing::TestWithParam<unsigned> {};

TEST_P(DescriptorLimit, AFiveThousandLevelHomeGoesWithoutAWord) {
  // The removal gets only the few descriptors that the run leaves, and must not name a home
  // that it did remove in the end.
  const std::vector<std::string> args = {"--exact", "emits_auto_pick_on_clean_startup"};
  const auto plain = run_check_program(args);
  CheckProgramSetup setup;
  setup.open_file_limit = GetParam();
  const auto deep = run_check_program(args, {set("FIXTURE_DEEP_TREE", "5000")}, setup);
  EXPECT_EQ(normalise(deep.run.out), normalise(plain.run.out)) << deep.run.err;
  EXPECT_EQ(deep.run.status.code, plain.run.status.code);
  EXPECT_EQ(deep.run.err, "");
  EXPECT_TRUE(deep.leftovers.empty()) << ::testing::PrintToString(deep.leftovers);
}

INSTANTIATE_TEST_SUITE_P(ScratchHomeRemoval, DescriptorLimit,
                         ::testing::Values(32u, kLowestOpenFileLimit),
                         [](const ::testing::TestParamInfo<unsigned>& limit) {
                           return "Limit" + std::to_string(limit.param);
                         });

TEST(ScratchHomeRemoval, TheLowestDescriptorLimitIsTheFirstWhereHooksStart) {
  const std::vector<platform::EnvEdit> stand_in = {
      set("CHECK_BIN_EXE_tolv", platform::display(program("tolv")))};
  CheckProgramSetup setup;
  setup.open_file_limit = kLowestOpenFileLimit;
  const auto lowest = run_check_program({}, stand_in, setup);
  EXPECT_NE(lowest.run.out.find("test result: ok. 4 passed;"), std::string::npos) << lowest.run.out;
  if (kSanitized) GTEST_SKIP() << "one descriptor fewer leaves the sanitizers none of their own";
  setup.open_file_limit = kLowestOpenFileLimit - 1;
  const auto below = run_check_program({}, stand_in, setup);
  EXPECT_NE(below.run.out.find("failed to run tolv plugin-session-start: Too many open files"),
            std::string::npos)
      << below.run.out;
  EXPECT_NE(below.run.out.find("test result: FAILED. 0 passed; 4 failed;"), std::string::npos);
}

// Clears the append-only attribute again, whatever the test met.
class AppendOnly {
 public:
  explicit AppendOnly(const std::filesystem::path& directory)
      : directory_(directory), set_(set_append_only(directory, true)) {}
  AppendOnly(const AppendOnly&) = delete;
  AppendOnly& operator=(const AppendOnly&) = delete;
  ~AppendOnly() {
    if (set_) set_append_only(directory_, false);
  }
  bool is_set() const { return set_; }

 private:
  std::filesystem::path directory_;
  bool set_;
};

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(ScratchHomeRemoval, AHomeThatStaysIsNamedAndTheOutcomesStand) {
  if (!running_as_root())
    GTEST_SKIP() << "the append-only attribute that keeps the scratch homes needs root";
  // Entries can be made in the temporary directory but never removed: each scratch home is
  // emptied, and then stays.
  const std::vector<std::string> args = {"--test-threads", "1"};
  const std::vector<platform::EnvEdit> edits = {set("FIXTURE_DEEP_TREE", "3")};
  const auto plain = run_check_program(args, edits);
  const TempDir temp;
  CheckProgramRun kept;
  {
    const AppendOnly append_only(temp.path());
    if (!append_only.is_set()) GTEST_SKIP() << "this file system has no append-only attribute";
    kept = run_check_program(args, edits, CheckProgramSetup{&temp, std::nullopt});
  }
  EXPECT_EQ(normalise(kept.run.out), normalise(plain.run.out));
  EXPECT_EQ(kept.run.status.code, plain.run.status.code);
  // Only the scratch homes count: a sanitizer's own files cannot go from there either.
  const std::vector<std::string> homes = scratch_homes_in(temp.path());
  ASSERT_EQ(homes.size(), 4u) << kept.run.err << ::testing::PrintToString(kept.leftovers);
  std::string expected;
  for (const auto& name : homes) {
    EXPECT_TRUE(std::filesystem::is_empty(temp.path() / name)) << name;
    expected += "warning: could not remove scratch home " + platform::display(temp.path() / name) +
                ": Operation not permitted (os error 1, permission denied)\n";
  }
  EXPECT_EQ(sorted_lines(kept.run.err), sorted_lines(expected));
  EXPECT_EQ(kept.run.err.back(), '\n');
}

// Unmounts MOX_HOME/mnt of every scratch home in a temporary directory, when it goes.
class UnmountHomes {
 public:
  explicit UnmountHomes(const TempDir& temp) : temp_(temp) {}
  UnmountHomes(const UnmountHomes&) = delete;
  UnmountHomes& operator=(const UnmountHomes&) = delete;
  ~UnmountHomes() {
    for (const auto& name : scratch_homes_in(temp_.path()))
      (void)unmount(temp_.path() / name / "mnt");
  }

 private:
  const TempDir& temp_;
};

TEST(ScratchHomeRemoval, AMountInsideAHomeIsNeverEnteredAndIsNamed) {
  if (!running_as_root()) GTEST_SKIP() << "the hook's bind mount needs root";
  const TempDir outside;
  platform::create_dirs(outside.path() / "keep");
  platform::write_file(outside.path() / "keep" / "precious.txt", "keep me");
  platform::write_file(outside.path() / "top.txt", "top");
  {
    const TempDir probe;
    platform::create_new_dir(probe.path() / "mnt");
    if (const auto refused = mount_at(MountKind::Bind, outside.path(), probe.path() / "mnt"))
      GTEST_SKIP() << "this system refuses a bind mount: " << *refused;
    ASSERT_TRUE(unmount(probe.path() / "mnt"));
  }
  const std::vector<std::string> args = {"--exact", "emits_auto_pick_on_clean_startup"};
  const auto plain = run_check_program(args, {set("FIXTURE_DEEP_TREE", "3")});
  const TempDir temp;
  const UnmountHomes unmount_homes(temp);
  const auto kept = run_check_program(
      args, {set("FIXTURE_DEEP_TREE", "3"), set("FIXTURE_BIND", platform::display(outside.path()))},
      CheckProgramSetup{&temp, std::nullopt});
  EXPECT_EQ(normalise(kept.run.out), normalise(plain.run.out)) << kept.run.err;
  EXPECT_EQ(kept.run.status.code, plain.run.status.code);
  const std::vector<std::string> homes = scratch_homes_in(temp.path());
  ASSERT_EQ(homes.size(), 1u) << kept.run.err;
  const auto home = temp.path() / homes[0];
  EXPECT_EQ(kept.run.err, "warning: could not remove scratch home " + platform::display(home) +
                              ": removing " + platform::display(home / "mnt") +
                              ": a mount point, which was not entered (other error)\n");
  // The home's own tree went; the mounted directory's files are all there.
  EXPECT_EQ(names_in(home), std::vector<std::string>{"mnt"});
  EXPECT_EQ(names_in(outside.path()), (std::vector<std::string>{"keep", "top.txt"}));
  EXPECT_EQ(read_file(outside.path() / "keep" / "precious.txt"), "keep me");
  EXPECT_EQ(read_file(outside.path() / "top.txt"), "top");
}

}  // namespace
