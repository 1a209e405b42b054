// What a run owns it gives back: hooks that hang or leave descendants behind are ended under the
// opt-in time limit, a report that cannot be written ends the run without a leak, and small
// stacks are raised to a floor. After each: no scratch home, no process of the hook.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>

#include "platform/process.h"
#include "platform/system.h"
#include "support/check_program.h"

namespace {

using namespace testing_support;

platform::EnvEdit stand_in() {
  return set("CHECK_BIN_EXE_tolv", platform::display(program("tolv")));
}

// The stand-in's answer to a clean startup, given by the fixture hook before it sleeps.
platform::EnvEdit startup_answer() {
  return set("FIXTURE_STDOUT",
             "{\"hookSpecificOutput\":{\"hookEventName\":\"SessionStart\",\"additionalContext\":"
             "\"<mox-live-auto-pick>Live auto-pick is on: the next task is picked for you."
             "</mox-live-auto-pick>\"}}\\n");
}

// The process identifiers a fixture hook wrote with FIXTURE_GRANDCHILD: its own and its
// grandchild's.
std::vector<std::uint32_t> recorded_pids(const std::filesystem::path& file) {
  std::vector<std::uint32_t> pids;
  std::istringstream lines(read_file(file));
  for (std::uint32_t pid; lines >> pid;) pids.push_back(pid);
  return pids;
}

void expect_none_running(const std::vector<std::uint32_t>& pids) {
  EXPECT_TRUE(all_ended(pids)) << ::testing::PrintToString(pids);
}

// The result lines of a report, sorted: with several workers they come in completion order.
std::string result_lines(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("test ") && !line.starts_with("test result")) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (const auto& line : lines) joined += line + "\n";
  return joined;
}

// The wrapper-agent check is the only one whose envelope names the "ondrel" agent. Whether the
// once-per-run note follows this report or the other failure's depends on which fails first.
std::string timed_out(std::string_view seconds) {
  return failure_report("rejects_ondrel_wrapper_agent_type",
                        fail_position("checks/auto_pick_integration.cpp",
                                      "stdin_text(kWrapperEnvelope)", "run_decoded"),
                        "tolv plugin-session-start timed out after " + std::string(seconds) +
                            "s; the hook and every process it started were ended",
                        /*with_note=*/false);
}

struct LimitCase {
  std::string label;
  std::string limit;
  std::vector<platform::EnvEdit> misbehaviour;  // applies to the wrapper-agent check's run only
  bool grandchild;                              // the hook starts one that holds its pipes
  std::string seconds;                          // as the message shows the limit
  friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.label; }
};

class HookTimeLimit : public ::testing::TestWithParam<LimitCase> {};

// Only the wrapper-agent check's hook misbehaves; the other checks run around it as ever (the
// startup check fails as it always does against a fixture hook that prints nothing).
TEST_P(HookTimeLimit, EndsTheHookTreeAndFailsOnlyItsCheck) {
  const LimitCase& c = GetParam();
  const TempDir dir;
  const auto pids = dir.path() / "pids";
  std::vector<platform::EnvEdit> edits = {set("CHECK_HOOK_TIMEOUT", c.limit),
                                          set("FIXTURE_WHEN", "ondrel")};
  if (c.grandchild) edits.push_back(set("FIXTURE_GRANDCHILD", platform::display(pids)));
  edits.insert(edits.end(), c.misbehaviour.begin(), c.misbehaviour.end());
  for (const std::string threads : {"1", "4"}) {
    SCOPED_TRACE(threads + " workers");
    const auto result = run_check_program({"--test-threads", threads}, edits);
    const std::string out = normalise(result.run.out);
    EXPECT_EQ(result_lines(out),
              "test coexists_with_halcyra_reorientation_on_clear ... ok\n"
              "test emits_auto_pick_on_clean_startup ... FAILED\n"
              "test rejects_ondrel_wrapper_agent_type ... FAILED\n"
              "test rejects_silently_when_handoff_child ... ok\n");
    EXPECT_NE(
        out.find("---- rejects_ondrel_wrapper_agent_type stdout ----\n" + timed_out(c.seconds)),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("test result: FAILED. 2 passed; 2 failed;"), std::string::npos) << out;
    EXPECT_EQ(result.run.status.code, 101u);
    EXPECT_TRUE(result.leftovers.empty());
    const auto hook_and_grandchild = recorded_pids(pids);
    EXPECT_EQ(hook_and_grandchild.size(), c.grandchild ? 2u : 0u);
    expect_none_running(hook_and_grandchild);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HookTimeLimit,
    ::testing::Values(
        LimitCase{"SleepsForever", "1", {set("FIXTURE_SLEEP", "forever")}, false, "1"},
        LimitCase{
            "SleepsForeverWithAGrandchild", "1", {set("FIXTURE_SLEEP", "forever")}, true, "1"},
        // The hook is gone at once, but its grandchild keeps both output streams open.
        // A limit well above a hook's start under Wine on a busy machine: every check's hook runs
        // under it, not only the one that misbehaves.
        LimitCase{"ExitsButItsGrandchildHoldsThePipes", "2.50", {}, true, "2.5"},
        // The same grandchild has left the hook's process group (POSIX; Windows: the job holds
        // it all the same), so ending the group alone would not end it.
        LimitCase{"ExitsButAnEscapedGrandchildHoldsThePipes",
                  "2.50",
                  {set("FIXTURE_GRANDCHILD_HOW", "session")},
                  true,
                  "2.5"},
        // The output ends at once, the hook does not: the wait for its exit is limited too. The
        // grandchild holds no stream; it is there to record the hook's process identifier.
        LimitCase{"ClosesItsStreamsThenSleepsForever",
                  "1",
                  {set("FIXTURE_CLOSE_STREAMS", "1"), set("FIXTURE_SLEEP", "forever"),
                   set("FIXTURE_GRANDCHILD_HOW", "quiet")},
                  true,
                  "1"}),
    [](const auto& param_info) { return param_info.param.label; });

struct LeftoverCase {
  std::string label;
  std::string how;  // FIXTURE_GRANDCHILD_HOW
  friend void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.label; }
};

class Leftovers : public ::testing::TestWithParam<LeftoverCase> {};

// A hook that exits by itself but leaves a process running that holds none of its streams: the
// run does not wait for it, ends it before the scratch home goes, and says so beside the
// report; the check's outcome is the hook's own.
TEST_P(Leftovers, AreEndedAndNamedWithoutChangingTheOutcome) {
  const TempDir dir;
  const auto pids = dir.path() / "pids";
  for (const std::string threads : {"1", "4"}) {
    SCOPED_TRACE(threads + " workers");
    std::filesystem::remove(pids);
    const auto result = run_check_program(
        {"--test-threads", threads},
        {set("FIXTURE_WHEN", "ondrel"), set("FIXTURE_GRANDCHILD", platform::display(pids)),
         set("FIXTURE_GRANDCHILD_HOW", GetParam().how)});
    EXPECT_EQ(result_lines(result.run.out),
              "test coexists_with_halcyra_reorientation_on_clear ... ok\n"
              "test emits_auto_pick_on_clean_startup ... FAILED\n"
              "test rejects_ondrel_wrapper_agent_type ... ok\n"
              "test rejects_silently_when_handoff_child ... ok\n");
    EXPECT_EQ(result.run.err,
              "warning: rejects_ondrel_wrapper_agent_type: ended 1 process that tolv "
              "plugin-session-start left running\n");
    EXPECT_EQ(result.run.status.code, 101u);
    EXPECT_TRUE(result.leftovers.empty()) << ::testing::PrintToString(result.leftovers);
    const auto hook_and_grandchild = recorded_pids(pids);
    EXPECT_EQ(hook_and_grandchild.size(), 2u);
    expect_none_running(hook_and_grandchild);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Leftovers,
    ::testing::Values(LeftoverCase{"InTheHooksGroup", "quiet"},
                      // POSIX: outside the hook's process group; Windows: in its job as ever.
                      LeftoverCase{"InASessionOfItsOwn", "quiet,session"}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(HookTimeLimitSetting, UnsetOrEmptyMeansNoLimit) {
  // A hook that takes its time passes when no limit is set.
  for (const platform::EnvEdit& limit :
       {unset("CHECK_HOOK_TIMEOUT"), set("CHECK_HOOK_TIMEOUT", "")}) {
    const auto result = run_check_program(
        {"--exact", "emits_auto_pick_on_clean_startup"},
        {limit, startup_answer(), set("FIXTURE_WHEN", "startup"), set("FIXTURE_SLEEP", "1500")});
    EXPECT_EQ(result.run.status.code, 0u) << result.run.out;
  }
  const auto within = run_check_program({}, {stand_in(), set("CHECK_HOOK_TIMEOUT", "30")});
  EXPECT_EQ(within.run.status.code, 0u) << within.run.out;
}

TEST(HookTimeLimitSetting, CountsSeconds) {
  constexpr std::string_view kCheck = "emits_auto_pick_on_clean_startup";
  const platform::EnvEdit answer = startup_answer();
  const platform::EnvEdit limit = set("CHECK_HOOK_TIMEOUT", "1.5");

  const auto within = run_check_program({"--exact", std::string(kCheck)},
                                        {limit, answer, set("FIXTURE_SLEEP", "500")});
  EXPECT_EQ(normalise(within.run.out),
            "\nrunning 1 test\ntest emits_auto_pick_on_clean_startup ... ok\n\ntest result: ok. 1 "
            "passed; 0 failed; 0 ignored; 0 measured; 3 filtered out; finished in N.NNs\n\n");
  EXPECT_EQ(within.run.status.code, 0u);
  EXPECT_TRUE(within.leftovers.empty());

  const auto beyond = run_check_program({"--exact", std::string(kCheck)},
                                        {limit, answer, set("FIXTURE_SLEEP", "4500")});
  EXPECT_EQ(normalise(beyond.run.out),
            single_failure_report(
                kCheck, failure_report(kCheck,
                                       fail_position("checks/auto_pick_integration.cpp",
                                                     "stdin_text(kStartupEnvelope)", "run_decoded"),
                                       "tolv plugin-session-start timed out after 1.5s; the hook "
                                       "and every process it started were ended")));
  EXPECT_EQ(beyond.run.status.code, 101u);
  EXPECT_TRUE(beyond.leftovers.empty());
}

TEST(HookTimeLimitSetting, ABadValueStopsTheRunBeforeItStarts) {
  for (const std::string value : {"abc", "0", "0.0", "-1", "+1", "inf", "nan", " 2", "2 ", "1e999",
                                  "1e3", ".5", "5.", "2s"}) {
    SCOPED_TRACE(value);
    const auto result = run_check_program({}, {stand_in(), set("CHECK_HOOK_TIMEOUT", value)});
    EXPECT_EQ(result.run.out, "");
    EXPECT_EQ(normalise(result.run.err),
              failure_report("main",
                             fail_position("checks/hook_time_limit_reading.cpp",
                                           "kHookTimeoutVariable) + \" is", "refuse"),
                             "CHECK_HOOK_TIMEOUT is `" + value +
                                 "`, should be a positive number of seconds."));
    EXPECT_EQ(result.run.status.code, 101u);
  }
}

// The hook-run helpers and the failure machinery fit in the smallest stack a worker gets.
TEST(WorkerStacks, SmallSettingsAreRaisedToTheFloor) {
  for (const std::string size : {"1", "16384", "65536"}) {
    SCOPED_TRACE(size);
    const auto passing = run_check_program({}, {stand_in(), set("CHECK_MIN_STACK", size)});
    EXPECT_EQ(passing.run.status.code, 0u) << passing.run.out << passing.run.err;
    EXPECT_TRUE(passing.leftovers.empty());
    // A failing check writes its report from the worker's stack too.
    const auto failing = run_check_program({"emits"}, {set("CHECK_MIN_STACK", size)});
    EXPECT_NE(failing.run.out.find("expected stdout to contain"), std::string::npos)
        << failing.run.out << failing.run.err;
    EXPECT_EQ(failing.run.status.code, 101u);
    EXPECT_TRUE(failing.leftovers.empty());
  }
}

struct ClosedOutputCase {
  std::string label;
  std::string threads;
  bool after_first_line;  // close once the run has started, else before anything is written
  friend void PrintTo(const ClosedOutputCase& c, std::ostream* os) { *os << c.label; }
};

class ClosedOutput : public ::testing::TestWithParam<ClosedOutputCase> {};

// Workers are still running when the report fails: the run waits for them before it ends, so
// none sends into a channel that is gone or leaves its scratch home behind.
TEST_P(ClosedOutput, IsAnIoErrorAndLeavesNothingBehind) {
  const ClosedOutputCase& c = GetParam();
  const TempDir temp;
  platform::ChildSpec child_spec;
  child_spec.program = program("auto_pick_integration");
  child_spec.args = {platform::to_os("--test-threads"), platform::to_os(c.threads)};
  child_spec.env_edits = {set("CHECK_BIN_EXE_tolv", platform::display(program("fixture_hook"))),
                          set("FIXTURE_SLEEP", "20"), set("TMPDIR", platform::display(temp.path())),
                          set("TMP", platform::display(temp.path())),
                          set("TEMP", platform::display(temp.path()))};
  platform::Child child = platform::Child::spawn(child_spec);
  child.stdin_pipe().close();
  if (c.after_first_line) {
    std::string seen;
    char buffer[64];
    while (seen.find("running 4 tests\n") == std::string::npos) {
      const std::size_t got = child.stdout_pipe().read(buffer);
      if (got == 0) break;
      seen.append(buffer, got);
    }
    EXPECT_EQ(seen.substr(0, 17), "\nrunning 4 tests\n");
  }
  child.stdout_pipe().close();
  const std::string err = read_to_end(child.stderr_pipe());
  const platform::ExitStatus status = child.wait();
  EXPECT_EQ(err.rfind("error: io error when listing tests: ", 0), 0u) << err;
  EXPECT_EQ(status.render(), "ExitStatus(ExitStatus(101))");
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedOutput,
                         ::testing::Values(ClosedOutputCase{"AtOnceOneWorker", "1", false},
                                           ClosedOutputCase{"AtOnceFourWorkers", "4", false},
                                           ClosedOutputCase{"EarlyOneWorker", "1", true},
                                           ClosedOutputCase{"EarlyFourWorkers", "4", true}),
                         [](const auto& param_info) { return param_info.param.label; });

}  // namespace
