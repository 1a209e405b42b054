// A lookup of the hook beside the check program that fails for another reason than an absence
// names that reason; it never sends the user to CHECK_BIN_EXE_tolv.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/check_program.h"

namespace {

using namespace testing_support;

constexpr std::string_view kCheck = "emits_auto_pick_on_clean_startup";

// The program is started from a descriptor opened before its directory lost its search
// permission: it runs, and the lookup of `tolv` beside it meets "Permission denied". Started as a
// user without root's privileges, since root passes the permission bits by.
TEST(HookLookup, AFailedLookupBesideTheProgramNamesItsError) {
  const TempDir dir;
  const std::filesystem::path directory = dir.path() / "program";
  std::filesystem::create_directories(directory);
  const std::filesystem::path copy = directory / program("auto_pick_integration").filename();
  std::filesystem::copy_file(program("auto_pick_integration"), copy);
  std::filesystem::copy_file(program("tolv"), directory / "tolv");
  const std::filesystem::path temp = dir.path() / "temp";
  std::filesystem::create_directories(temp);
  hand_to_unprivileged(dir.path());

  static constexpr std::string_view kScript =
      "import os, sys\n"
      "fd = os.open(sys.argv[2], os.O_RDONLY)\n"
      "os.chmod(sys.argv[1], 0)\n"
      "os.execve(fd, sys.argv[2:], os.environ)\n";
  const std::vector<platform::EnvEdit> edits = {unset("CHECK_BIN_EXE_tolv")};
  platform::ChildSpec child_spec = check_program_spec({std::string(kCheck)}, temp, edits);
  child_spec.program = copy;
  child_spec = as_unprivileged(
      through_python(std::move(child_spec), kScript, {platform::display(directory)}));
  const ProgramRun run = run_spec(child_spec);
  ::chmod(directory.c_str(), 0700);

  const std::string message = "tolv binary must be built: failed to find `" +
                              platform::display(directory / "tolv") +
                              "`: Permission denied (os error 13, permission denied)";
  EXPECT_EQ(normalise(run.out),
            single_failure_report(
                kCheck, failure_report(kCheck,
                                       fail_position("checks/hook_runs.cpp",
                                                     "fail_not_built(\"failed to find",
                                                     "fail_not_built"),
                                       message)))
      << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status.code, 101u);
  EXPECT_EQ(names_in(temp), std::vector<std::string>{});
}

}  // namespace
