// Finding the hook program when the build did not name it: beside the check program, or beside
// its parent when it sits in `deps`; otherwise the "is unset" failure with its help line.

#include <gtest/gtest.h>

#include <ostream>

#include "platform/env.h"
#include "platform/system.h"
#include "support/check_program.h"

namespace {

using namespace testing_support;

constexpr std::string_view kCheck = "emits_auto_pick_on_clean_startup";

std::filesystem::path copy_program(std::string_view name, const std::filesystem::path& into) {
  const std::filesystem::path from = program(name);
  std::filesystem::create_directories(into);
  const std::filesystem::path to = into / from.filename();
  std::filesystem::copy_file(from, to);
  return to;
}

// Runs a copy of the check program with no CHECK_BIN_EXE_tolv.
ProgramRun run_copy(const std::filesystem::path& copy, std::vector<platform::EnvEdit> edits) {
  edits.push_back(unset("CHECK_BIN_EXE_tolv"));
  edits.push_back(unset("CHECK_THREADS"));
  return run_program(copy, {std::string(kCheck)}, edits);
}

std::string unset_report(std::string_view help) {
  return single_failure_report(
      kCheck, failure_report(kCheck, fail_position("checks/hook_runs.cpp", "fail_unset();"),
                             "`CHECK_BIN_EXE_tolv` is unset\nhelp: " + std::string(help)));
}

struct UnsetCase {
  std::string label;
  std::vector<platform::EnvEdit> edits;
  std::string help;
  friend void PrintTo(const UnsetCase& c, std::ostream* os) { *os << c.label; }
};

class UnsetHook : public ::testing::TestWithParam<UnsetCase> {};

TEST_P(UnsetHook, SaysWhatIsAvailable) {
  const TempDir dir;
  const auto copy = copy_program("auto_pick_integration", dir.path());
  const ProgramRun run = run_copy(copy, GetParam().edits);
  EXPECT_EQ(normalise(run.out), unset_report(GetParam().help));
  EXPECT_EQ(run.status.code, 101u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsetHook,
    ::testing::Values(
        UnsetCase{"NoOtherPrograms",
                  {},
                  "if this is running within a unit test, move it to an integration test to "
                  "gain access to `CHECK_BIN_EXE_tolv`"},
        UnsetCase{"OtherProgramsSorted",
                  {set("CHECK_BIN_EXE_zeta", "z"), set("CHECK_BIN_EXE_alpha", "a"),
                   set("CHECK_BIN_EXE_Beta", "b")},
                  "available binary names are \"Beta\", \"alpha\", \"zeta\""}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(HookLookup, FindsTheHookBesideTheParentOfDeps) {
  const TempDir dir;
  const auto copy = copy_program("auto_pick_integration", dir.path() / "deps");
  std::filesystem::copy_file(program("tolv"), dir.path() / program("tolv").filename());
  const ProgramRun run = run_copy(copy, {});
  EXPECT_EQ(run.status.code, 0u) << run.out;
}

// The current directory of this test program, changed for a scope: the check program started
// meanwhile inherits it.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::filesystem::path& to)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;
  ~CurrentDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

struct BareNameCase {
  std::string label;
  bool decoys;  // a fixture hook named tolv beside the check program and first on PATH
  friend void PrintTo(const BareNameCase& c, std::ostream* os) { *os << c.label; }
};

class BareHookName : public ::testing::TestWithParam<BareNameCase> {};

// `CHECK_BIN_EXE_tolv=tolv` names the file in the current directory, which the lookup checks, and
// that file is the one started: no search finds a decoy first (POSIX searches PATH, Windows the
// program's own directory before PATH), and without one the file is found all the same.
TEST_P(BareHookName, StartsTheFileInTheCurrentDirectory) {
  const TempDir dir;
  const std::string name = "tolv" + std::string(platform::exe_suffix());
  const auto copy = copy_program("auto_pick_integration", dir.path() / "program");
  const auto work = dir.path() / "work";
  std::filesystem::create_directories(work);
  std::filesystem::copy_file(program("tolv"), work / name);
  const auto decoy_record = dir.path() / "decoy-ran";
  std::filesystem::create_directories(decoy_record);
  const auto temp = dir.path() / "temp";
  std::filesystem::create_directories(temp);
  std::vector<platform::EnvEdit> edits = {set("CHECK_BIN_EXE_tolv", name),
                                          set("FIXTURE_RECORD", platform::display(decoy_record))};
  for (const char* variable : {"TMPDIR", "TMP", "TEMP"})
    edits.push_back(set(variable, platform::display(temp)));
  if (GetParam().decoys) {
    const auto on_path = dir.path() / "on-path";
    std::filesystem::create_directories(on_path);
    std::filesystem::copy_file(program("fixture_hook"), on_path / name);
    std::filesystem::copy_file(program("fixture_hook"), copy.parent_path() / name);
    const char separator = platform::exe_suffix().empty() ? ':' : ';';
    edits.push_back(set("PATH", platform::display(on_path) + separator +
                                    platform::env_get_text("PATH").value_or("")));
  }
  ProgramRun run;
  {
    const CurrentDirectory in(work);
    run = run_program(copy, {}, edits);
  }
  EXPECT_EQ(run.status.code, 0u) << run.out << run.err;
  EXPECT_NE(run.out.find("test result: ok. 4 passed; 0 failed;"), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::is_empty(decoy_record));
  EXPECT_TRUE(std::filesystem::is_empty(temp));
}

INSTANTIATE_TEST_SUITE_P(Cases, BareHookName,
                         ::testing::Values(BareNameCase{"DecoysFirstInTheSearch", true},
                                           BareNameCase{"NothingElseToFind", false}),
                         [](const auto& param_info) { return param_info.param.label; });

}  // namespace
