#include "runner/report/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runner/check.h"
#include "support/broken_output.h"

namespace runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The program's table, in table order.
constexpr std::string_view kCoexists = "coexists_with_halcyra_reorientation_on_clear";
constexpr std::string_view kEmits = "emits_auto_pick_on_clean_startup";
constexpr std::string_view kOndrel = "rejects_ondrel_wrapper_agent_type";
constexpr std::string_view kHandoff = "rejects_silently_when_handoff_child";

// What a failing check captures with the default settings; the report only passes these bytes on,
// so the position need not be one of the program's.
constexpr std::string_view kFailureReport =
    "\nthread 'emits_auto_pick_on_clean_startup' (5120) panicked at "
    "checks/auto_pick_integration.cpp:171:9:\n"
    "envelope must carry SessionStart hookEventName; got: {}\n"
    "note: run with `CHECK_BACKTRACE=1` environment variable to display a backtrace\n";

// The kind set here decides which time limits apply in the duration tests: an integration check
// warns from 500 ms and is critical from 1000 ms by default. Tests that need other limits
// overwrite the kind afterwards.
CheckRecord check(std::string_view name) {
  CheckRecord record;
  record.name = name;
  record.source_path = "checks\\auto_pick_integration.cpp";
  record.kind = CheckKind::IntegrationCheck;
  return record;
}

CheckRecord ignored_check(std::string_view name,
                          std::optional<std::string_view> message = std::nullopt) {
  CheckRecord record = check(name);
  record.ignore = true;
  // The message lives in the record, not in the outcome: CheckOutcome::ignored() takes no
  // argument, so the text after "ignored, " in a result line has to come from here.
  record.ignore_message = message;
  return record;
}

// Without an execution time the report shows no duration, even when time options are set. Empty
// captured text is also meaningful: such a check gets no output block, though its name is still
// listed.
CompletedCheck completed(CheckRecord record, CheckOutcome outcome, std::string captured = {},
                         std::optional<nanoseconds> exec_time = std::nullopt) {
  CompletedCheck result;
  result.record = record;
  result.outcome = std::move(outcome);
  result.captured = std::move(captured);
  result.exec_time = exec_time;
  return result;
}

CompletedCheck passed(std::string_view name) {
  return completed(check(name), CheckOutcome::passed());
}

CompletedCheck failed(std::string_view name, std::string captured = {}) {
  return completed(check(name), CheckOutcome::failed(), std::move(captured));
}

CompletedCheck ignored(std::string_view name,
                       std::optional<std::string_view> message = std::nullopt) {
  return completed(ignored_check(name, message), CheckOutcome::ignored());
}

ConsoleSettings pretty(bool several_workers) {
  ConsoleSettings settings;
  settings.several_workers = several_workers;
  return settings;
}

// Leaves several_workers at its default, which Feed then reads to choose the order of its start
// events. Terse output writes nothing when a check starts, so the expected text does not depend on
// that order.
ConsoleSettings terse() {
  ConsoleSettings settings;
  settings.terse = true;
  return settings;
}

// Sends the events as the run loop does, keeping the run state the way it does.
class Feed {
 public:
  /// With `coloured`, the report colours, and the colours show as marks in the text.
  explicit Feed(const ConsoleSettings& settings, bool coloured = false)
      : several_workers_(settings.several_workers),
        marks_(out_),
        report_(make_console_report(settings, out_, coloured ? &marks_ : nullptr)) {}

  Feed& start(std::size_t count, std::optional<std::uint64_t> seed = std::nullopt,
              std::size_t filtered_out = 0) {
    state_.filtered_out = filtered_out;
    report_->run_start(count, seed);
    state_.total = count;
    return *this;
  }

  /// With several workers every check has started before the first result arrives; with one,
  /// each check starts right before its own result.
  Feed& results(const std::vector<CompletedCheck>& checks) {
    // All starts of this one batch are sent before its first result. A second call would start its
    // checks after the earlier results, so a test of fully parallel checks must pass them in a
    // single vector.
    if (several_workers_) {
      for (const CompletedCheck& c : checks) report_->check_start(c.record);
    }
    for (const CompletedCheck& c : checks) {
      if (!several_workers_) report_->check_start(c.record);
      // The report sees each result before the state records it, so at this point the state does
      // not yet count the current check. The report gets the complete state only in finish.
      report_->check_result(c);
      state_.record(c);
    }
    return *this;
  }

  // The default of 520 ms is what summary() expects by default as "0.52s", and one test also
  // searches for that text literally. Changing one of them means changing the others.
  void finish(nanoseconds duration = milliseconds(520)) {
    state_.duration = duration;
    report_->run_finish(state_);
  }

  Report& report() { return *report_; }
  const std::string& text() const { return out_.text(); }

 private:
  bool several_workers_;
  // Declared before marks_ and report_, because both are built from it and members are initialised
  // in declaration order. Destruction runs in reverse, so the report goes before the output and
  // colour objects it was given.
  StringOutput out_;
  ColourMarks marks_;
  std::unique_ptr<Report> report_;
  RunState state_;
};

// The leading newline does two jobs. After a finished line it makes an empty line before the
// summary; after a row of terse marks, which has no newline of its own, it merely ends that row.
std::string summary(std::string_view verdict, std::string_view counts,
                    std::string_view finished = "0.52s") {
  return "\ntest result: " + std::string(verdict) + ". " + std::string(counts) + "; finished in " +
         std::string(finished) + "\n\n";
}

// What the failing startup check adds to a run's end, before the summary.
std::string startup_failures() {
  // Starts without the newline that precedes the section, since its effect differs by form: the
  // pretty case adds it as an empty line, the terse case as the end of its last row of dots. The
  // captured report ends in a newline and the block adds another, hence the two empty lines before
  // the list of names.
  return "failures:\n"
         "\n"
         "---- emits_auto_pick_on_clean_startup stdout ----\n" +
         std::string(kFailureReport) +
         "\n"
         "\n"
         "failures:\n"
         "    emits_auto_pick_on_clean_startup\n";
}

// Whole runs of the four checks, fed in the order their results arrive.
struct WholeRunCase {
  std::string label;
  ConsoleSettings settings;
  std::vector<CompletedCheck> results;
  nanoseconds duration;
  std::string expected;
  // GoogleTest finds this function by argument lookup and prints the label for a parameter,
  // instead of a dump of the object's bytes.
  friend void PrintTo(const WholeRunCase& c, std::ostream* os) { *os << c.label; }
};

class WholeRun : public ::testing::TestWithParam<WholeRunCase> {};

TEST_P(WholeRun, PrintsTheResultsInTheirOrderAndTheSummary) {
  Feed run(GetParam().settings);
  // The announced count is fixed, so each parameter must hold exactly four results. Otherwise the
  // run line and the terse counter would disagree with what is fed.
  run.start(4).results(GetParam().results);
  run.finish(GetParam().duration);
  EXPECT_EQ(run.text(), GetParam().expected);
}

// The labels become part of the test names through the last argument, so they must be unique and
// made of letters, digits and underscores. In the terse case the failure arrives while a row is
// open: the row is closed with its counter, ". 1/4", the failure takes a line of its own, and the
// two later passes open a new row, "..".
INSTANTIATE_TEST_SUITE_P(
    ConsoleReport, WholeRun,
    ::testing::Values(
        WholeRunCase{"AllPassingPrettyWithSeveralWorkers",
                     pretty(true),
                     {passed(kHandoff), passed(kEmits), passed(kOndrel), passed(kCoexists)},
                     milliseconds(520),
                     "\n"
                     "running 4 tests\n"
                     "test rejects_silently_when_handoff_child ... ok\n"
                     "test emits_auto_pick_on_clean_startup ... ok\n"
                     "test rejects_ondrel_wrapper_agent_type ... ok\n"
                     "test coexists_with_halcyra_reorientation_on_clear ... ok\n" +
                         summary("ok", "4 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out",
                                 "0.52s")},
        WholeRunCase{"OneFailingPrettyWithSeveralWorkers",
                     pretty(true),
                     {failed(kEmits, std::string(kFailureReport)), passed(kOndrel),
                      passed(kHandoff), passed(kCoexists)},
                     milliseconds(610),
                     "\n"
                     "running 4 tests\n"
                     "test emits_auto_pick_on_clean_startup ... FAILED\n"
                     "test rejects_ondrel_wrapper_agent_type ... ok\n"
                     "test rejects_silently_when_handoff_child ... ok\n"
                     "test coexists_with_halcyra_reorientation_on_clear ... ok\n"
                     "\n" +
                         startup_failures() +
                         summary("FAILED",
                                 "3 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out",
                                 "0.61s")},
        WholeRunCase{"OneFailingTerseWithOneWorker",
                     terse(),
                     {passed(kCoexists), failed(kEmits, std::string(kFailureReport)),
                      passed(kOndrel), passed(kHandoff)},
                     milliseconds(610),
                     "\n"
                     "running 4 tests\n"
                     ". 1/4\n"
                     "emits_auto_pick_on_clean_startup --- FAILED\n"
                     "..\n" +
                         startup_failures() +
                         summary("FAILED",
                                 "3 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out",
                                 "0.61s")}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(ConsoleReport, RunLine) {
  struct Case {
    std::size_t count;
    std::optional<std::uint64_t> seed;
    std::string_view line;
  };
  // The noun is singular for exactly one check, so zero takes the plural. A seed of 0 is still
  // shown, because what counts is whether a seed is present, not its value; the other seed is the
  // largest 64-bit number and must print unsigned and in full.
  const Case cases[] = {
      {0, std::nullopt, "\nrunning 0 tests\n"},
      {1, std::nullopt, "\nrunning 1 test\n"},
      {4, std::nullopt, "\nrunning 4 tests\n"},
      {1, 0, "\nrunning 1 test (shuffle seed: 0)\n"},
      {4, 18446744073709551615u, "\nrunning 4 tests (shuffle seed: 18446744073709551615)\n"},
  };
  for (const Case& c : cases) {
    for (const ConsoleSettings& settings : {pretty(false), pretty(true), terse()}) {
      Feed run(settings);
      run.start(c.count, c.seed);
      EXPECT_EQ(run.text(), c.line) << c.count << (settings.terse ? " terse" : " pretty");
    }
  }
}

// A run with nothing selected still writes its run line and a summary, and its verdict is ok. The
// four filtered checks appear in the summary but not in the run line, which counts what will run.
TEST(ConsoleReport, NothingSelected) {
  for (const ConsoleSettings& settings : {pretty(true), terse()}) {
    Feed run(settings);
    run.start(0, std::nullopt, 4);
    run.finish(nanoseconds(0));
    EXPECT_EQ(
        run.text(),
        "\nrunning 0 tests\n" +
            summary("ok", "0 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out", "0.00s"));
  }
}

// One check with several workers: the whole pretty line, colours marked.
TEST(ConsoleReport, PrettyResultLines) {
  // These records settle which note follows the name when several apply. An expected failure wins
  // over must not build, and must not build wins over build only, so at most one note is printed.
  // An ignored check drops the note altogether, even though its record expects a failure.
  CheckRecord expected = check("a");
  expected.expected_failure.mode = ExpectedFailure::Mode::ExpectedWithText;
  CheckRecord expected_not_built = expected;
  expected_not_built.must_not_build = true;
  CheckRecord not_built = check("a");
  not_built.must_not_build = true;
  not_built.build_only = true;
  CheckRecord build_only = check("a");
  build_only.build_only = true;
  CheckRecord ignored_expected = ignored_check("a", "slow");
  ignored_expected.expected_failure.mode = ExpectedFailure::Mode::Expected;
  // The three numbers print as time per iteration, deviation and throughput. A throughput of 0
  // leaves out the "= ... MB/s" part, while 80 in the next value shows it.
  CheckOutcome bench{CheckOutcome::Kind::BenchResult, {}, {1200, 35, 0}};
  CheckOutcome bench_mb{CheckOutcome::Kind::BenchResult, {}, {1200, 35, 80}};

  struct Case {
    std::string_view name;
    CompletedCheck result;
    std::string_view line;
  };
  const Case cases[] = {
      {"passed", passed("a"), "test a ... <pass>ok</>\n"},
      {"failed", failed("a"), "test a ... <fail>FAILED</>\n"},
      {"message stays off the line", completed(check("a"), CheckOutcome::failed_with("boom")),
       "test a ... <fail>FAILED</>\n"},
      {"time limit", completed(check("a"), CheckOutcome::time_limit_exceeded()),
       "test a ... <fail>FAILED (time limit exceeded)</>\n"},
      {"ignored", ignored("a"), "test a ... <ignored>ignored</>\n"},
      {"ignored with message", ignored("a", "needs a network"),
       "test a ... <ignored>ignored, needs a network</>\n"},
      {"ignored has no suffix", completed(ignored_expected, CheckOutcome::ignored()),
       "test a ... <ignored>ignored, slow</>\n"},
      {"expected failure", completed(expected, CheckOutcome::passed()),
       "test a - expected failure ... <pass>ok</>\n"},
      {"expected failure first", completed(expected_not_built, CheckOutcome::passed()),
       "test a - expected failure ... <pass>ok</>\n"},
      {"must not build before build only", completed(not_built, CheckOutcome::passed()),
       "test a - must not build ... <pass>ok</>\n"},
      {"build only", completed(build_only, CheckOutcome::passed()),
       "test a - build only ... <pass>ok</>\n"},
      {"bench", completed(check("a"), bench), "test a ... <bench>bench</> 1200 ns/iter (+/- 35)\n"},
      {"bench with throughput", completed(check("a"), bench_mb),
       "test a ... <bench>bench</> 1200 ns/iter (+/- 35) = 80 MB/s\n"},
  };
  for (const Case& c : cases) {
    // With several workers the start event writes nothing, so the whole line comes from the result
    // event. No run line is requested, which leaves the result line as the entire output.
    Feed run(pretty(true), true);
    run.results({c.result});
    EXPECT_EQ(run.text(), c.line) << c.name;
  }
}

TEST(ConsoleReport, WithoutColoursTheWordsArePlain) {
  for (const ConsoleSettings& settings : {pretty(true)}) {
    // Without the second argument Feed passes a null colour object, and the report must then write
    // the same words with nothing around them, in the result line and in the summary.
    Feed run(settings);
    run.start(1).results({passed("a")});
    run.finish();
    EXPECT_EQ(run.text(), "\nrunning 1 test\ntest a ... ok\n" +
                              summary("ok",
                                      "1 passed; 0 failed; 0 ignored; 0 measured; "
                                      "0 filtered out"));
  }
}

TEST(ConsoleReport, OneWorkerWritesTheNameBeforeTheCheckRuns) {
  Feed run(pretty(false));
  run.start(2);
  // Sent by hand so that the text can be read between the start and the result, which
  // Feed::results would send together. The line stays open after "... " and the result completes
  // it. The second check goes through results(), which sends its start first.
  run.report().check_start(check(kEmits));
  EXPECT_EQ(run.text(), "\nrunning 2 tests\ntest emits_auto_pick_on_clean_startup ... ");
  run.report().check_result(passed(kEmits));
  run.results({ignored("b", "later")});
  EXPECT_EQ(run.text(),
            "\nrunning 2 tests\n"
            "test emits_auto_pick_on_clean_startup ... ok\n"
            "test b ... ignored, later\n");
}

// With checks running side by side, a name written at the start could be separated from its result
// by another check's output. The pretty form therefore waits for the result, and the terse form
// shows no name for a pass at all.
TEST(ConsoleReport, SeveralWorkersWriteNothingAtStart) {
  for (const ConsoleSettings& settings : {pretty(true), terse()}) {
    Feed run(settings);
    run.start(1);
    run.report().check_start(check("a"));
    EXPECT_EQ(run.text(), "\nrunning 1 test\n");
  }
}

// Every piece reaches the reader at once: a flush follows each write. The plain text of one
// event between two coloured words goes out in one write.
TEST(ConsoleReport, FlushesAfterEveryPiece) {
  // One object serves as both output and colours, so writes, flushes and colour changes land in a
  // single string in their true order. Brackets enclose one write, a bar is a flush, and the angle
  // signs mark a colour being set and reset.
  class FlushMarks final : public Output, public Colours {
   public:
    void write(std::string_view bytes) override { text += "[" + std::string(bytes) + "]"; }
    void flush() override { text += "|"; }
    void set_foreground(Colour) override { text += "<"; }
    void reset_colour() override { text += ">"; }
    std::string text;
  };
  FlushMarks out;
  auto report = make_console_report(pretty(false), out, &out);
  report->run_start(1, std::nullopt);
  report->check_start(check("a"));
  report->check_result(passed("a"));
  // Filled by hand because no Feed is used here. The duration keeps its default, which prints as
  // 0.00s.
  RunState state;
  state.passed = 1;
  report->run_finish(state);
  // In a coloured word the flush follows the colour reset, "<[ok]>|", so the reset reaches the
  // reader together with the word. The summary goes out as three pieces: the text up to the
  // verdict, the verdict, and all the rest in one write.
  EXPECT_EQ(out.text,
            "[\nrunning 1 test\n]|[test a ... ]|<[ok]>|[\n]|[\ntest result: ]|<[ok]>|"
            "[. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n]|");
}

// The same report is called again after each exception. Every one of the three events must try to
// write and pass the error on, so an earlier failure must not turn later events into silent
// successes.
TEST(ConsoleReport, WriteErrorsReachTheCaller) {
  testing_support::BrokenOutput out;
  auto report = make_console_report(terse(), out);
  EXPECT_THROW(report->run_start(1, std::nullopt), platform::IoError);
  EXPECT_THROW(report->check_result(passed("a")), platform::IoError);
  EXPECT_THROW(report->run_finish(RunState{}), platform::IoError);
}

TEST(ConsoleReport, TerseProgressCounter) {
  Feed run(terse());
  // The same completed check is repeated 200 times. A row holds 87 marks and then its counter, so
  // 200 results give 87, 87 and 26 marks. The last, shorter row gets no counter, and the newline
  // that opens the summary ends it.
  std::vector<CompletedCheck> results(200, passed("a"));
  run.start(200).results(results);
  run.finish();
  EXPECT_EQ(run.text(),
            "\nrunning 200 tests\n" + std::string(87, '.') + " 87/200\n" + std::string(87, '.') +
                " 174/200\n" + std::string(26, '.') +
                summary("ok", "200 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out"));
}

TEST(ConsoleReport, TerseCountsIgnoredAndFailuresInTheProgress) {
  Feed run(terse());
  // The 86 passes and the first ignored check fill a row of 87, so an ignored check counts towards
  // the progress. The failure then finds no open row and prints its line directly, without another
  // counter. The final "i" opens a row that the newline before the failures section closes.
  std::vector<CompletedCheck> results(86, passed("a"));
  results.push_back(ignored("b", "no message in terse"));
  results.push_back(failed("c"));
  results.push_back(ignored("d"));
  run.start(89).results(results);
  run.finish();
  EXPECT_EQ(run.text(),
            "\nrunning 89 tests\n" + std::string(86, '.') + "i 87/89\n" + "c --- FAILED\ni" +
                "\nfailures:\n\nfailures:\n    c\n" +
                summary("FAILED", "86 passed; 1 failed; 2 ignored; 0 measured; 0 filtered out"));
}

TEST(ConsoleReport, TerseFailureAsFirstResult) {
  Feed run(terse(), true);
  // A failure with no marks before it writes neither a counter nor an empty line first. The later
  // marks are coloured one by one, and the ignored check adds just its letter.
  run.start(3).results({failed("x"), passed("y"), ignored("z")});
  run.finish();
  // An empty captured output gets no block: the two headers stand one empty line apart.
  EXPECT_EQ(run.text(),
            "\nrunning 3 tests\n"
            "x --- <fail>FAILED</>\n"
            "<pass>.</><ignored>i</>\n"
            "failures:\n"
            "\n"
            "failures:\n"
            "    x\n"
            "\ntest result: <fail>FAILED</>. 1 passed; 1 failed; 1 ignored; 0 measured; "
            "0 filtered out; finished in 0.52s\n\n");
}

// The pretty counterpart of the case above: the section keeps both of its headers with an empty
// line before each, and the check is listed by name although there is no output to show.
TEST(ConsoleReport, PrettyFailedCheckWithEmptyOutput) {
  Feed run(pretty(true), true);
  run.start(2).results({failed("b"), passed("a")});
  run.finish();
  EXPECT_EQ(run.text(),
            "\nrunning 2 tests\n"
            "test b ... <fail>FAILED</>\n"
            "test a ... <pass>ok</>\n"
            "\nfailures:\n"
            "\nfailures:\n"
            "    b\n"
            "\ntest result: <fail>FAILED</>. 1 passed; 1 failed; 0 ignored; 0 measured; "
            "0 filtered out; finished in 0.52s\n\n");
}

TEST(ConsoleReport, ShowOutputListsSuccesses) {
  ConsoleSettings settings = pretty(true);
  settings.show_output = true;
  Feed run(settings);
  // The passes capture nothing, so the successes section has no blocks and goes straight to its
  // second header. The results arrive in a different order from the one listed, which shows that
  // the names are sorted before printing.
  run.start(4).results({passed(kHandoff), passed(kEmits), passed(kOndrel), passed(kCoexists)});
  run.finish();
  EXPECT_EQ(run.text(),
            "\nrunning 4 tests\n"
            "test rejects_silently_when_handoff_child ... ok\n"
            "test emits_auto_pick_on_clean_startup ... ok\n"
            "test rejects_ondrel_wrapper_agent_type ... ok\n"
            "test coexists_with_halcyra_reorientation_on_clear ... ok\n"
            "\nsuccesses:\n"
            "\nsuccesses:\n"
            "    coexists_with_halcyra_reorientation_on_clear\n"
            "    emits_auto_pick_on_clean_startup\n"
            "    rejects_ondrel_wrapper_agent_type\n"
            "    rejects_silently_when_handoff_child\n" +
                summary("ok", "4 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out"));
}

// Blocks follow arrival order, names byte order (a lead byte above 0x7F sorts after ASCII).
TEST(ConsoleReport, OutputSectionsOrderBlocksAndNames) {
  ConsoleSettings settings = terse();
  settings.show_output = true;
  Feed run(settings);
  // The three passes leave an open row, which the first failure closes as "... 3/5". Names sort by
  // bytes: "b" comes before "b_2" as its prefix, and the accented name comes after "zeta" because
  // 0xC3 is greater than 'z', 0x7A. In these literals a hex escape ends at the first character
  // that is not a hex digit; a letter from a to f right after one would be read into it.
  run.start(5).results({completed(check("zeta"), CheckOutcome::passed(), "z says hi\n"),
                        completed(check("\xC3\xA9t\xC3\xA9"), CheckOutcome::passed(), "\xC3\xA9"),
                        passed("alpha"), failed("b_2", "second\n"), failed("b", "first\n")});
  run.finish();
  // Each block adds one newline after the captured text. Text that already ends in one is
  // therefore followed by an empty line, while the accented text, which has none, just gets its
  // line ended. The pass without output appears in the list of names but has no block, and
  // successes come before failures.
  EXPECT_EQ(run.text(),
            "\nrunning 5 tests\n"
            "... 3/5\n"
            "b_2 --- FAILED\n"
            "b --- FAILED\n"
            "\nsuccesses:\n"
            "\n---- zeta stdout ----\nz says hi\n\n"
            "---- \xC3\xA9t\xC3\xA9 stdout ----\n\xC3\xA9\n"
            "\nsuccesses:\n"
            "    alpha\n"
            "    zeta\n"
            "    \xC3\xA9t\xC3\xA9\n"
            "\nfailures:\n"
            "\n---- b_2 stdout ----\nsecond\n\n"
            "---- b stdout ----\nfirst\n\n"
            "\nfailures:\n"
            "    b\n"
            "    b_2\n" +
                summary("FAILED", "3 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out"));
}

TEST(ConsoleReport, MessageNoteAndInvalidUtf8InFailures) {
  Feed run(pretty(true));
  // The first check has no captured text, so its block is the note alone; the second keeps its
  // text and the note follows. The third holds bytes that are not UTF-8: the single 0xFF becomes
  // one replacement character, and so does the cut sequence 0xE2 0x82 as a whole, not one per
  // byte.
  run.start(3).results(
      {completed(check("a"), CheckOutcome::failed_with("test did not panic as expected at "
                                                       "checks\\auto_pick_integration.cpp:12:4")),
       completed(check("b"), CheckOutcome::failed_with("panicked after reporting success"),
                 "printed\n"),
       failed("c", "bad \xFF byte, cut \xE2\x82")});
  run.finish();
  EXPECT_EQ(run.text(),
            "\nrunning 3 tests\n"
            "test a ... FAILED\n"
            "test b ... FAILED\n"
            "test c ... FAILED\n"
            "\nfailures:\n"
            "\n---- a stdout ----\n"
            "note: test did not panic as expected at checks\\auto_pick_integration.cpp:12:4\n"
            "---- b stdout ----\n"
            "printed\nnote: panicked after reporting success\n"
            "---- c stdout ----\n"
            "bad \xEF\xBF\xBD byte, cut \xEF\xBF\xBD\n"
            "\nfailures:\n"
            "    a\n    b\n    c\n" +
                summary("FAILED", "0 passed; 3 failed; 0 ignored; 0 measured; 0 filtered out"));
}

TEST(ConsoleReport, TimeLimitExceeded) {
  TimeOptions enforced;
  enforced.enforce = true;
  // The outcome and the time are set separately, since the report prints the outcome it is given
  // and uses the time options for the duration. At 1200 ms the duration is past the critical 1000
  // ms and takes that colour; the 12 ms of the other check are below the warn time and stay plain.
  const auto slow = completed(check("slow"), CheckOutcome::time_limit_exceeded(), "took its time\n",
                              milliseconds(1200));
  const auto quick = completed(check("quick"), CheckOutcome::passed(), {}, milliseconds(12));

  ConsoleSettings pretty_timed = pretty(true);
  pretty_timed.time_options = enforced;
  Feed pretty_run(pretty_timed, true);
  pretty_run.start(2).results({slow, quick});
  pretty_run.finish();
  // The outer angle signs around a duration are written by the report itself, the inner marks
  // stand for its colour. With time options set, the pretty form puts a check that ran out of time
  // under headers of its own, while the summary counts it as an ordinary failure.
  EXPECT_EQ(pretty_run.text(),
            "\nrunning 2 tests\n"
            "test slow ... <fail>FAILED (time limit exceeded)</> <<critical>1.200s</>>\n"
            "test quick ... <pass>ok</> <0.012s>\n"
            "\nfailures (time limit exceeded):\n"
            "\n---- slow stdout ----\ntook its time\n\n"
            "\nfailures (time limit exceeded):\n"
            "    slow\n"
            "\ntest result: <fail>FAILED</>. 1 passed; 1 failed; 0 ignored; 0 measured; "
            "0 filtered out; finished in 0.52s\n\n");

  // Terse shows no durations and lists no check failed by time, yet keeps the section.
  ConsoleSettings terse_timed = terse();
  terse_timed.time_options = enforced;
  Feed terse_run(terse_timed);
  terse_run.start(2).results({slow, quick});
  terse_run.finish();
  // The summary counts one failure, yet neither the name nor the captured text of the slow check
  // appears below the headers. A reader finds the name in the progress line alone.
  EXPECT_EQ(terse_run.text(),
            "\nrunning 2 tests\n"
            "slow --- FAILED\n"
            ".\nfailures:\n"
            "\nfailures:\n" +
                summary("FAILED", "1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out"));
}

TEST(ConsoleReport, DurationsAfterTheResultWord) {
  TimeOptions custom;
  // Moves the critical time to 2000 ms and leaves enforcement off. A duration of 1200 ms, critical
  // by default, then has the warn colour, and 2000 ms is the first critical value.
  custom.integration = {milliseconds(500), milliseconds(2000)};
  struct Case {
    CheckKind kind;
    nanoseconds time;
    std::optional<TimeOptions> options;
    std::string_view suffix;
  };
  // The limits depend on the kind of check: 60 ms already warns for a unit check, while 59 s is
  // still plain for a check of no kind. A time equal to a limit belongs to the higher level. The
  // rounded text may cross a limit that the time has not reached: 499'999'999 ns shows as 0.500s
  // without the warn colour. With no time options nothing is shown, although a time was measured.
  const Case cases[] = {
      {CheckKind::IntegrationCheck, milliseconds(400), TimeOptions{}, " <0.400s>"},
      {CheckKind::IntegrationCheck, milliseconds(499), TimeOptions{}, " <0.499s>"},
      {CheckKind::IntegrationCheck, nanoseconds(499'999'999), TimeOptions{}, " <0.500s>"},
      {CheckKind::IntegrationCheck, milliseconds(500), TimeOptions{}, " <<warn>0.500s</>>"},
      {CheckKind::IntegrationCheck, milliseconds(700), TimeOptions{}, " <<warn>0.700s</>>"},
      // Shown rounded, judged unrounded.
      {CheckKind::IntegrationCheck, nanoseconds(999'500'000), TimeOptions{}, " <<warn>1.000s</>>"},
      {CheckKind::IntegrationCheck, nanoseconds(999'999'999), TimeOptions{}, " <<warn>1.000s</>>"},
      {CheckKind::IntegrationCheck, milliseconds(1000), TimeOptions{}, " <<critical>1.000s</>>"},
      {CheckKind::IntegrationCheck, milliseconds(1200), TimeOptions{}, " <<critical>1.200s</>>"},
      {CheckKind::IntegrationCheck, nanoseconds(1'234'499'999), TimeOptions{},
       " <<critical>1.234s</>>"},
      {CheckKind::IntegrationCheck, milliseconds(1200), custom, " <<warn>1.200s</>>"},
      {CheckKind::IntegrationCheck, milliseconds(1999), custom, " <<warn>1.999s</>>"},
      {CheckKind::IntegrationCheck, milliseconds(2000), custom, " <<critical>2.000s</>>"},
      {CheckKind::UnitCheck, milliseconds(60), TimeOptions{}, " <<warn>0.060s</>>"},
      {CheckKind::UnitCheck, milliseconds(100), TimeOptions{}, " <<critical>0.100s</>>"},
      {CheckKind::DocExample, milliseconds(600), TimeOptions{}, " <<warn>0.600s</>>"},
      {CheckKind::Unspecified, seconds(59), TimeOptions{}, " <59.000s>"},
      {CheckKind::Unspecified, seconds(60), TimeOptions{}, " <<warn>60.000s</>>"},
      {CheckKind::Unspecified, seconds(120), TimeOptions{}, " <<critical>120.000s</>>"},
      {CheckKind::IntegrationCheck, milliseconds(1200), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ConsoleSettings settings = pretty(true);
    settings.time_options = c.options;
    Feed run(settings, true);
    CheckRecord record = check("a");
    // Replaces the integration kind set by check(), so that the limits of the case's own kind are
    // applied.
    record.kind = c.kind;
    run.results({completed(record, CheckOutcome::passed(), {}, c.time)});
    EXPECT_EQ(run.text(), "test a ... <pass>ok</>" + std::string(c.suffix) + "\n")
        << c.time.count() << " ns";
  }
}

TEST(ConsoleReport, DurationsWithoutColourOrExecutionTime) {
  ConsoleSettings settings = pretty(false);
  settings.time_options = TimeOptions{};
  Feed run(settings);
  // Without colours the 1500 ms duration looks like any other, although it is past the critical
  // time. The ignored check has no execution time, so its line ends after the word even with time
  // options set.
  run.results({completed(check("a"), CheckOutcome::passed(), {}, milliseconds(1500)),
               completed(check("b"), CheckOutcome::failed(), {}, milliseconds(512)), ignored("c")});
  EXPECT_EQ(run.text(),
            "test a ... ok <1.500s>\n"
            "test b ... FAILED <0.512s>\n"
            "test c ... ignored\n");
}

TEST(ConsoleReport, RunDurationHasTwoDecimals) {
  struct Case {
    nanoseconds duration;
    std::string_view text;
  };
  // Halves round up at the second decimal: 4'999'999 ns gives 0.00s and 5'000'000 ns gives 0.01s.
  // Formatting a binary fraction such as 0.615 need not round this way, so 615 ms guards the rule.
  // A carry may add a digit, as in 10.00s, and long runs stay in seconds, with no minutes or
  // hours.
  const Case cases[] = {
      {nanoseconds(0), "0.00s"},
      {nanoseconds(4'999'999), "0.00s"},
      {nanoseconds(5'000'000), "0.01s"},  // ties round up
      {milliseconds(614), "0.61s"},
      {milliseconds(615), "0.62s"},
      {nanoseconds(9'995'000'000), "10.00s"},
      {seconds(3600), "3600.00s"},
  };
  for (const Case& c : cases) {
    Feed run(pretty(true));
    run.start(0);
    run.finish(c.duration);
    EXPECT_EQ(
        run.text(),
        "\nrunning 0 tests\n" +
            summary("ok", "0 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out", c.text));
  }
}

TEST(ConsoleReport, TerseNamesTheOneIgnoredCheck) {
  struct Case {
    std::string_view name;
    ConsoleSettings settings;
    std::vector<CompletedCheck> results;
    std::string_view after_summary;
  };
  // The extra line needs all of these at once: terse form, a run of exactly one check, and an
  // ignore message on it. Each of the other cases takes away one condition and expects nothing
  // after the summary.
  const Case cases[] = {
      {"terse, one ignored with message",
       terse(),
       {ignored("slow_one", "takes an hour")},
       "test: slow_one, ignore_message: takes an hour\n\n"},
      {"terse, no message", terse(), {ignored("slow_one")}, ""},
      {"terse, two checks", terse(), {ignored("slow_one", "takes an hour"), passed("b")}, ""},
      {"pretty", pretty(false), {ignored("slow_one", "takes an hour")}, ""},
  };
  for (const Case& c : cases) {
    Feed run(c.settings);
    run.start(c.results.size()).results(c.results);
    run.finish();
    const std::string_view text = run.text();
    // Must match the default duration of finish(), as the text after this marker is what the test
    // compares.
    const std::string_view tail = "finished in 0.52s\n\n";
    const auto end_of_summary = text.find(tail);
    // Has to stop the test here: if the marker were not found, adding its length to npos would
    // wrap round to a small index, and the comparison below would look at an unrelated part of the
    // text.
    ASSERT_NE(end_of_summary, std::string_view::npos) << c.name;
    EXPECT_EQ(text.substr(end_of_summary + tail.size()), c.after_summary) << c.name;
  }
}

TEST(ConsoleReport, LongRunningWarning) {
  for (const ConsoleSettings& settings : {pretty(true), terse()}) {
    Feed run(settings);
    run.start(2);
    run.report().check_start(check(kEmits));
    run.report().check_start(check(kOndrel));
    run.report().check_long_running(check(kEmits), seconds(60));
    EXPECT_EQ(run.text(),
              "\nrunning 2 tests\n"
              "test emits_auto_pick_on_clean_startup has been running for over 60 seconds\n");
  }
}

// A failure with a message ends its output with the message; one without output still shows it.
TEST(ConsoleReport, AMessageIsTheLastWordsOfTheFailedOutput) {
  Feed run(pretty(false));
  // The captured text already ends its line, so the note starts a new one, and the next block
  // follows without an empty line between them. The second check has a block only because of its
  // message; a failure with neither text nor message gets none.
  run.start(2).results({completed(check("m"), CheckOutcome::failed_with("why"), "m out\n"),
                        completed(check("n"), CheckOutcome::failed_with("bare"))});
  run.finish();
  EXPECT_EQ(run.text(),
            "\nrunning 2 tests\n"
            "test m ... FAILED\n"
            "test n ... FAILED\n"
            "\nfailures:\n"
            "\n---- m stdout ----\nm out\nnote: why\n"
            "---- n stdout ----\nnote: bare\n"
            "\nfailures:\n"
            "    m\n"
            "    n\n" +
                summary("FAILED",
                        "0 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out"));
}

}  // namespace
}  // namespace runner
