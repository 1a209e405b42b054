// The startup announcement check, run through the real check program against the fixture hook.

#include <gtest/gtest.h>

#include <ostream>

#include "support/check_program.h"

namespace {

using namespace testing_support;

// Scripts the fixture hook's output, error text and exit status through environment variables,
// runs one startup check on it, and compares the whole report with the expected one. Texts pass
// through escaped on their way into the variables, and the expected messages quote them as the
// check should show them. The failure cases share one parameterized test, which looks up the
// failing position in the check's source by a snippet, while a separate test covers the passing
// run.
constexpr std::string_view kCheck = "emits_auto_pick_on_clean_startup";
constexpr std::string_view kSource = "checks/auto_pick_integration.cpp";
constexpr std::string_view kGood =
    R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<mox-live-auto-pick>on</mox-live-auto-pick>"}})";

// Writes line ends, backslashes and bytes from 0x80 up as backslash sequences and copies the rest
// unchanged. Backslashes have to be doubled, or a literal one in a text would read as the start of
// a sequence.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\\')
      out += "\\\\";
    else if (static_cast<unsigned char>(c) >= 0x80) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      // The casts matter where char is signed: byte 0xFF would be -1 and give a negative index. As
      // unsigned it is 255, both halves are 15, and the result is \xFF.
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 0xf];
    } else
      out += c;
  }
  return out;
}

struct FailureCase {
  std::string label;
  std::string stdout_text;
  std::string stderr_text;
  std::string status;
  std::string snippet;  // on the failing line of the check source
  std::string message;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }
};

class StartupFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailure, ReportsTheAssertionThatFailed) {
  const FailureCase& c = GetParam();
  const auto result =
      run_check_program({std::string(kCheck)}, {set("FIXTURE_STDOUT", escaped(c.stdout_text)),
                                                set("FIXTURE_STDERR", escaped(c.stderr_text)),
                                                set("FIXTURE_EXIT", c.status)});
  // The position comes from the snippet, so no line number is written here. A snippet must match
  // the text of the assertion that the case is meant to fail.
  const std::string position = fail_position(kSource, c.snippet);
  EXPECT_EQ(normalise(result.run.out),
            single_failure_report(kCheck, failure_report(kCheck, position, c.message)));
  EXPECT_EQ(result.run.err, "");
  // The check program's own failure status, which stays 101 even in the case where the hook exits
  // with 2.
  EXPECT_EQ(result.run.status.code, 101u);
  EXPECT_TRUE(result.leftovers.empty());
}

// A std::string copy, since the cases join it to literals with +, which a string_view does not
// offer.
const std::string kLine = std::string(kGood);

// Each case gets past the steps before the one it names. The non-zero status case prints a good
// line and still fails, and the first-line case has a good second line that must not rescue it.
// The bare tag case ends in \r\n, yet its message quotes the line without either. In the UTF-8
// case, 0xFF turns into EF BF BD, the replacement character; its literals are split before the b
// because b is a hex digit and would join the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailure,
    ::testing::Values(
        FailureCase{"NonZeroStatusShowsStderrNotStdout", kLine + "\n", "boom\n", "2",
                    "exited non-zero",
                    "tolv plugin-session-start exited non-zero: status=ExitStatus(ExitStatus(2)) "
                    "stderr=boom\n"},
        FailureCase{"EmptyOutput", "", "", "0", "expected stdout to contain",
                    "expected stdout to contain a hookSpecificOutput line with "
                    "<mox-live-auto-pick>; got stdout:\n\nstderr:\n"},
        FailureCase{"TextsOnDifferentLines", "hookSpecificOutput\nmox-live-auto-pick\n", "err", "0",
                    "expected stdout to contain",
                    "expected stdout to contain a hookSpecificOutput line with "
                    "<mox-live-auto-pick>; got stdout:\nhookSpecificOutput\nmox-live-auto-pick\n"
                    "\nstderr:\nerr"},
        FailureCase{"OnlyTheFirstQualifyingLineCounts",
                    "{\"hookSpecificOutput\":1,\"x\":\"mox-live-auto-pick\"}\n" + kLine + "\n", "",
                    "0", "must carry SessionStart",
                    "envelope must carry SessionStart hookEventName; got: "
                    "{\"hookSpecificOutput\":1,\"x\":\"mox-live-auto-pick\"}"},
        FailureCase{
            "SpaceAfterTheColonIsNotTheEventName",
            R"({"hookSpecificOutput":{"hookEventName": "SessionStart"},"t":"<mox-live-auto-pick>"})",
            "", "0", "must carry SessionStart",
            "envelope must carry SessionStart hookEventName; got: "
            R"({"hookSpecificOutput":{"hookEventName": "SessionStart"},"t":"<mox-live-auto-pick>"})"},
        FailureCase{"BareTagNameIsFoundButFailsTheTagStep",
                    "{\"hookSpecificOutput\":{\"hookEventName\":\"SessionStart\"},\"t\":\"mox-live-"
                    "auto-pick\"}\r\n",
                    "", "0", "must contain <mox-live-auto-pick> tag",
                    "envelope must contain <mox-live-auto-pick> tag; got: "
                    "{\"hookSpecificOutput\":{\"hookEventName\":\"SessionStart\"},\"t\":\"mox-live-"
                    "auto-pick\"}"},
        FailureCase{"InvalidUtf8IsReplaced",
                    "a\xFF"
                    "b",
                    "", "0", "expected stdout to contain",
                    "expected stdout to contain a hookSpecificOutput line with "
                    "<mox-live-auto-pick>; got stdout:\na\xEF\xBF\xBD"
                    "b\nstderr:\n"}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(StartupCheck, PassesOnALineEndingInCarriageReturnAndLineFeed) {
  // The sequences are written by hand here, in the form escaped produces. kLine holds no character
  // that would need escaping.
  const auto result = run_check_program({std::string(kCheck)},
                                        {set("FIXTURE_STDOUT", "noise\\n" + kLine + "\\r\\n")});
  // One check is selected by name and the other three count as filtered out. The N.NNs is what
  // normalise leaves in place of the measured time.
  EXPECT_EQ(normalise(result.run.out),
            "\nrunning 1 test\ntest emits_auto_pick_on_clean_startup ... ok\n\ntest result: ok. 1 "
            "passed; 0 failed; 0 ignored; 0 measured; 3 filtered out; finished in N.NNs\n\n");
  EXPECT_EQ(result.run.status.code, 0u);
  EXPECT_TRUE(result.leftovers.empty());
}

}  // namespace
