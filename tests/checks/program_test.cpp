// The check program as its users run it: the console report of whole runs, against the tolv
// stand-in and the fixture hook, and the runner's errors.

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <sstream>

#include "platform/error.h"
#include "platform/system.h"
#include "support/check_program.h"

namespace {

using namespace testing_support;

// The tests here start the check program with chosen arguments and environment edits, then compare
// its output, status and leftovers with what a user should see. Runs given stand_in() use the tolv
// program as the hook; the others meet the fixture hook, which FIXTURE_ variables steer. Status 0
// goes with a passed run, and 101 with a failed check as well as with an error of the runner
// itself. The names are kept in alphabetical order, which both whole-run tests rely on.
const std::vector<std::string> kNames = {
    "coexists_with_halcyra_reorientation_on_clear", "emits_auto_pick_on_clean_startup",
    "rejects_ondrel_wrapper_agent_type", "rejects_silently_when_handoff_child"};

platform::EnvEdit stand_in() {
  return set("CHECK_BIN_EXE_tolv", platform::display(program("tolv")));
}

// One thread makes the results come in the order of kNames, so the whole output can be compared as
// one text.
TEST(Program, AllFourPassAgainstTheStandInOneAtATime) {
  const auto result = run_check_program({"--test-threads", "1"}, {stand_in()});
  std::string expected = "\nrunning 4 tests\n";
  for (const auto& name : kNames) expected += "test " + name + " ... ok\n";
  expected +=
      "\ntest result: ok. 4 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
      "finished in N.NNs\n\n";
  EXPECT_EQ(normalise(result.run.out), expected);
  EXPECT_EQ(result.run.err, "");
  EXPECT_EQ(result.run.status.code, 0u);
  EXPECT_TRUE(result.leftovers.empty());
}

// The worker count comes from CHECK_THREADS here and not from --test-threads, so this covers the
// variable too.
TEST(Program, AllFourPassAgainstTheStandInOnSeveralWorkers) {
  const auto result = run_check_program({}, {stand_in(), set("CHECK_THREADS", "4")});
  // Results come in completion order: sort the four result lines, keep everything else.
  std::vector<std::string> lines;
  std::istringstream out(normalise(result.run.out));
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // A blank line, the heading, four results, a blank line, the summary and a last blank line make
  // 9. The test must stop on another count, since the sort below reaches to index 6.
  ASSERT_EQ(lines.size(), 9u) << result.run.out;
  // Indexes 2 to 5 hold the results. Sorting them gives the order of kNames, so a name added there
  // out of order would fail this test.
  std::sort(lines.begin() + 2, lines.begin() + 6);
  std::vector<std::string> expected = {"", "running 4 tests"};
  for (const auto& name : kNames) expected.push_back("test " + name + " ... ok");
  expected.insert(expected.end(), {"",
                                   "test result: ok. 4 passed; 0 failed; 0 ignored; 0 "
                                   "measured; 0 filtered out; finished in N.NNs",
                                   ""});
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(result.run.status.code, 0u);
  EXPECT_TRUE(result.leftovers.empty());
}

struct ReportCase {
  std::string label;
  std::vector<std::string> args;
  std::string transcript;  // its section in the golden transcript
  friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.label; }
};

// The fixture hook prints nothing, so the startup check fails and the other three pass.
class FailingRun : public ::testing::TestWithParam<ReportCase> {};

// No edits are given, so the hook is the fixture with its default behaviour. Both cases ask for
// one thread because the transcript has a fixed order of results.
TEST_P(FailingRun, PrintsTheReport) {
  const auto result = run_check_program(GetParam().args);
  EXPECT_EQ(normalise(result.run.out), four_check_run(GetParam().transcript));
  EXPECT_EQ(result.run.err, "");
  EXPECT_EQ(result.run.status.code, 101u);
  EXPECT_TRUE(result.leftovers.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingRun,
    ::testing::Values(ReportCase{"Pretty", {"--test-threads", "1"}, "pretty"},
                      ReportCase{"Terse", {"--test-threads", "1", "-q"}, "terse"}),
    [](const auto& param_info) { return param_info.param.label; });

// A value such as abc is no number, and 0 is one but not positive. The empty stdout shows that the
// refusal comes even before the "running" heading, and the report names main because no check has
// begun.
TEST(Program, AMalformedThreadCountStopsTheRunBeforeItStarts) {
  for (const std::string value : {"0", "", "abc"}) {
    const auto result = run_check_program({}, {set("CHECK_THREADS", value)});
    EXPECT_EQ(result.run.out, "");
    EXPECT_EQ(normalise(result.run.err),
              failure_report("main",
                             fail_position("runner/cli/variables.cpp",
                                           "kThreadsVariable) + \" is", "refuse"),
                             "CHECK_THREADS is `" + value + "`, should be a positive integer."));
    EXPECT_EQ(result.run.status.code, 101u);
  }
}

TEST(Program, ALogFileThatCannotBeCreatedIsAnIoError) {
  const TempDir dir;
  // The directory "missing" is not made, so the log file has no place to be created in.
  const auto result = run_check_program(
      {"--logfile", platform::display(dir.path() / "missing" / "log")}, {stand_in()});
  EXPECT_EQ(result.run.out, "warning: `--logfile` is deprecated");
  // rfind with position 0 can match only at the start, so this tests for a prefix. The rest of the
  // line is the system's own wording, of which only the "(os error " part is looked for.
  EXPECT_EQ(result.run.err.rfind("error: io error when listing tests: ", 0), 0u) << result.run.err;
  EXPECT_NE(result.run.err.find("(os error "), std::string::npos) << result.run.err;
  EXPECT_EQ(result.run.status.code, 101u);
}

// All hook runs get the same marker path, and an entry named running.overlap beside it is the sign
// of two at once. The status is left out, since the fixture hook without output makes the startup
// check fail.
TEST(Program, HookRunsNeverOverlapOnSeveralWorkers) {
  const TempDir dir;
  const auto marker = dir.path() / "running";
  const auto result = run_check_program(
      {}, {set("CHECK_THREADS", "4"), set("FIXTURE_EXCLUSIVE", platform::display(marker))});
  EXPECT_FALSE(platform::entry_exists(dir.path() / "running.overlap"));
  // Without this, a run that ended before its checks would also leave no overlap entry and pass.
  EXPECT_NE(result.run.out.find("4 tests"), std::string::npos);
  EXPECT_TRUE(result.leftovers.empty());
}

// A test at run time and not in the preprocessor, so the code for both platforms is compiled
// everywhere.
bool on_windows() { return platform::exe_suffix() == ".exe"; }

// message_start is only the beginning of the message, because the text after it differs between
// platforms. An edit with the value @text asks for the path of a text file that the test makes.
struct HookFaultCase {
  std::string label;
  std::vector<platform::EnvEdit> edits;
  std::string snippet;
  std::string callee;
  std::string message_start;
  friend void PrintTo(const HookFaultCase& c, std::ostream* os) { *os << c.label; }
};

class HookFault : public ::testing::TestWithParam<HookFaultCase> {};

TEST_P(HookFault, FailsTheStartupCheckAndLeavesNothingBehind) {
  const TempDir dir;
  platform::write_file(dir.path() / "not-a-program", "this is text\n");
  std::vector<platform::EnvEdit> edits = GetParam().edits;
  // The cases exist before the test has its directory, so the path can be filled in only here, on
  // a copy of the parameter's edits.
  for (auto& edit : edits) {
    if (edit.value == platform::to_os("@text")) {
      edit.value = platform::to_os(platform::display(dir.path() / "not-a-program"));
    }
  }
  const auto result = run_check_program({"emits_auto_pick_on_clean_startup"}, edits);
  // The search below leaves out the last character of head, since in the output the error text
  // follows message_start directly.
  const std::string head = failure_report(
      "emits_auto_pick_on_clean_startup",
      fail_position("checks/auto_pick_integration.cpp", GetParam().snippet, GetParam().callee),
      GetParam().message_start, false);
  const std::string out = normalise(result.run.out);
  // The report head up to the message's start; the rest names a platform's error.
  EXPECT_NE(out.find(head.substr(0, head.size() - 1)), std::string::npos) << out;
  EXPECT_EQ(result.run.status.code, 101u);
  EXPECT_TRUE(result.leftovers.empty());
}

// The first case fails before the hook runs, the second after it has started, so they stop at
// different calls in the check source. An abort is seen as exit code 3 on Windows and as signal 6
// on POSIX.
INSTANTIATE_TEST_SUITE_P(
    Cases, HookFault,
    ::testing::Values(
        HookFaultCase{"CannotBeStarted",
                      {set("CHECK_BIN_EXE_tolv", "@text")},
                      "const HookTexts run = run_decoded(command);",
                      "run_decoded",
                      "failed to run tolv plugin-session-start: "},
        HookFaultCase{"EndsAbnormally",
                      {set("FIXTURE_ABORT", "1")},
                      "exited non-zero",
                      "fail",
                      on_windows() ? "tolv plugin-session-start exited non-zero: status=ExitStatus("
                                     "ExitStatus(3)) stderr="
                                   : "tolv plugin-session-start exited non-zero: status=ExitStatus("
                                     "ExitStatus(signal 6)) stderr="}),
    [](const auto& param_info) { return param_info.param.label; });

// A stack no system can give: POSIX refuses the worker for lack of resources, so the check runs
// on the main thread (a hook run needs no thread of its own there); Windows refuses it outright.
TEST(Program, AThreadTheSystemRefuses) {
  // The number is 2 to the power 60. It still fits a 64-bit integer, so it is read as a valid size
  // and the refusal comes from creating the thread.
  const auto result =
      run_check_program({"emits_auto_pick_on_clean_startup"},
                        {stand_in(), set("CHECK_MIN_STACK", "1152921504606846976")});
  if (on_windows()) {
    // The heading is already out when the thread is refused, and no result or summary line follows
    // it.
    EXPECT_EQ(result.run.out, "\nrunning 1 test\n");
    EXPECT_NE(result.run.err.find("failed to spawn thread to run test: "), std::string::npos)
        << result.run.err;
    EXPECT_EQ(result.run.status.code, 101u);
  } else {
    // The fallback leaves no trace in the report: it reads like that of any passed single check.
    EXPECT_EQ(normalise(result.run.out),
              "\nrunning 1 test\ntest emits_auto_pick_on_clean_startup ... ok\n\ntest result: ok. "
              "1 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out; finished in N.NNs\n\n");
    EXPECT_EQ(result.run.status.code, 0u);
  }
  EXPECT_TRUE(result.leftovers.empty());
}

}  // namespace
