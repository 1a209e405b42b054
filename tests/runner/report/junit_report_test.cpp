// The JUnit report: what it writes when, every outcome row, names for every kind of check, the
// output block and attribute text. Every document made here is validated against the schema and
// read back through a JUnit reader.

#include "runner/report/junit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/oracles.h"

namespace runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using testing_support::expect_junit;
using testing_support::JunitCase;
using testing_support::JunitSuite;

// Plays finished checks into a JUnit report and compares the resulting document with text
// assembled from the same few parts: the declaration, suite, the test cases and the tail. Feed
// owns the output, the report and the run state, and sends the events in order, keeping a snapshot
// after most of them. Beside the expected text each test builds a JunitSuite, the values a reader
// should find, and expect_junit checks the document against it. A non-empty string from
// expect_junit skips the test, which happens after the exact comparisons. The name, attribute and
// output block functions are also called directly, and the last test tries the schema itself.
constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// Ends with the only line feed in a document, since line breaks inside names, messages and output
// are written as character references.
constexpr std::string_view kTail = "<system-out/><system-err/></testsuite></testsuites>\n";

// The kind decides how the name is split into class and test name. The default, an integration
// check, keeps the name whole under the class "integration".
CheckRecord check(std::string_view name, CheckKind kind = CheckKind::IntegrationCheck) {
  CheckRecord record;
  record.name = name;
  record.kind = kind;
  return record;
}

// The record made here is an integration check. A test that needs another kind changes the record
// afterwards, as the random test at the end does.
CompletedCheck completed(std::string_view name, CheckOutcome outcome, std::string captured = {},
                         std::optional<nanoseconds> exec_time = std::nullopt) {
  return {0, check(name), std::move(outcome), exec_time, std::move(captured)};
}

// Failures come before tests here, the other way round from JunitSuite, and the compiler cannot
// catch a swap. suite(1, 4, 0) gives failures="1" tests="4" skipped="0". The space before the
// closing bracket is part of the expected text.
std::string suite(std::size_t failures, std::size_t tests, std::size_t skipped) {
  return R"(<testsuites><testsuite name="test" package="test" id="0" errors="0" failures=")" +
         std::to_string(failures) + R"(" tests=")" + std::to_string(tests) + R"(" skipped=")" +
         std::to_string(skipped) + R"(" >)";
}

// A test case as a reader takes it: no message, no output, no time unless given.
JunitCase read_case(std::string_view name, std::string outcome = "passed", std::string type = "",
                    std::string out = "", double time = 0, std::string class_name = "integration") {
  // The empty string between type and out is the message. A row that expects a message has to
  // build its JunitCase directly.
  return {std::move(class_name), std::string(name), std::move(outcome), std::move(type), "",
          std::move(out), time};
}

// Sends a run's events as the run loop does and keeps what the output held after each.
struct Feed {
  // The report is handed a reference to out and writes to it later. Members are built in the order
  // they are declared and destroyed in reverse, so out must stay declared above report.
  explicit Feed(bool show_output = false) : report(make_junit_report(show_output, out)) {}

  // Sends one whole run and returns everything written. Use a Feed for one run only, because out,
  // state and before_finish keep what they hold. total is passed apart from results since a run
  // that stops early has more checks than results.
  std::string document(const std::vector<CompletedCheck>& results, std::size_t total) {
    report->run_start(total, std::nullopt);
    before_finish.push_back(out.text());
    for (const CompletedCheck& c : results) {
      report->check_start(c.record);
      before_finish.push_back(out.text());
      // Each check is also reported as long-running. No snapshot is taken right after it, but
      // anything it wrote would show in the one after the result.
      report->check_long_running(c.record, std::chrono::seconds(60));
      report->check_result(c);
      before_finish.push_back(out.text());
      // Adds the outcome to the counts that run_finish receives below. Without it the suite
      // element would show no failures or skipped checks.
      state.record(c);
    }
    // Set from the caller and not from the number of results: the fail-fast row has 2 results and
    // a total of 4, and expects tests="4".
    state.total = total;
    report->run_finish(state);
    return out.text();
  }

  StringOutput out;
  std::unique_ptr<Report> report;
  RunState state;
  // Holds one text after the start and two for each check, so a run of four checks leaves nine.
  // The text after run_finish is returned instead.
  std::vector<std::string> before_finish;
};

// The report of the four checks, all passing: the declaration at once, nothing more while the
// checks run, the rest on the same line at the end.
TEST(JunitReport, DeclarationFirstThenTheWholeDocumentAtTheEnd) {
  Feed run;
  const std::vector<std::string_view> names = {
      "coexists_with_halcyra_reorientation_on_clear", "emits_auto_pick_on_clean_startup",
      "rejects_ondrel_wrapper_agent_type", "rejects_silently_when_handoff_child"};
  std::vector<CompletedCheck> results;
  for (std::string_view name : names) results.push_back(completed(name, CheckOutcome::passed()));
  const std::string document = run.document(results, 4);

  // Every snapshot must be the bare declaration, so a test case written before the end of the run
  // would fail here.
  for (const std::string& seen : run.before_finish) EXPECT_EQ(seen, kDeclaration);
  // The parts are joined without line breaks. No check has a measured time, and the report writes
  // that as time="0" instead of leaving the attribute out.
  std::string expected = std::string(kDeclaration) + suite(0, 4, 0);
  for (std::string_view name : names) {
    expected +=
        R"(<testcase classname="integration" name=")" + std::string(name) + R"(" time="0"/>)";
  }
  expected += kTail;
  EXPECT_EQ(document, expected);
  JunitSuite read{.tests = 4, .cases = {}};
  for (std::string_view name : names) read.cases.push_back(read_case(name));
  if (const std::string skipped = expect_junit(document, read); !skipped.empty()) {
    GTEST_SKIP() << skipped;
  }
}

constexpr std::string_view kEmits = "emits_auto_pick_on_clean_startup";

// The counts in read are also used to build the expected suite element, so a row states them once
// and both comparisons rely on them.
struct OutcomeCase {
  std::string label;
  std::vector<CompletedCheck> results;
  std::size_t total;
  bool show_output;
  std::string expected;  // between the suite element and the tail
  JunitSuite read;       // the document as a reader takes it; its counts are the suite's
};

// Stops after the name attribute and its space, so that a row goes on with time and whatever
// follows.
const std::string kCase =
    R"(<testcase classname="integration" name="emits_auto_pick_on_clean_startup" )";

// A failed check shows its output without show_output, a passed one only with it, and one over its
// time limit not even then. An ignored check gets no test case but still counts: with one ignored
// and one passed the suite has tests="2" skipped="1" and a single case. A bench result reads as a
// plain pass. The output "hi\n" becomes a section with hi, the reference &#xA; and an empty
// section, because a section cannot hold a reference.
std::vector<OutcomeCase> outcome_cases() {
  return {
      {"PassedWithoutOutput",
       {completed(kEmits, CheckOutcome::passed())},
       1,
       true,
       kCase + R"(time="0"/>)",
       {.tests = 1, .cases = {read_case(kEmits)}}},
      {"PassedOutputOnlyWithShowOutput",
       {completed(kEmits, CheckOutcome::passed(), "hi\n")},
       1,
       false,
       kCase + R"(time="0"/>)",
       {.tests = 1, .cases = {read_case(kEmits)}}},
      {"PassedWithShowOutput",
       {completed(kEmits, CheckOutcome::passed(), "hi\n", milliseconds(512))},
       1,
       true,
       kCase + R"(time="0.512"><system-out><![CDATA[hi]]>&#xA;<![CDATA[]]></system-out>)"
               R"(</testcase>)",
       {.tests = 1, .cases = {read_case(kEmits, "passed", "", "hi\n", 0.512)}}},
      {"FailedWithoutOutput",
       {completed(kEmits, CheckOutcome::failed())},
       1,
       false,
       kCase + R"(time="0"><failure type="assert"/></testcase>)",
       {.tests = 1, .failures = 1, .cases = {read_case(kEmits, "failure", "assert")}}},
      {"FailedWithOutput",
       {completed(kEmits, CheckOutcome::failed(), "\nthread 'x' panicked\n", milliseconds(1500))},
       1,
       false,
       kCase + R"(time="1.5"><failure type="assert"/><system-out><![CDATA[]]>&#xA;)"
               R"(<![CDATA[thread 'x' panicked]]>&#xA;<![CDATA[]]></system-out></testcase>)",
       {.tests = 1,
        .failures = 1,
        .cases = {read_case(kEmits, "failure", "assert", "\nthread 'x' panicked\n", 1.5)}}},
      {"FailedWithMessage",
       {completed(kEmits, CheckOutcome::failed_with("said \"no\"\nat <3> & \r\tend"), "out")},
       1,
       false,
       kCase + R"(time="0"><failure message="said &#x22;no&#x22;&#xA;at &#x3C;3> &#x26; )"
               R"(&#xD;&#x9;end" type="assert"/><system-out><![CDATA[out]]></system-out>)"
               R"(</testcase>)",
       {.tests = 1,
        .failures = 1,
        .cases = {{"integration", std::string(kEmits), "failure", "assert",
                   "said \"no\"\nat <3> & \r\tend", "out", 0}}}},
      {"TimeLimitExceededNeverShowsOutput",
       {completed(kEmits, CheckOutcome::time_limit_exceeded(), "slow\n", milliseconds(1200))},
       1,
       true,
       kCase + R"(time="1.2"><failure type="timeout"/></testcase>)",
       {.tests = 1,
        .failures = 1,
        .cases = {read_case(kEmits, "failure", "timeout", "", 1.2)}}},
      {"IgnoredCountsOnlyInSkipped",
       {completed(kEmits, CheckOutcome::ignored()), completed("other", CheckOutcome::passed())},
       2,
       false,
       R"(<testcase classname="integration" name="other" time="0"/>)",
       {.tests = 2, .skipped = 1, .cases = {read_case("other")}}},
      {"FailFastWritesFewerCasesThanTests",
       {completed("first", CheckOutcome::passed()), completed(kEmits, CheckOutcome::failed())},
       4,
       false,
       R"(<testcase classname="integration" name="first" time="0"/>)" + kCase +
           R"(time="0"><failure type="assert"/></testcase>)",
       {.tests = 4,
        .failures = 1,
        .cases = {read_case("first"), read_case(kEmits, "failure", "assert")}}},
      {"Bench",
       {completed(kEmits, {CheckOutcome::Kind::BenchResult, {}, {10, 1, 0}})},
       1,
       false,
       kCase + R"(time="0"/>)",
       {.tests = 1, .cases = {read_case(kEmits)}}},
      {"NothingSelected", {}, 0, false, "", {}},
  };
}

TEST(JunitReport, EveryOutcomeRow) {
  // Kept outside the loop so that skipping waits until each row has had its text compared, even
  // where the reader cannot run.
  std::string skipped;
  for (const OutcomeCase& c : outcome_cases()) {
    SCOPED_TRACE(c.label);
    // A new Feed for each row, as counts and text from an earlier row would otherwise carry over.
    Feed run(c.show_output);
    const std::string document = run.document(c.results, c.total);
    EXPECT_EQ(document, std::string(kDeclaration) + suite(c.read.failures, c.read.tests,
                                                          c.read.skipped) +
                            c.expected + std::string(kTail));
    skipped = expect_junit(document, c.read);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A unit check is split at its last "::", so hooks::env::lock gives hooks::env and lock, and a
// name without one goes under "(root)". An integration check keeps its "::" in the test name. A
// doc example is split at " - " and both sides are trimmed, but only if the separator occurs
// exactly once: "a - b - c" stays whole under "unknown", as does a name of unspecified kind.
TEST(JunitNames, EveryKindOfCheck) {
  const struct {
    std::string_view name;
    CheckKind kind;
    std::string class_name;
    std::string test_name;
  } cases[] = {
      {"emits_auto_pick_on_clean_startup", CheckKind::IntegrationCheck, "integration",
       "emits_auto_pick_on_clean_startup"},
      {"a::b::c", CheckKind::IntegrationCheck, "integration", "a::b::c"},
      {"top_level", CheckKind::UnitCheck, "(root)", "top_level"},
      {"hooks::runs", CheckKind::UnitCheck, "hooks", "runs"},
      {"hooks::env::lock", CheckKind::UnitCheck, "hooks::env", "lock"},
      {"src/lib.rs - guide (line 12)", CheckKind::DocExample, "src/lib.rs", "guide (line 12)"},
      {"  a.md  -  b  ", CheckKind::DocExample, "a.md", "b"},
      {"no separator", CheckKind::DocExample, "unknown", "no separator"},
      {"a - b - c", CheckKind::DocExample, "unknown", "a - b - c"},
      {"anything::at all", CheckKind::Unspecified, "unknown", "anything::at all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [class_name, test_name] = junit_names(check(c.name, c.kind));
    EXPECT_EQ(class_name, c.class_name);
    EXPECT_EQ(test_name, c.test_name);
  }
}

// The three UTF-8 bytes of U+FFFD, the replacement character.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// Puts one replacement character between two pieces of text. Either piece may be empty, for a
// character at the start or the end.
std::string with_fffd(std::string_view before, std::string_view after) {
  return std::string(before) + std::string(kFffd) + std::string(after);
}

// Names and messages whatever they hold give a well-formed attribute on one line, which a reader
// takes back as the text, with U+FFFD for what XML cannot hold.
TEST(JunitAttribute, EscapesAndReplacesWhatXmlForbids) {
  // Line feeds, carriage returns and tabs have to be references, because an XML parser turns raw
  // ones in an attribute into spaces. A closing angle bracket and a single quote may stay as they
  // are, since the value is in double quotes. XML 1.0 has no way to write ESC or NUL, not even as
  // a reference, so those become U+FFFD and the reader's text differs from the input. The NUL case
  // passes its length of 5, without which the string would end at the NUL.
  const struct {
    std::string text;
    std::string written;
    std::string read;
  } cases[] = {
      {"a&b", "a&#x26;b", "a&b"},
      {"<tag>", "&#x3C;tag>", "<tag>"},
      {"say \"x\" 'y'", "say &#x22;x&#x22; 'y'", "say \"x\" 'y'"},
      {"line\nnext", "line&#xA;next", "line\nnext"},
      {"cr\rtab\t", "cr&#xD;tab&#x9;", "cr\rtab\t"},
      {"esc\x1b[0m", with_fffd("esc", "[0m"), with_fffd("esc", "[0m")},
      {std::string("nul\0.", 5), with_fffd("nul", "."), with_fffd("nul", ".")},
      {"ff\x0c vt\x0b", with_fffd("ff", "") + " vt" + std::string(kFffd),
       with_fffd("ff", "") + " vt" + std::string(kFffd)},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", std::string(kFffd) + std::string(kFffd),
       std::string(kFffd) + std::string(kFffd)},
      {"\xEF\xBF\xBC ok", "\xEF\xBF\xBC ok", "\xEF\xBF\xBC ok"},  // U+FFFC is allowed
      {"bad\xFF", with_fffd("bad", ""), with_fffd("bad", "")},
      {"caf\xC3\xA9 \x7f", "caf\xC3\xA9 \x7f", "caf\xC3\xA9 \x7f"},
  };
  // Each case becomes one failed test, so the failure and test counts both equal the number of
  // cases.
  std::string document = std::string(kDeclaration) + suite(std::size(cases), std::size(cases), 0);
  JunitSuite read{.tests = std::size(cases), .failures = std::size(cases), .cases = {}};
  for (const auto& c : cases) {
    EXPECT_EQ(junit_attribute(c.text), c.written) << c.written;
    // The same text goes into the name and the failure message, so one document tests both
    // attributes.
    document += R"(<testcase classname="c" name=")" + junit_attribute(c.text) +
                R"(" time="0"><failure message=")" + junit_attribute(c.text) +
                R"(" type="assert"/></testcase>)";
    // What is expected back is c.read in both places, not the original text, as forbidden
    // characters have been replaced.
    read.cases.push_back({"c", c.read, "failure", "assert", c.read, "", 0});
  }
  document += kTail;
  if (const std::string skipped = expect_junit(document, read); !skipped.empty()) {
    GTEST_SKIP() << skipped;
  }
}

// A section ends at the first "]]>", so that sequence is cut between the brackets and the angle
// bracket: "a]]>b" becomes a section with a]] and another with >b. Line breaks stand between
// sections as references, and two in a row have no empty section between them, so "\n\n" is an
// empty section, two references and an empty section. A tab may stay inside a section. "<?" is cut
// after its first character.
TEST(JunitOutputBlock, SplitsSectionsAndKeepsOneLine) {
  const struct {
    std::string captured;
    std::string block;
    // Filled in only where characters are replaced. The other rows leave it empty, and value_or
    // below then expects the captured text itself.
    std::optional<std::string> read = {};  // what a reader gets back, when not the captured text
  } cases[] = {
      {"", "<![CDATA[]]>"},
      {"one line", "<![CDATA[one line]]>"},
      {"\nA\nB\n", "<![CDATA[]]>&#xA;<![CDATA[A]]>&#xA;<![CDATA[B]]>&#xA;<![CDATA[]]>"},
      {"\n\n", "<![CDATA[]]>&#xA;&#xA;<![CDATA[]]>"},
      {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
      {"]]>", "<![CDATA[]]]]><![CDATA[>]]>"},
      {"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
      {"]]>\n", "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[]]>"},
      // Text that looks like the start of a section stays text.
      {"<![CDATA[\n", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[]]>"},
      {"a<![CDATA[\rb", "<![CDATA[a<![CDATA[]]>&#xD;<![CDATA[b]]>"},
      // A reader would read a carriage return in a section as a line feed.
      {"tab\tcr\r", "<![CDATA[tab\tcr]]>&#xD;<![CDATA[]]>"},
      {"a\r\nb", "<![CDATA[a]]>&#xD;&#xA;<![CDATA[b]]>"},
      {"\x1b[31mred\x0c", with_fffd("<![CDATA[", "[31mred") + std::string(kFffd) + "]]>",
       with_fffd("", "[31mred") + std::string(kFffd)},
      {"\xEF\xBF\xBF \xFF", with_fffd("<![CDATA[", " ") + std::string(kFffd) + "]]>",
       with_fffd("", " ") + std::string(kFffd)},
      {"& < \" '", "<![CDATA[& < \" ']]>"},
  };
  // Each block as the output of a failed case of its own, as the report writes it.
  std::string document = std::string(kDeclaration) + suite(std::size(cases), std::size(cases), 0);
  JunitSuite read{.tests = std::size(cases), .failures = std::size(cases), .cases = {}};
  for (const auto& c : cases) {
    EXPECT_EQ(junit_output_block(c.captured), c.block) << c.block;
    // Checked apart from the exact text, so a row whose expected block held a raw line break by
    // mistake would still fail.
    EXPECT_EQ(junit_output_block(c.captured).find_first_of("\r\n"), std::string::npos);
    document += R"(<testcase classname="c" name="n" time="0"><failure type="assert"/>)";
    document += "<system-out>" + junit_output_block(c.captured) + "</system-out></testcase>";
    // The time and class are given to match the literal test case above, which uses the class "c"
    // and not the default "integration".
    read.cases.push_back(read_case("n", "failure", "assert", c.read.value_or(c.captured), 0, "c"));
  }
  document += kTail;
  if (const std::string skipped = expect_junit(document, read); !skipped.empty()) {
    GTEST_SKIP() << skipped;
  }
}

// Pieces that trouble XML, and arbitrary bytes, in random mixes: every document stays valid, and
// a reader gets back every message and output that XML can hold as it was.
TEST(JunitReport, AnyBytesGiveAValidDocument) {
  // An index into pieces: entries 0 to 15 are text XML can hold, 16 to 19 are not. A new harmless
  // piece belongs before the boundary, and this number must then grow by one.
  constexpr std::size_t kCleanPieces = 16;  // the pieces before the ones XML cannot hold
  // Short pieces can meet and form a longer one: "]]" followed by ">" makes the end of a section
  // across two steps. The last four are U+FFFE, U+FFFF, an encoded surrogate and a value beyond
  // U+10FFFF.
  const std::vector<std::string> pieces = {"]]>",
                                           "]]",
                                           ">",
                                           "<?",
                                           "<",
                                           "?",
                                           "<![CDATA[",
                                           "\n",
                                           "\r\n",
                                           "\t",
                                           "&",
                                           "&amp;",
                                           "\"",
                                           "'",
                                           "\xC3\xA9",
                                           "text",
                                           "\xEF\xBF\xBE",
                                           "\xEF\xBF\xBF",
                                           "\xED\xA0\x80",
                                           "\xF4\x90\x80\x80"};
  // A fixed seed gives the same 200 texts on every run, so a failure can be repeated.
  std::mt19937 random(20261216);
  Feed run;
  std::vector<CompletedCheck> results;
  // Both counts must equal the number of rounds in the loop below, as each round adds one failed
  // check.
  JunitSuite read{.tests = 200, .failures = 200, .cases = {}};
  for (int i = 0; i < 200; ++i) {
    std::string bytes;
    bool clean = true;
    // Between 0 and 11 steps. With none the text is empty and counts as clean.
    const int count = static_cast<int>(random() % 12);
    for (int j = 0; j < count; ++j) {
      // About one step in three adds an arbitrary byte. That marks the text as unclean even if the
      // byte is a plain letter, which gives up some exact comparisons but never expects back a
      // text that XML could not hold.
      if (random() % 3 == 0) {
        bytes += static_cast<char>(random() % 256);
        clean = false;
      } else {
        const std::size_t piece = random() % pieces.size();
        bytes += pieces[piece];
        // Once false it stays false, so a single forbidden piece is enough to mark the whole text.
        clean = clean && piece < kCleanPieces;
      }
    }
    CompletedCheck c = completed(kEmits, CheckOutcome::failed_with(bytes), bytes);
    // As a unit check without "::" in its name, it is written under the class "(root)", which is
    // what the expected case below names.
    c.record.kind = CheckKind::UnitCheck;
    results.push_back(std::move(c));
    // The reference is valid only until the next emplace_back may move the elements, so it is used
    // within this round alone.
    JunitCase& reads = read.cases.emplace_back(read_case(kEmits, "failure", "assert", "", 0, "(root)"));
    // For an unclean text no exact value is given. The document must still be valid, but this test
    // does not work out what the replaced text would be.
    reads.message = clean ? std::optional(bytes) : std::nullopt;
    reads.out = clean ? std::optional(bytes) : std::nullopt;
  }
  const std::string document = run.document(results, results.size());
  // The first line feed found must be the last character, so none of the random line breaks got
  // into the document raw.
  EXPECT_EQ(document.find('\n'), document.size() - 1);
  if (const std::string skipped = expect_junit(document, read); !skipped.empty()) {
    GTEST_SKIP() << skipped;
  }
}

}  // namespace
// The schema is a real judge: it refuses what a reader of JUnit documents cannot take.
TEST(JunitSchema, RefusesWhatReadersCannotRead) {
  // The fragments leave out the package and id attributes and the trailing system-out and
  // system-err that the report writes, and the first two cases expect the schema to accept that.
  const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?><testsuites>)";
  const std::string suite = R"(<testsuite name="test" errors="0" failures="0" tests="1">)";
  const std::string tail = "</testsuite></testsuites>";
  struct Case {
    std::string what;
    std::string document;
    bool accepted;
  };
  // The two accepted documents come first and show that the shared parts are valid. Each refused
  // one then departs from them in a single respect, such as time="1e3" or output placed before the
  // failure, so its refusal can be put down to that.
  const std::vector<Case> cases = {
      {"a case as the report writes it",
       head + suite + R"(<testcase classname="c" name="n" time="0.5"/>)" + tail, true},
      {"a failure with output",
       head + suite +
           R"(<testcase classname="c" name="n" time="2"><failure type="assert"/>)"
           R"(<system-out><![CDATA[x]]></system-out></testcase>)" + tail,
       true},
      {"a case without a class name",
       head + suite + R"(<testcase name="n" time="0"/>)" + tail, false},
      {"a time with an exponent",
       head + suite + R"(<testcase classname="c" name="n" time="1e3"/>)" + tail, false},
      {"a negative time",
       head + suite + R"(<testcase classname="c" name="n" time="-1"/>)" + tail, false},
      {"a suite without counts",
       head + R"(<testsuite name="test"><testcase classname="c" name="n" time="0"/>)" + tail,
       false},
      {"output before the outcome",
       head + suite +
           R"(<testcase classname="c" name="n" time="0"><system-out/><failure/></testcase>)" +
           tail,
       false},
      {"an element readers do not know",
       head + suite + R"(<testcase classname="c" name="n" time="0"><verdict/></testcase>)" +
           tail,
       false},
  };
  for (const Case& c : cases) {
    // An empty optional means the validator gave no verdict, which is different from refusing the
    // document. It has to be tested before the value is read below.
    const std::optional<bool> accepted = testing_support::junit_schema_accepts(c.document);
    if (!accepted) GTEST_SKIP() << "xmllint cannot run here";
    EXPECT_EQ(*accepted, c.accepted) << c.what;
  }
}

}  // namespace runner
