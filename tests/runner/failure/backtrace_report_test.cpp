// Backtraces in failure reports: the layout of the short and full forms, and what
// CHECK_BACKTRACE does to the report of a failing check of the crash_cases fixture.

#include <gtest/gtest.h>

#include <algorithm>

#include "runner/failure/backtrace_report.h"
#include "support/check_program.h"
#include "support/programs.h"

namespace {

using runner::BacktraceFrame;
using runner::BacktraceStyle;
using Role = BacktraceFrame::Role;

// write_frames hands its text to the callback in parts. Joining them lets the tests compare the
// whole layout without depending on where the parts divide.
std::string written(const std::vector<BacktraceFrame>& frames, BacktraceStyle style) {
  std::string text;
  runner::write_frames(frames, style, [&](std::string_view part) { text += part; });
  return text;
}

// The fixed default address keeps the expected text of the full form constant. Cases that show an
// address in the short form pass their own.
BacktraceFrame frame(std::string name, Role role = Role::Plain, std::uintptr_t address = 0x1000) {
  return {address, std::move(name), role};
}

// The short form ends with this text and the full form does not.
const std::string kClosing(runner::kShortBacktraceNote);

TEST(BacktraceLayout, ShortAndFullForms) {
  // What a failing check's stack looks like: the failure machinery on top, the run loop below.
  const std::vector<BacktraceFrame> stack = {frame("runner::write_backtrace"),
                                             frame("runner::fail", Role::FailureEntry),
                                             frame("checks::helper"),
                                             frame("checks::a_check"),
                                             frame("runner::call_check_body", Role::BodyEntry),
                                             frame("runner::run_loop"),
                                             frame("", Role::Plain, 0x7f00ab)};
  struct Case {
    const char* label;
    std::vector<BacktraceFrame> frames;
    BacktraceStyle style;
    std::string expected;
  };
  // The short form starts below a FailureEntry frame and stops at the next BodyEntry, showing
  // neither. In the third case, runner::one and runner::two lie between a BodyEntry and the next
  // FailureEntry, so they become "omitted 2 frames"; the two marking frames are not counted.
  // Numbering goes on over the gap, which makes middle number 1. Frames after the last BodyEntry,
  // such as the thread start, vanish without an omitted line. With no FailureEntry at all,
  // printing starts at the top.
  const Case cases[] = {
      {"short: only the frames between the machinery and the run loop", stack,
       BacktraceStyle::Short,
       "stack backtrace:\n   0: checks::helper\n   1: checks::a_check\n" + kClosing},
      {"full: every frame with its address", stack, BacktraceStyle::Full,
       "stack backtrace:\n   0: 0x1000 - runner::write_backtrace\n   1: 0x1000 - runner::fail\n"
       "   2: 0x1000 - checks::helper\n   3: 0x1000 - checks::a_check\n"
       "   4: 0x1000 - runner::call_check_body\n   5: 0x1000 - runner::run_loop\n"
       "   6: 0x7f00ab\n"},
      {"short: runner frames between check frames are counted, not shown",
       {frame("machinery"), frame("runner::fail", Role::FailureEntry), frame("inner"),
        frame("entry", Role::BodyEntry), frame("runner::one"), frame("runner::two"),
        frame("runner::report", Role::FailureEntry), frame("middle"),
        frame("entry", Role::BodyEntry), frame("runner::three"),
        frame("runner::fail", Role::FailureEntry), frame("outer"), frame("entry", Role::BodyEntry),
        frame("thread start")},
       BacktraceStyle::Short,
       "stack backtrace:\n   0: inner\n      [... omitted 2 frames ...]\n   1: middle\n"
       "      [... omitted 1 frame ...]\n   2: outer\n" +
           kClosing},
      {"short: an unnamed frame shows its address",
       {frame("runner::fail", Role::FailureEntry), frame("", Role::Plain, 0xabc)},
       BacktraceStyle::Short,
       "stack backtrace:\n   0: 0xabc\n" + kClosing},
      {"short without the machinery's frame: from the top",
       {frame("a"), frame("b")},
       BacktraceStyle::Short,
       "stack backtrace:\n   0: a\n   1: b\n" + kClosing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(written(c.frames, c.style), c.expected);
  }
}

TEST(BacktraceLayout, NumbersAreRightAlignedInFourColumns) {
  // None of the twelve frames has a marking role, so even the short form prints them all, numbered
  // 0 to 11, and the change from one digit to two shows.
  std::vector<BacktraceFrame> frames(12, frame("f"));
  const std::string text = written(frames, BacktraceStyle::Short);
  EXPECT_NE(text.find("\n   9: f\n  10: f\n  11: f\n"), std::string::npos) << text;
}

// The captured output of the fixture's failing check, between its section header and the blank
// line that ends it.
std::string captured_report(const testing_support::ProgramRun& run) {
  const std::string out = testing_support::normalise(run.out);
  const std::string header = "---- fails_with_backtrace stdout ----\n";
  const std::size_t start = out.find(header);
  // Returning the whole output as the result makes the caller's comparison fail with that output
  // in its message.
  if (start == std::string::npos) return "no captured output in: " + out;
  // The search begins at the header because an earlier "failures:" heading stands above it. The
  // report's own last newline comes before the match and stays in the result.
  const std::size_t end = out.find("\n\nfailures:", start);
  return out.substr(start + header.size(), end - start - header.size());
}

// No value means the variable is removed, not set to something empty. The other variables are
// removed so that the caller's environment can't turn capture off or change the number of workers.
testing_support::ProgramRun run_with_backtrace(std::optional<std::string_view> setting) {
  using namespace testing_support;
  return run_program(program("crash_cases"), {"fails_with_backtrace", "--test-threads", "1"},
                     {unset("CHECK_NOCAPTURE"), unset("CHECK_THREADS"),
                      setting ? set("CHECK_BACKTRACE", *setting) : unset("CHECK_BACKTRACE")});
}

// Frame entries start with their number right-aligned in four columns, then ": ".
std::size_t frame_lines(const std::string& text) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    // A last line without a newline gives npos, which min turns into the end of the text; start
    // then moves past the end and the loop stops.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line(text.data() + start, end - start);
    // In "   0: main" the last digit of the number is at index 3 and ": " at 4 and 5. The size
    // test asks for some text after them.
    if (line.size() > 6 && line.substr(4, 2) == ": " && line[3] >= '0' && line[3] <= '9') ++count;
    start = end + 1;
  }
  return count;
}

TEST(BacktraceSetting, ChoosesTheFormOfTheReport) {
  // The position is looked up from a piece of the fixture's source, so this test holds no line
  // number of its own.
  const std::string head =
      "\nthread 'fails_with_backtrace' (TID) panicked at " +
      testing_support::fail_position("tests/fixtures/crash_cases.cpp",
                                     "runner::fail(\"raised in a helper", "runner::fail") +
      ":\nraised in a helper\n";
  const std::string note =
      "note: run with `CHECK_BACKTRACE=1` environment variable to display a backtrace\n";
  // Only the helper and the check body are left. The frames of the runner above and below them
  // must not show.
  const std::string short_form =
      "stack backtrace:\n   0: (anonymous namespace)::raise_from_helper()\n"
      "   1: (anonymous namespace)::fails_with_backtrace_body()\n" +
      kClosing;

  const std::string unset = captured_report(run_with_backtrace(std::nullopt));
  EXPECT_EQ(unset, head + note);
  // "0" must behave as if the variable were absent: no backtrace, just the note on how to get one.
  EXPECT_EQ(captured_report(run_with_backtrace("0")), unset);
  EXPECT_EQ(captured_report(run_with_backtrace("1")), head + short_form);
  // A value that is neither "0" nor "full" selects the short form, as "1" does.
  EXPECT_EQ(captured_report(run_with_backtrace("yes")), head + short_form);

  const std::string full = captured_report(run_with_backtrace("full"));
  ASSERT_TRUE(full.starts_with(head + "stack backtrace:\n   0: 0x")) << full;
  // The full form depends on the build and the platform, so its frames are counted against the
  // short form's two, not compared as text.
  EXPECT_GT(frame_lines(full), frame_lines(short_form)) << full;
  // The runner's own frames are there, and the failing functions, with no closing note.
  for (const char* name :
       {"runner::fail(", "(anonymous namespace)::raise_from_helper()",
        "(anonymous namespace)::fails_with_backtrace_body()", "runner::call_check_body("}) {
    EXPECT_NE(full.find(name), std::string::npos) << name << " in " << full;
  }
  // This rules out both the hint to set CHECK_BACKTRACE and the closing note of the short form.
  EXPECT_EQ(full.find("note:"), std::string::npos) << full;
}

}  // namespace
