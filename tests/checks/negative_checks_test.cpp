// The two rejection checks and the clear-path check, through the real check program against the
// fixture hook: what they pass to the hook, and each of their messages.

#include <gtest/gtest.h>

#include <ostream>

#include "platform/system.h"
#include "support/check_program.h"

namespace {

using namespace testing_support;

// Two groups of tests work on the check names below. The NegativeCheck cases script the hook's
// output through FIXTURE_STDOUT and FIXTURE_STDERR, run one check and compare its whole report
// with the expected pass or failure. The WhatTheHookSees tests look from the other side:
// run_recorded hands the hook a directory in FIXTURE_RECORD and reads back what it was given, and
// variable picks single values out of the recorded environment.
constexpr std::string_view kSource = "checks/auto_pick_integration.cpp";
constexpr std::string_view kWrapper = "rejects_ondrel_wrapper_agent_type";
constexpr std::string_view kHandoff = "rejects_silently_when_handoff_child";
constexpr std::string_view kClear = "coexists_with_halcyra_reorientation_on_clear";
constexpr std::string_view kTag = "<mox-live-auto-pick>";

// The two texts go to the hook as environment values. An empty snippet selects the passing branch
// of the test, and message is then not looked at.
struct Case {
  std::string label;
  std::string_view check;
  std::string stdout_text;
  std::string stderr_text;
  std::string snippet;  // on the failing line of the check source; empty when the check passes
  std::string message;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }
};

class NegativeCheck : public ::testing::TestWithParam<Case> {};

// FIXTURE_EXIT is 1 in all cases, the passing ones included, so a check that began to judge the
// hook's status would fail here.
TEST_P(NegativeCheck, JudgesStdoutThenStderrAndNeverTheStatus) {
  const Case& c = GetParam();
  // With --exact only the named check runs, hence "3 filtered out" of the four in the passing
  // report.
  const auto result =
      run_check_program({std::string(c.check), "--exact"},
                        {set("FIXTURE_STDOUT", c.stdout_text), set("FIXTURE_STDERR", c.stderr_text),
                         set("FIXTURE_EXIT", "1")});
  const std::string name(c.check);
  if (c.snippet.empty()) {
    EXPECT_EQ(normalise(result.run.out),
              "\nrunning 1 test\ntest " + name +
                  " ... ok\n\ntest result: ok. 1 passed; 0 failed; "
                  "0 ignored; 0 measured; 3 filtered out; finished in N.NNs\n\n");
    EXPECT_EQ(result.run.status.code, 0u);
  } else {
    EXPECT_EQ(normalise(result.run.out),
              single_failure_report(
                  c.check, failure_report(c.check, fail_position(kSource, c.snippet), c.message)));
    EXPECT_EQ(result.run.status.code, 101u);
  }
  EXPECT_TRUE(result.leftovers.empty());
}

// A std::string, because the cases join it to literals with +, which a string_view does not offer.
const std::string kTagText(kTag);

// TagOnStdoutIsJudgedFirst breaks both rules at once and expects only the stdout message, which
// fixes the order of judging. BareTagNamePasses shows that the angle brackets belong to what is
// searched for on stdout.
INSTANTIATE_TEST_SUITE_P(
    Wrapper, NegativeCheck,
    ::testing::Values(
        Case{"SilentFailurePasses", kWrapper, "", "", "", ""},
        Case{"BareTagNamePasses", kWrapper, "mox-live-auto-pick", "rejected", "", ""},
        Case{"TagOnStdoutIsJudgedFirst", kWrapper, "x" + kTagText + "y", "auto-pick",
             "ondrel-wrapper session must NOT",
             "ondrel-wrapper session must NOT emit <mox-live-auto-pick>; got stdout:\nx" +
                 kTagText + "y"},
        Case{"AutoPickOnStderr", kWrapper, "fine", "no " + kTagText + " here",
             "ondrel-wrapper rejection must be SILENT",
             "ondrel-wrapper rejection must be SILENT on stderr; got stderr:\nno " + kTagText +
                 " here"}),
    [](const auto& param_info) { return param_info.param.label; });

// The hook's text holds a backslash and an n, while the expected message holds a real line break:
// the escape is resolved on the hook's side of the run.
INSTANTIATE_TEST_SUITE_P(
    Handoff, NegativeCheck,
    ::testing::Values(
        Case{"SilentFailurePasses", kHandoff, "", "", "", ""},
        Case{"TagOnStdout", kHandoff, kTagText, "", "TOLV_HANDOFF_CHILD=1 must reject",
             "TOLV_HANDOFF_CHILD=1 must reject <mox-live-auto-pick> emission; got stdout:\n" +
                 kTagText},
        Case{"AutoPickOnStderr", kHandoff, "", "auto-pick\\n",
             "TOLV_HANDOFF_CHILD=1 rejection must be SILENT",
             "TOLV_HANDOFF_CHILD=1 rejection must be SILENT on stderr; got stderr:\nauto-pick\n"}),
    [](const auto& param_info) { return param_info.param.label; });

INSTANTIATE_TEST_SUITE_P(
    Clear, NegativeCheck,
    ::testing::Values(
        Case{"OtherOutputPasses", kClear, "reoriented\\n", "note", "", ""},
        Case{"TagOnStdout", kClear, "a\\n" + kTagText, "auto-pick", "source=clear must NOT emit",
             "source=clear must NOT emit <mox-live-auto-pick> (disjointness with reorientation "
             "path); got stdout:\na\n" +
                 kTagText},
        Case{"AutoPickOnStderr", kClear, "", "auto-pick", "source=clear path must be SILENT",
             "source=clear path must be SILENT on auto-pick stderr; got stderr:\nauto-pick"}),
    [](const auto& param_info) { return param_info.param.label; });

// What the hook program sees: its envelope, its variables and its home.
struct Seen {
  // home lists the files as path, tab, contents and line break, one after the other, as ClearCheck
  // spells out.
  std::string args, input, env, home;
  std::uint32_t check_program_pid;
};

// The expectations here do not stop the test, so the caller still gets its Seen after a failed
// run. The files are read while the return value is built, before record is destroyed.
Seen run_recorded(std::string_view check, std::vector<platform::EnvEdit> edits) {
  const TempDir record;
  edits.push_back(set("FIXTURE_RECORD", platform::display(record.path())));
  const auto result = run_check_program({std::string(check), "--exact"}, edits);
  EXPECT_EQ(result.run.status.code, 0u) << result.run.out;
  EXPECT_TRUE(result.leftovers.empty());
  return {read_file(record.path() / "args"), read_file(record.path() / "stdin"),
          read_file(record.path() / "env"), read_file(record.path() / "home"), result.run.pid};
}

// The line break put before both the name and the text makes a name match only at the start of a
// line, the first line included. For "A=1\nB=2\n" and B the key is found at 4, the value starts at
// 7 and ends before 8, giving "2". A value without a closing line break runs to the end of the
// text.
std::string variable(const std::string& env, std::string_view name) {
  const std::string key = "\n" + std::string(name) + "=";
  const std::string text = "\n" + env;
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return "(unset)";
  return text.substr(at + key.size(), text.find('\n', at + key.size()) - at - key.size());
}

// The variable is set for the check program and yet must be gone in the hook, so the check has to
// remove it itself.
TEST(WhatTheHookSees, WrapperCheck) {
  const Seen seen = run_recorded(kWrapper, {set("TOLV_HANDOFF_CHILD", "1")});
  EXPECT_EQ(seen.args, "plugin-session-start\n");
  EXPECT_EQ(
      seen.input,
      R"({"source":"startup","agent_type":"ondrel","session_id":"00000000-0000-4000-8000-000000000000"})");
  EXPECT_EQ(seen.input.size(), 94u);
  EXPECT_EQ(variable(seen.env, "TOLV_HANDOFF_CHILD"), "(unset)");
  EXPECT_EQ(seen.home, "");
}

TEST(WhatTheHookSees, HandoffCheck) {
  const Seen seen = run_recorded(kHandoff, {set("TOLV_HANDOFF_CHILD", "7")});
  EXPECT_EQ(seen.input,
            R"({"source":"startup","session_id":"00000000-0000-4000-8000-000000000000"})");
  // 22 fewer than in WrapperCheck, the length of the agent_type member with its comma.
  EXPECT_EQ(seen.input.size(), 72u);
  // The caller's 7 must be replaced: a check that merely passed its environment on would show 7
  // here.
  EXPECT_EQ(variable(seen.env, "TOLV_HANDOFF_CHILD"), "1");
}

// Both variables start with wrong values, so the expectations hold only if the check sets them
// itself.
TEST(WhatTheHookSees, ClearCheck) {
  const Seen seen =
      run_recorded(kClear, {set("MOX_TRAMPOLINE_GUARD", "0"), set("TOLV_SESSION_ID", "other")});
  EXPECT_EQ(seen.input,
            R"({"source":"clear","session_id":"00000000-0000-4000-8000-000000000000"})");
  EXPECT_EQ(seen.input.size(), 70u);
  EXPECT_EQ(variable(seen.env, "TOLV_SESSION_ID"), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(variable(seen.env, "MOX_TRAMPOLINE_GUARD"), "1");
  EXPECT_EQ(variable(seen.env, "TOLV_HANDOFF_CHILD"), "(unset)");

  // The record, with the check program's process id in both members.
  const std::string prefix =
      "tolvery/phase33-test-clear/info.json\t{\"tolv_id\":\"phase33-test-clear\",\"started\":"
      "\"2026-05-16 00:00:00 PDT\",\"mode\":\"listen\",\"pid\":";
  // This must stop the test on a mismatch, since the substr below throws when home is shorter than
  // the prefix.
  ASSERT_EQ(seen.home.substr(0, prefix.size()), prefix);
  const std::string rest = seen.home.substr(prefix.size());
  // The digits up to the first comma are taken as found, required again as parent_pid, and only
  // then compared with the process id of the run.
  const std::string pid = rest.substr(0, rest.find(','));
  EXPECT_EQ(rest, pid +
                      ",\"session_id\":\"00000000-0000-4000-8000-000000000000\",\"state\":"
                      "\"live\",\"parent_pid\":" +
                      pid + "}\ntolvery/phase33-test-clear/ready\t\n");
  EXPECT_EQ(pid, std::to_string(seen.check_program_pid));
}

}  // namespace
