// Failures that end the process, and capture across threads, seen from outside: the crash_cases
// fixture runs one case per process and the tests compare its output byte for byte, with only
// thread ids, durations and backtrace frames normalised.

#include <gtest/gtest.h>

#include "platform/system.h"

#include <algorithm>
#include <regex>
#include <set>

#include "runner/failure/backtrace_report.h"
#include "support/check_program.h"
#include "support/programs.h"

namespace {

using namespace testing_support;

// The sanitizers bring their own allocator and their own stack overflow report, so the
// program's handlers for both are left out of those builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
// A constant on both sides of the #if lets the tests ask with a plain if, so the code they skip is
// still compiled in sanitized builds.
constexpr bool kSanitized = false;
#endif

// The file whose text the snippets given to position() come from, so the expectations below hold
// no line numbers of the fixture.
constexpr std::string_view kSource = "tests/fixtures/crash_cases.cpp";
// The closing newline is part of the text: expectations append it directly, and the parallel test
// cuts exactly kNote.size() characters off the error stream.
constexpr std::string_view kNote =
    "note: run with `CHECK_BACKTRACE=1` environment variable to display a backtrace\n";
// As a string_view it has to be wrapped in std::string wherever it is joined to a string with +.
constexpr std::string_view kNonUnwinding = "thread caused non-unwinding panic. aborting.\n";

// Runs the fixture with the runner's own variables cleared first, so that settings in the
// developer's or the build machine's environment can't change the expected bytes.
ProgramRun run_case(std::vector<std::string> args, std::vector<platform::EnvEdit> edits = {}) {
  std::vector<platform::EnvEdit> all = {unset("CHECK_THREADS"),   unset("CHECK_NOCAPTURE"),
                                        unset("CHECK_BACKTRACE"), unset("CHECK_ALLOW_EXPERIMENTAL"),
                                        unset("CHECK_SHUFFLE"),   unset("CHECK_SHUFFLE_SEED")};
  // The caller's edits come after the unsets: a case that sets CHECK_BACKTRACE or
  // CHECK_ALLOW_EXPERIMENTAL names a variable already cleared above and counts on its own edit
  // being the later one.
  all.insert(all.end(), edits.begin(), edits.end());
  return run_program(program("crash_cases"), args, all);
}

// A frame line is at most three spaces, at least one digit, then ": ". In "   0: main" the digits
// start at 3 and end at 4, where ": " follows; in "  12: main" they run from 2 to 4. "stack
// backtrace:" has no digit at its start and is refused.
bool is_frame_line(std::string_view line) {
  std::size_t at = line.find_first_not_of(' ');
  // An empty line or one of spaces alone has no first character to look at. A deeper indent than
  // three belongs to some other text, as a one-digit frame number already fills a column of four.
  if (at == std::string_view::npos || at > 3) return false;
  const std::size_t digits = line.find_first_not_of("0123456789", at);
  // The test for npos has to stay ahead of substr, which throws when its start lies past the end
  // of the line. Digits that run to the end of the line are therefore no frame.
  return digits != at && digits != std::string_view::npos && line.substr(digits, 2) == ": ";
}

// Thread ids become TID and the run's duration N.NNs (as for the check program); every run of
// backtrace frame lines becomes the one line "FRAMES".
std::string normalise_crash(const std::string& text) {
  // The pattern takes in the closing quote and "has overflowed", so that a number in brackets
  // elsewhere in the output stays as it is: "' (4711) has overflowed" becomes "' (TID) has
  // overflowed".
  const std::string ids = std::regex_replace(
      normalise(text), std::regex(R"(' \(\d+\) has overflowed)"), "' (TID) has overflowed");
  std::string result;
  // True while the previous line was a frame. The number of frames differs between builds and
  // platforms, so a run of two or of forty gives the same single FRAMES; any other line between
  // two frames ends the run, and a second FRAMES would follow it.
  bool in_frames = false;
  std::size_t start = 0;
  while (start < ids.size()) {
    std::size_t end = ids.find('\n', start);
    // The line keeps its newline, and a last line without one runs to the end of the text. Output
    // that breaks off in "... " thus comes out without an added newline, and start moves forward
    // on each pass.
    end = end == std::string::npos ? ids.size() : end + 1;
    // A view into ids, which outlives the loop, so lines of several megabytes are not copied just
    // to be looked at.
    const std::string_view line(ids.data() + start, end - start);
    if (is_frame_line(line)) {
      if (!in_frames) result += "FRAMES\n";
      in_frames = true;
    } else {
      result += line;
      in_frames = false;
    }
    start = end;
  }
  return result;
}

// A run that gets as far as its summary with failed checks ends with code 101 and no signal, which
// counts as normal here; this tells a process that died from one that merely reported failures.
bool ended_abnormally(const platform::ExitStatus& status) {
  // SIGABRT on POSIX; abort's status 3 on Windows.
  return status.signal != 0 || status.code == 3;
}

// The snippets are pieces of the fixture's source, often cut short inside the message. Rewording a
// message in the fixture therefore means changing the snippet here as well as the expected text.
std::string position(std::string_view snippet) {
  return fail_position(kSource, snippet, "runner::fail");
}

// The start of a run of one check on one worker, up to the check's result.
std::string running(std::string_view check) {
  // Stops before "ok" or "FAILED": a process that ends inside the check writes neither, and
  // whatever is flushed from the capture follows straight after the dots.
  return "\nrunning 1 test\ntest " + std::string(check) + " ... ";
}

// with_note is true for the first report of a process and false for later ones, since the note on
// backtraces is given once per run. The default suits a case with a single report.
std::string report(std::string_view check, std::string_view snippet, std::string_view message,
                   bool with_note = true) {
  return failure_report(check, position(snippet), message, with_note);
}

// A megabyte comparison that shows where the texts part, not both texts.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  // Full equality decides; the search for the difference below is work for the failing case alone.
  if (actual == expected) return ::testing::AssertionSuccess();
  // Stops at the end of the shorter text, so when one text is the beginning of the other the
  // difference is placed at the shorter one's size.
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  // Shows 40 bytes before the difference and up to 120 in total: a difference at byte 1000 prints
  // from 960, one at byte 10 prints from 0. Without the test the unsigned subtraction would wrap
  // round and substr would throw.
  const std::size_t from = at < 40 ? 0 : at - 40;
  return ::testing::AssertionFailure()
         << "sizes " << actual.size() << " and " << expected.size() << " (expected); first "
         << "difference at byte " << at << "\n  actual:   \"" << actual.substr(from, 120)
         << "\"\n  expected: \"" << expected.substr(from, 120) << "\"";
}

// What the fixture's large output cases print before they fail.
std::string large_output(std::string_view filler) {
  // Whole fillers are added until 64 KiB is reached, so the chunk may run over: 16 bytes fit
  // exactly 4096 times, while the 14 bytes of the invalid UTF-8 filler go in 4682 times and give
  // 65548. The size has to agree with what the fixture prints. An empty filler would loop for
  // ever.
  std::string chunk;
  while (chunk.size() < 64 * 1024) chunk += filler;
  std::string all;
  // With the 16-byte filler this makes 8 MiB. No filler holds a newline, so it is one single line
  // up to the break before "end of output".
  for (int i = 0; i < 128; ++i) all += chunk;
  return all + "\nend of output\n";
}

// One way for the process to end, with the two streams it must leave behind. Both texts are
// compared after normalise_crash, so they are written with TID and FRAMES in place of the parts
// that vary.
struct EndingCase {
  std::string label;
  std::vector<std::string> args;
  std::vector<platform::EnvEdit> env;
  std::string out;
  std::string err;
  // Rows that leave this out keep false and run in sanitized builds too; a row that sets it is
  // passed over there.
  bool uses_own_handlers = false;  // stack overflow and exhausted memory
};

// Built when the test runs, as the expected texts contain positions looked up through position()
// and outputs of several megabytes.
std::vector<EndingCase> ending_cases() {
  // The body's failure is an ordinary first report, with the note. The guard's failure during
  // unwinding has no note but a backtrace, although CHECK_BACKTRACE is unset. With capture on, the
  // first goes to standard output with the captured text and the second to standard error; with
  // --nocapture both reach standard error in that order.
  const std::string unwinding_first =
      report("fails_while_unwinding", "runner::fail(\"the body failed\")", "the body failed");
  const std::string unwinding_second =
      report("fails_while_unwinding", "runner::fail(\"the guard failed", "the guard failed as well",
             false) +
      "stack backtrace:\nFRAMES\n" + std::string(kNonUnwinding);
  // The same double failure after megabytes of captured output: everything up to "guard released"
  // has to reach standard output before the process ends, or the comparison shows where it was
  // cut. The second filler is not valid UTF-8, and its bytes are expected back unchanged.
  const auto large_case = [&](std::string name, std::string_view filler) {
    const std::string first = report(name, "runner::fail(\"the body failed\")", "the body failed");
    const std::string second =
        report(name, "runner::fail(\"the guard failed", "the guard failed as well", false) +
        "stack backtrace:\nFRAMES\n" + std::string(kNonUnwinding);
    return EndingCase{name,
                      {name, "--test-threads", "1"},
                      {},
                      running(name) + large_output(filler) + first + "guard released\n",
                      second};
  };
  // In the row where memory runs out twice, the second size is half the first, which tells the two
  // lines apart; nothing is expected on standard output, not even the header. The failure inside a
  // report has an empty line where its message would stand, so that row spells its text out
  // instead of calling report().
  return {
      {"a worker overflows its stack",
       {"overflows_its_stack", "--test-threads", "1"},
       {},
       running("overflows_its_stack"),
       "\nthread 'overflows_its_stack' (TID) has overflowed its stack\n",
       true},
      {"a thread without a name overflows its stack",
       {"unnamed_thread_overflows", "--test-threads", "1"},
       {},
       running("unnamed_thread_overflows"),
       "\nthread '<unknown>' (TID) has overflowed its stack\n",
       true},
      {"a scope guard fails during unwinding, capture on: output flushed first",
       {"fails_while_unwinding", "--test-threads", "1"},
       {},
       running("fails_while_unwinding") + "before the failure\n" + unwinding_first +
           "guard released\n",
       unwinding_second},
      {"a scope guard fails during unwinding, capture off",
       {"fails_while_unwinding", "--test-threads", "1", "--nocapture"},
       {},
       running("fails_while_unwinding") + "before the failure\nguard released\n",
       unwinding_first + unwinding_second},
      {"a failure leaves a noexcept function: its report is flushed from the capture",
       {"fails_in_noexcept", "--test-threads", "1"},
       {},
       running("fails_in_noexcept") + "before the failure\n" +
           report("fails_in_noexcept", "runner::fail(\"a noexcept step", "a noexcept step failed"),
       std::string(kNonUnwinding)},
      {"a failure inside a failure report",
       {"fails_inside_a_report", "--test-threads", "1"},
       {},
       running("fails_inside_a_report"),
       "panicked at " + position("runner::fail(\"a failure inside a report") +
           ":\n\nthread panicked while processing panic. aborting.\n"},
      {"memory runs out",
       {"exhausts_memory", "--test-threads", "1"},
       {},
       running("exhausts_memory"),
       "memory allocation of 1125899906842624 bytes failed\n" + std::string(kNote),
       true},
      {"memory runs out, with backtraces",
       {"exhausts_memory", "--test-threads", "1"},
       {set("CHECK_BACKTRACE", "1")},
       running("exhausts_memory"),
       "memory allocation of 1125899906842624 bytes failed\nstack backtrace:\nFRAMES\nnote: Some "
       "details are omitted, run with `CHECK_BACKTRACE=full` for a verbose backtrace.\n",
       true},
      {"memory runs out again while the first exhaustion reports",
       {"exhausts_memory_twice"},
       {},
       "",
       "memory allocation of 1125899906842624 bytes failed\nmemory allocation of "
       "562949953421312 bytes failed\nskipping backtrace printing to avoid potential recursion\n",
       true},
      large_case("prints_megabytes", "0123456789abcdef"),
      large_case("prints_invalid_utf8", "\xff\xfe\xc3(\xed\xa0\x80\xf4\x90\x80\x80 \xe2\x82"),
  };
}

// Each row starts its own process, since the case under test takes its process down with it.
TEST(ProcessEndingFailures, WriteExactlyTheirTextAndEndAbnormally) {
  for (const EndingCase& c : ending_cases()) {
    // The rows share the expectations below, so the label is what tells a reader which of them
    // failed.
    SCOPED_TRACE(c.label);
    if (kSanitized && c.uses_own_handlers) continue;
    const ProgramRun run = run_case(c.args, c.env);
    // Standard output may be megabytes long here, which EXPECT_EQ would print in full, twice; the
    // error text is short enough for it.
    EXPECT_TRUE(same_bytes(normalise_crash(run.out), c.out));
    EXPECT_EQ(normalise_crash(run.err), c.err);
    EXPECT_TRUE(ended_abnormally(run.status)) << run.status.render();
  }
}

// The scratch home that a check holds, with what its hook would have left in it, goes before
// the process ends for want of memory; the report is the one of any allocation failure.
TEST(ProcessEndingFailures, AnAllocationFailureRemovesTheScratchHomes) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' allocators report allocation failures";
  const TempDir temp;
  const std::string path = platform::display(temp.path());
  // The scratch directory is named through all three variables because POSIX systems look at
  // TMPDIR and Windows at TMP and TEMP. The home is then made below temp, where the test can look
  // for remains.
  const ProgramRun run = run_case({"exhausts_memory_in_a_home", "--test-threads", "1"},
                                  {set("TMPDIR", path), set("TMP", path), set("TEMP", path)});
  // An empty directory alone would also fit a check that ended before it made its home; the exact
  // report shows that the run got as far as the failed allocation.
  EXPECT_EQ(normalise_crash(run.err),
            "memory allocation of 1125899906842624 bytes failed\n" + std::string(kNote));
  EXPECT_TRUE(ended_abnormally(run.status)) << run.status.render();
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

// Windows: the C runtime's own abort, as its thread support gives up when it has no memory or
// handle for a thread, goes the way of an allocation failure: the cause as the system last gave
// it, then the scratch homes removed.
// A fault that no one handles, as the thread support's write through the null pointer of an
// allocation that failed, goes the same way.
TEST(ProcessEndingFailures, TheRuntimesOwnAbortNamesTheCauseAndRemovesTheScratchHomes) {
  // Decided at run time and not by the preprocessor, so the test is compiled on each platform.
  // GTEST_SKIP returns from the test.
  if (platform::exe_suffix() != ".exe")
    GTEST_SKIP() << "an abort of the C library is the program's own way out on POSIX";
  struct Case {
    const char* name;
    // The cause as it stands between "fatal runtime error: " and the system's message.
    std::string what;
  };
  const Case cases[] = {
      {"runtime_aborts_in_a_home", "the C runtime ended the process"},
      {"faults_in_a_home", "the process faulted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that something left behind by the first can't fail the
    // second.
    const TempDir temp;
    const std::string path = platform::display(temp.path());
    const ProgramRun run = run_case({c.name, "--test-threads", "1"},
                                    {set("TMPDIR", path), set("TMP", path), set("TEMP", path)});
    // Compared without normalising, as the line has no thread id, duration or frames. The wording
    // of error 8 belongs to the system, so it is asked for and not written out.
    EXPECT_EQ(run.err, "fatal runtime error: " + c.what + ": " + platform::system_message(8) +
                           " (os error 8)\n");
    EXPECT_TRUE(ended_abnormally(run.status)) << run.status.render();
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
  }
}

// A failure while a failing body is abandoned ends the process at once, as specified, but what
// the run holds goes first, as on the way out of an allocation failure.
TEST(ProcessEndingFailures, AFailureThatCannotUnwindRemovesTheScratchHomes) {
  const TempDir temp;
  const std::string path = platform::display(temp.path());
  const ProgramRun run = run_case({"fails_while_unwinding_in_a_home", "--test-threads", "1"},
                                  {set("TMPDIR", path), set("TMP", path), set("TEMP", path)});
  // The last line is enough here: the full text of such an ending is compared in the table above,
  // and this test is about the directory.
  EXPECT_TRUE(run.err.ends_with("thread caused non-unwinding panic. aborting.\n")) << run.err;
  EXPECT_TRUE(ended_abnormally(run.status)) << run.status.render();
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

// A report that programs read stays well-formed as far as it goes: the captured output of a
// failure that ends the process goes beside it, to standard error.
TEST(ProcessEndingFailures, AFailureThatCannotUnwindLeavesAMachineReadReportWhole) {
  // Both formats need -X experimental as well as the permit in the environment. run_case clears
  // that variable, so it is set again for this run.
  for (const char* format : {"json", "junit"}) {
    SCOPED_TRACE(format);
    const ProgramRun run = run_case(
        {"fails_while_unwinding", "--test-threads", "1", "-X", "experimental", "--format", format},
        {set("CHECK_ALLOW_EXPERIMENTAL", "1")});
    EXPECT_EQ(run.out.find("guard released"), std::string::npos) << run.out;
    // The guard prints this after the body's report, so finding it on standard error shows that
    // the captured output was written out to its end, and its absence from standard output that
    // the report was not mixed with it.
    EXPECT_NE(run.err.find("guard released\n"), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.ends_with("thread caused non-unwinding panic. aborting.\n")) << run.err;
    EXPECT_TRUE(ended_abnormally(run.status)) << run.status.render();
  }
}

// CHECK_BACKTRACE stays unset: a failure that can't unwind prints the full form without being
// asked. The frames are searched for names and not compared, as their number and addresses depend
// on the build.
TEST(ProcessEndingFailures, AFullBacktraceOfANestedFailureShowsTheFailingFunctions) {
  const ProgramRun run = run_case({"fails_while_unwinding", "--test-threads", "1"});
  // The later searches start from here, so a name that turns up earlier in the error text doesn't
  // count as a frame.
  const std::size_t trace = run.err.find("stack backtrace:\n");
  ASSERT_NE(trace, std::string::npos) << run.err;
  // Full form: an address on every frame, and the runner's own frames too.
  EXPECT_NE(run.err.find("   0: 0x", trace), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("fail_while_unwinding()", trace), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("runner::call_check_body", trace), std::string::npos) << run.err;
  // This remark closes the short form, so its absence is a further sign of the full one.
  EXPECT_EQ(run.err.find("Some details are omitted"), std::string::npos) << run.err;
}

// The same check is run twice to show where a thread's two streams go: with capture they join the
// body's text in the check's block, without it each goes to its own stream of the process.
TEST(Capture, AThreadStartedByABodyPrintsIntoItsCheck) {
  const std::string body_report = report(
      "prints_from_a_thread", "runner::fail(\"failed after the thread", "failed after the thread");
  // Shared by both halves. With capture off there is no block to show, so a bare "failures:"
  // heading comes directly before this text and the heading appears twice.
  const std::string summary =
      "\n\nfailures:\n    prints_from_a_thread\n\ntest result: FAILED. 0 passed; 1 failed; 0 "
      "ignored; 0 measured; 0 filtered out; finished in N.NNs\n\n";
  {
    SCOPED_TRACE("capture on");
    const ProgramRun run = run_case({"prints_from_a_thread", "--test-threads", "1"});
    EXPECT_EQ(normalise(run.out),
              running("prints_from_a_thread") +
                  "FAILED\n\nfailures:\n\n---- prints_from_a_thread stdout ----\nfrom the body\n"
                  "from the thread's stdout\nfrom the thread's stderr\n" +
                  body_report + summary);
    // The thread wrote to its standard error, yet nothing arrives here: that line has to be in the
    // captured block above.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status.code, 101u);
  }
  {
    SCOPED_TRACE("capture off");
    const ProgramRun run = run_case({"prints_from_a_thread", "--test-threads", "1", "--nocapture"});
    EXPECT_EQ(normalise(run.out), running("prints_from_a_thread") +
                                      "from the body\nfrom the thread's stdout\nFAILED\n\n"
                                      "failures:" +
                                      summary);
    EXPECT_EQ(normalise(run.err), "from the thread's stderr\n" + body_report);
    EXPECT_EQ(run.status.code, 101u);
  }
}

// The filter "on_a_thread" matches two checks, one whose thread fails and one whose thread throws.
// One worker keeps their order fixed, and with it which report carries the note.
TEST(Capture, AFailureOnAThreadStartedByABodyEndsThatThreadOnly) {
  // The thread's report lands in its check's captured output, join() says that the thread
  // failed, and the body goes on; a library exception is reported like a failure.
  const std::string thread_report =
      report("<unnamed>", "runner::fail(\"raised in a helper", "raised in a helper");
  // The exception doesn't say where it was thrown, so the position is the place in the runner's
  // own source that reports it. The note is off because the first check's thread has already
  // printed it.
  const std::string thrower_report =
      failure_report("thrower",
                     fail_position("runner/run/check_thread.cpp", "report_escaped_exception()",
                                   "report_escaped_exception"),
                     "uncaught exception: out of range", false);
  const ProgramRun run = run_case({"on_a_thread", "--test-threads", "1"});
  EXPECT_EQ(
      normalise(run.out),
      "\nrunning 2 tests\ntest fails_on_a_thread ... FAILED\n"
      "test throws_on_a_thread ... FAILED\n\nfailures:\n\n"
      "---- fails_on_a_thread stdout ----\n" +
          thread_report +
          report("fails_on_a_thread", "runner::fail(\"its thread", "its thread failed", false) +
          "\n---- throws_on_a_thread stdout ----\n" + thrower_report + "joined: failed\n" +
          report("throws_on_a_thread", "runner::fail(\"failed after its thread",
                 "failed after its thread", false) +
          "\n\nfailures:\n    fails_on_a_thread\n    throws_on_a_thread\n\ntest result: "
          "FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; finished in "
          "N.NNs\n\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status.code, 101u);

  // In a short backtrace the thread's frames end where the thread facility called its body
  // (an unoptimised build keeps std::function's invoker frame above that call).
  const ProgramRun traced =
      run_case({"on_a_thread", "--test-threads", "1"}, {set("CHECK_BACKTRACE", "1")});
  const std::string traced_out = normalise(traced.out);
  // Fixes the top of the trace: frame 0 has to be the fixture's function, so frames of the failure
  // machinery above it would make the search fail.
  const std::string head = "panicked at " + position("runner::fail(\"raised in a helper") +
                           ":\nraised in a helper\nstack backtrace:\n"
                           "   0: (anonymous namespace)::raise_from_helper()\n";
  const std::size_t start = traced_out.find(head);
  ASSERT_NE(start, std::string::npos) << traced_out;
  const std::size_t end = traced_out.find(runner::kShortBacktraceNote, start);
  // Has to hold before the subtraction below, where npos would give a length that takes in the
  // rest of the output.
  ASSERT_NE(end, std::string::npos) << traced_out;
  // The frames after number 0, up to the closing note. With start 100, a head of 200 characters
  // and end 350, this takes the 50 characters from 300.
  const std::string frames = traced_out.substr(start + head.size(), end - start - head.size());
  // Names that would show the trace running on into the runner or the system's thread entry below
  // the body.
  for (const char* runner_frame : {"runner::", "thread_main", "start_thread"}) {
    EXPECT_EQ(frames.find(runner_frame), std::string::npos) << runner_frame << " in " << frames;
  }
}

// The four checks fail through the same call, which puts the number into the message, so they
// share a snippet and differ in name and message. The note is left off because which check gets it
// depends on timing; the test looks for it separately.
std::string at_once_report(int check) {
  const std::string n = std::to_string(check);
  return report("fails_at_once_" + n, "runner::fail(\"check \"", "check " + n + " failed", false);
}

// Four workers may fail in any order, so the test accepts each order but no report broken up by
// another.
TEST(Capture, ChecksFailingAtOnceKeepTheirReportsApart) {
  {
    SCOPED_TRACE("capture off: whole reports on stderr, the note after the first");
    const ProgramRun run = run_case({"fails_at_once", "--test-threads", "4", "--nocapture"});
    std::string err = normalise(run.err);
    // The checks whose report has not been seen yet. If they come as 3, 1, 4, 2, the loop takes
    // each off the front of err and out of the set, and the note has to follow number 3.
    std::set<int> left = {1, 2, 3, 4};
    bool first = true;
    while (!err.empty() && !left.empty()) {
      const auto next = std::find_if(left.begin(), left.end(), [&](int check) {
        return err.starts_with(at_once_report(check));
      });
      // Ends the test when the text doesn't begin with a whole report, for instance when two are
      // interleaved; next may be read after this and not before.
      ASSERT_NE(next, left.end()) << "no whole report at: " << err;
      err.erase(0, at_once_report(*next).size());
      if (first) {
        ASSERT_TRUE(err.starts_with(kNote)) << err;
        err.erase(0, kNote.size());
        first = false;
      }
      left.erase(next);
    }
    // The loop stops when either side runs out. Text left in err is something beyond the four
    // reports, and a number left in the set is a report that is missing, so both are checked.
    EXPECT_EQ(err, "");
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(run.status.code, 101u);
  }
  {
    SCOPED_TRACE("capture on: each captured output holds its own report, one the note");
    const ProgramRun run = run_case({"fails_at_once", "--test-threads", "4"});
    const std::string out = normalise(run.out);
    int notes = 0;
    for (int check = 1; check <= 4; ++check) {
      const std::string block =
          "---- fails_at_once_" + std::to_string(check) + " stdout ----\n" + at_once_report(check);
      // The newline after the block matters: it ties the end of the report to the blank line that
      // closes it, so a block followed by the note can't pass for one without.
      if (out.find(block + std::string(kNote) + "\n") != std::string::npos) {
        ++notes;
      } else {
        EXPECT_NE(out.find(block + "\n"), std::string::npos) << out;
      }
    }
    // Whichever check failed first has the note; the count holds for each order.
    EXPECT_EQ(notes, 1) << out;
    EXPECT_EQ(run.err, "");
  }
}

// Thirteen checks, lettered in the order they run, cover what a body may do (return, fail with
// text, fail without text) against what its record expects. The rows a, f, g, i and m pass and the
// other eight fail, which gives the totals in the last line.
TEST(Outcomes, EachRowOfTheTableThroughTheRunner) {
  // A failure without text is reported by the runner where it catches it, so its position lies in
  // the run loop and not in the fixture.
  const std::string opaque_position =
      fail_position("runner/run/run_loop.cpp", "ending = {true, report_escaped_exception()}",
                    "report_escaped_exception");
  // Rows b and j fail through this one call.
  const std::string plain = position("runner::fail(\"plain failure");
  // Takes the place of the plain " ... " for a check that is expected to fail.
  const std::string expected_failure = " - expected failure ... ";
  // Failed checks alone get a block. Rows d, e and h returned, so theirs holds just the remark; b
  // has the first report of the run and so the note. In k the explicit length 21 keeps the final
  // NUL: 8 characters, a newline, 5, then 5 for the quoted word, \r and \0. The report gives that
  // message raw and the remark escapes it. An empty expected text fits any message, so m passes,
  // but l fails because its failure has no text to search.
  const std::string out =
      "\nrunning 13 tests\n"
      "test outcomes_a_not_expected_returns ... ok\n"
      "test outcomes_b_not_expected_fails ... FAILED\n"
      "test outcomes_c_not_expected_opaque ... FAILED\n"
      "test outcomes_d_expected_returns" +
      expected_failure +
      "FAILED\n"
      "test outcomes_e_expected_returns_without_source" +
      expected_failure +
      "FAILED\n"
      "test outcomes_f_expected_fails" +
      expected_failure +
      "ok\n"
      "test outcomes_g_expected_opaque" +
      expected_failure +
      "ok\n"
      "test outcomes_h_text_returns" +
      expected_failure +
      "FAILED\n"
      "test outcomes_i_text_contained" +
      expected_failure +
      "ok\n"
      "test outcomes_j_text_differs_in_case" +
      expected_failure +
      "FAILED\n"
      "test outcomes_k_text_quoted" +
      expected_failure +
      "FAILED\n"
      "test outcomes_l_text_opaque" +
      expected_failure +
      "FAILED\n"
      "test outcomes_m_empty_text" +
      expected_failure +
      "ok\n"
      "\nfailures:\n\n"
      "---- outcomes_b_not_expected_fails stdout ----\n" +
      failure_report("outcomes_b_not_expected_fails", plain, "plain failure", true) +
      "\n---- outcomes_c_not_expected_opaque stdout ----\n" +
      failure_report("outcomes_c_not_expected_opaque", opaque_position,
                     "(non-text failure payload)", false) +
      "\n---- outcomes_d_expected_returns stdout ----\n"
      "note: test did not panic as expected at tests\\outcomes.cpp:7:9\n"
      "---- outcomes_e_expected_returns_without_source stdout ----\n"
      "note: test did not panic as expected\n"
      "---- outcomes_h_text_returns stdout ----\n"
      "note: test did not panic as expected\n"
      "---- outcomes_j_text_differs_in_case stdout ----\n" +
      failure_report("outcomes_j_text_differs_in_case", plain, "plain failure", false) +
      "note: panic did not contain expected string\n"
      "      panic message: \"plain failure\"\n"
      " expected substring: \"Plain\"\n"
      "---- outcomes_k_text_quoted stdout ----\n" +
      failure_report("outcomes_k_text_quoted", position("runner::fail(std::string(\"line one"),
                     std::string("line one\nline \"two\"\r\0", 21), false) +
      "note: panic did not contain expected string\n"
      "      panic message: \"line one\\nline \\\"two\\\"\\r\\0\"\n"
      " expected substring: \"a\\\"b\\\\c\\td\\u{1}é\"\n"
      "---- outcomes_l_text_opaque stdout ----\n" +
      failure_report("outcomes_l_text_opaque", opaque_position, "(non-text failure payload)",
                     false) +
      "note: expected panic with string value,\n"
      " found non-string value: `runner::CheckFailure`\n"
      "     expected substring: \"\"\n"
      "\nfailures:\n"
      "    outcomes_b_not_expected_fails\n"
      "    outcomes_c_not_expected_opaque\n"
      "    outcomes_d_expected_returns\n"
      "    outcomes_e_expected_returns_without_source\n"
      "    outcomes_h_text_returns\n"
      "    outcomes_j_text_differs_in_case\n"
      "    outcomes_k_text_quoted\n"
      "    outcomes_l_text_opaque\n"
      "\ntest result: FAILED. 5 passed; 8 failed; 0 ignored; 0 measured; 0 filtered out; "
      "finished in N.NNs\n\n";
  const ProgramRun run = run_case({"outcomes", "--test-threads", "1"});
  EXPECT_EQ(normalise(run.out), out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status.code, 101u);
}

// A status other than zero is a failure without a message: the check is named in the list, but has
// no block, so the two "failures:" headings follow each other with nothing between.
TEST(StatusBodies, ANonZeroStatusFailsTheCheckWithoutAReport) {
  const ProgramRun run = run_case({"returns_status", "--test-threads", "1"});
  EXPECT_EQ(normalise(run.out),
            "\nrunning 2 tests\ntest returns_status_0 ... ok\ntest returns_status_3 ... FAILED\n\n"
            "failures:\n\nfailures:\n    returns_status_3\n\ntest result: FAILED. 1 passed; 1 "
            "failed; 0 ignored; 0 measured; 0 filtered out; finished in N.NNs\n\n");
  EXPECT_EQ(run.err, "");
  // The runner's own code for a run with failures; the 3 that the body returned is not passed on.
  EXPECT_EQ(run.status.code, 101u);
}

}  // namespace
