// The command line through the real program: help, error lines, listings, selection and shuffle.

#include <gtest/gtest.h>

#include <ostream>
#include <regex>

#include "platform/system.h"
#include "support/check_program.h"
#include "support/oracles.h"

namespace {

using namespace testing_support;

// The program's checks, in table order.
const std::vector<std::string> kNames = {
    "coexists_with_halcyra_reorientation_on_clear", "emits_auto_pick_on_clean_startup",
    "rejects_ondrel_wrapper_agent_type", "rejects_silently_when_handoff_child"};

// Puts the variable that admits -X experimental into the child's environment. SwitchWithoutPermit
// unsets the same variable and expects a refusal, so a case that uses the switch has to pass this
// edit.
platform::EnvEdit unlocked() { return set("CHECK_ALLOW_EXPERIMENTAL", ""); }
// Names the built tolv program for the checks to run. Tests that need every selected check to pass
// must include this edit, since the expected results hold only against that program.
platform::EnvEdit stand_in() {
  return set("CHECK_BIN_EXE_tolv", platform::display(program("tolv")));
}

TEST(CommandLine, HelpIsPrintedWhateverElseIsWrong) {
  std::string expected =
      read_file(std::filesystem::path(APIC_SOURCE_DIR) / "tests" / "fixtures" / "help.txt");
  // An empty fixture would leave nothing to compare with, so the test stops here.
  ASSERT_FALSE(expected.empty());
  // A help request wins over a bad option value (--color=purple), works inside a cluster of short
  // flags (-hq) and need not come first. It does not win over an unknown option: see
  // UnknownBeforeHelp below.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--help", "--color=purple"}, {"-hq"}, {"--list", "-h"}}) {
    const auto result = run_check_program(args);
    // The path that the program prints for itself is cut from its own output, from the eighth
    // character to the next space, and then put in place of each PROGRAM in the fixture. The
    // fixture thus holds for any build directory.
    const std::string path = result.run.out.substr(7, result.run.out.find(' ', 7) - 7);
    EXPECT_EQ(result.run.out, std::regex_replace(expected, std::regex("PROGRAM"), path)) << args[0];
    EXPECT_EQ(result.run.err, "");
    EXPECT_EQ(result.run.status.code, 0u);
  }
}

// One refused command line. The error field leaves out the "error: " prefix and the line end,
// which the test adds.
struct ErrorCase {
  std::string label;
  std::vector<std::string> args;
  std::vector<platform::EnvEdit> edits;
  std::string error;
  // GoogleTest calls this to describe the parameter; without it, a failure would show the struct
  // as raw bytes.
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.label; }
};

class CommandLineError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CommandLineError, IsOneLineOnStderrAndStatus101) {
  const auto result = run_check_program(GetParam().args, GetParam().edits);
  EXPECT_EQ(result.run.out, "");
  // The whole stream is compared, so a second line, such as a deprecation warning, fails the case
  // too.
  EXPECT_EQ(result.run.err, "error: " + GetParam().error + "\n");
  EXPECT_EQ(result.run.status.code, 101u);
}

// The value cases sit at the edges of the parsers. "+0" must get past the sign and be refused as
// zero, while "-2" is refused at its first character as an invalid digit. 18446744073709551616 is
// 2^64, one more than an unsigned 64-bit number can hold. The last argument turns each label into
// part of the test name, so labels must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineError,
    ::testing::Values(
        ErrorCase{"UnknownLong", {"--colour"}, {}, "Unrecognized option: 'colour'"},
        ErrorCase{"UnknownShort", {"-x"}, {}, "Unrecognized option: 'x'"},
        ErrorCase{"UnknownBeforeHelp", {"--help", "--nope"}, {}, "Unrecognized option: 'nope'"},
        ErrorCase{"MissingValue", {"--color"}, {}, "Argument to option 'color' missing"},
        ErrorCase{"FlagWithValue", {"--list=yes"}, {}, "Option 'list' does not take an argument"},
        ErrorCase{"Repeated", {"--exact", "--exact"}, {}, "Option 'exact' given more than once"},
        ErrorCase{
            "RepeatedShortAndLong", {"-q", "--quiet"}, {}, "Option 'quiet' given more than once"},
        ErrorCase{"HelpTwice", {"-h", "--help"}, {}, "Option 'help' given more than once"},
        ErrorCase{"ZeroThreads",
                  {"--test-threads", "+0"},
                  {},
                  "argument for --test-threads must not be 0"},
        ErrorCase{"EmptyThreads",
                  {"--test-threads="},
                  {},
                  "argument for --test-threads must be a number > 0 (error: cannot parse integer "
                  "from empty string)"},
        ErrorCase{"NegativeThreads",
                  {"--test-threads", "-2"},
                  {},
                  "argument for --test-threads must be a number > 0 (error: invalid digit found "
                  "in string)"},
        ErrorCase{"ColorIsCaseSensitive",
                  {"--color", "Always"},
                  {},
                  "argument for --color must be auto, always, or never (was Always)"},
        // No deprecation warning for a command line that is refused.
        ErrorCase{"RefusedWithLogfile",
                  {"--logfile=run.log", "--color", "Always"},
                  {},
                  "argument for --color must be auto, always, or never (was Always)"},
        ErrorCase{"UnknownFormat",
                  {"--format", "xml"},
                  {},
                  "argument for --format must be pretty, terse, json or junit (was xml)"},
        ErrorCase{"JsonLocked",
                  {"--format", "json"},
                  {},
                  "The \"json\" format is only accepted with -X experimental"},
        ErrorCase{"FailFastLocked",
                  {"--fail-fast"},
                  {},
                  "The \"fail-fast\" flag is only accepted with -X experimental"},
        ErrorCase{"ShuffleSeedLocked",
                  {"--shuffle-seed", "1"},
                  {},
                  "The \"shuffle-seed\" option is only accepted with -X experimental"},
        ErrorCase{"SwitchWithoutPermit",
                  {"-X", "experimental"},
                  {unset("CHECK_ALLOW_EXPERIMENTAL")},
                  "the option `X` is only accepted on an experimental build (set "
                  "CHECK_ALLOW_EXPERIMENTAL)"},
        ErrorCase{"SwitchOtherValue",
                  {"-Xall"},
                  {unlocked()},
                  "unrecognized value `all` for option `X`; the only accepted value is "
                  "`experimental`"},
        ErrorCase{"BadSeed",
                  {"-X", "experimental", "--shuffle-seed", "18446744073709551616"},
                  {unlocked()},
                  "argument for --shuffle-seed must be a number (error: number too large to fit "
                  "in target type)"},
        ErrorCase{"IgnoredTwoWays",
                  {"--include-ignored", "--ignored"},
                  {},
                  "the options --include-ignored and --ignored are mutually exclusive"}),
    [](const auto& param_info) { return param_info.param.label; });

// The out field is the complete standard output, including the blank line and the count line where
// the format has them.
struct ListingCase {
  std::string label;
  std::vector<std::string> args;
  std::string out;
  friend void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.label; }
};

class Listing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(Listing, PrintsTheSelectedChecks) {
  const auto result = run_check_program(GetParam().args, {unlocked()});
  EXPECT_EQ(result.run.out, GetParam().out);
  EXPECT_EQ(result.run.err, "");
  EXPECT_EQ(result.run.status.code, 0u);
}

// Follows the table order of kNames. A check added to the program needs a line here, an entry in
// kNames and new totals in the cases below.
const std::string kPlainListing =
    "coexists_with_halcyra_reorientation_on_clear: test\n"
    "emits_auto_pick_on_clean_startup: test\n"
    "rejects_ondrel_wrapper_agent_type: test\n"
    "rejects_silently_when_handoff_child: test\n";

// In Filtered, "rejects" matches two names and --skip child removes
// rejects_silently_when_handoff_child, which leaves one and the singular "1 test". With --exact,
// "rejects" must equal a whole name, so nothing is listed. After "--" the second --list is a name
// filter that matches nothing, not a repeated option. An empty selection prints its count line
// without a blank line before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Listing,
    ::testing::Values(
        ListingCase{"Plain", {"--list"}, kPlainListing + "\n4 tests, 0 benchmarks\n"},
        ListingCase{"Terse", {"--list", "--format", "terse"}, kPlainListing},
        ListingCase{"JunitListsPlain",
                    {"-X", "experimental", "--list", "--format", "junit"},
                    kPlainListing + "\n4 tests, 0 benchmarks\n"},
        ListingCase{"Ignored", {"--list", "--ignored"}, "0 tests, 0 benchmarks\n"},
        ListingCase{"Filtered",
                    {"--list", "rejects", "--skip", "child"},
                    "rejects_ondrel_wrapper_agent_type: test\n\n1 test, 0 benchmarks\n"},
        ListingCase{"Exact", {"--list", "--exact", "rejects"}, "0 tests, 0 benchmarks\n"},
        ListingCase{"AfterDoubleDash", {"--list", "--", "--list"}, "0 tests, 0 benchmarks\n"}),
    [](const auto& param_info) { return param_info.param.label; });

// The positions in the JSON listing point at each check's name in the check source.
TEST(CheckTable, RecordsWhereEachNameStandsInTheSource) {
  const auto result =
      run_check_program({"-X", "experimental", "--list", "--format", "json"}, {unlocked()});
  const std::string source =
      read_file(std::filesystem::path(APIC_SOURCE_DIR) / "checks" / "auto_pick_integration.cpp");
  // The file is split so that line n of the listing is lines[n - 1].
  std::vector<std::string> lines;
  std::istringstream text(source);
  for (std::string line; std::getline(text, line);) lines.push_back(line);

  // Four backslashes in the raw pattern match two in the output, which is how JSON writes the
  // single backslash in the recorded path. The groups are the name, start line, start column, end
  // line and end column.
  const std::regex discovered(
      R"re("name": "(\w+)", "ignore": false, "ignore_message": "", "source_path": "checks\\\\auto_pick_integration.cpp", "start_line": (\d+), "start_col": (\d+), "end_line": (\d+), "end_col": (\d+) \})re");
  std::vector<std::string> names;
  for (std::sregex_iterator it(result.run.out.begin(), result.run.out.end(), discovered), end;
       it != end; ++it) {
    const std::string name = (*it)[1];
    const std::size_t line = std::stoul((*it)[2]), col = std::stoul((*it)[3]);
    names.push_back(name);
    EXPECT_EQ(std::stoul((*it)[4]), line);
    // The end column is one past the last character: a name of 32 characters at column 6 ends at
    // column 38.
    EXPECT_EQ(std::stoul((*it)[5]), col + name.size());
    // Has to be an assertion that stops the test, because the next line indexes with this number.
    ASSERT_LE(line, lines.size());
    // Columns count from 1, hence col - 1. Two more characters than the name are read, so that the
    // position must point at the name followed directly by "()" and not at a longer name that
    // starts the same way.
    EXPECT_EQ(lines[line - 1].substr(col - 1, name.size() + 2), name + "()") << name;
  }
  // The loop checks only entries that the pattern matched. This comparison catches a missing,
  // extra or misordered one, and output where nothing matched at all.
  EXPECT_EQ(names, kNames);
}

// Collects names from the result lines in the order printed. Only lines ending in "ok" match, so a
// failed check is absent from the result and makes a comparison with a full order fail.
std::vector<std::string> result_order(const std::string& out) {
  std::vector<std::string> order;
  const std::regex result(R"(test (\w+) \.\.\. ok)");
  for (std::sregex_iterator it(out.begin(), out.end(), result), end; it != end; ++it) {
    order.push_back((*it)[1]);
  }
  return order;
}

TEST(Shuffle, SeedsGiveTheirOrderAndAPrintedSeedRepeatsIt) {
  // One worker, so that results are printed in the order in which the checks start; with more, the
  // order would depend on which check finishes first.
  const auto seeded = [&](const std::string& seed) {
    return run_check_program({"-X", "experimental", "--shuffle-seed", seed, "--test-threads", "1"},
                             {unlocked(), stand_in()});
  };
  // Each list holds indexes into kNames in the expected running order: seed 42 starts with check 1
  // and ends with check 0. These pin the shuffle itself, so a change to how it draws its order
  // breaks seeds that people have noted down.
  const std::vector<std::pair<std::string, std::vector<int>>> orders = {
      {"0", {0, 3, 1, 2}}, {"1", {1, 0, 2, 3}}, {"42", {1, 2, 3, 0}}};
  for (const auto& [seed_text, order] : orders) {
    const auto run = seeded(seed_text);
    std::vector<std::string> expected;
    for (int index : order) expected.push_back(kNames[index]);
    EXPECT_EQ(result_order(run.run.out), expected) << seed_text;
    // The fixed text takes 34 characters, line ends included, and the seed adds its own length: 36
    // for "42".
    EXPECT_EQ(run.run.out.substr(0, 34 + seed_text.size()),
              "\nrunning 4 tests (shuffle seed: " + seed_text + ")\n");
  }

  // Here the program picks the seed, so no order can be expected in advance. The test reads the
  // seed from the header and checks that passing it back gives the same order.
  const auto shuffled = run_check_program(
      {"-X", "experimental", "--shuffle", "--test-threads", "1"}, {unlocked(), stand_in()});
  std::smatch seed;
  // Stops the test if no seed was printed, since seed[1] is used below. The match refers into
  // shuffled.run.out, which must stay alive and unchanged until then.
  ASSERT_TRUE(std::regex_search(shuffled.run.out, seed, std::regex(R"(shuffle seed: (\d+)\))")));
  EXPECT_EQ(result_order(seeded(seed[1]).run.out), result_order(shuffled.run.out));
}

TEST(CommandLine, ALogFileGetsALineForEveryResult) {
  const TempDir dir;
  const auto log = dir.path() / "log";
  // Two filters select the checks that match either one: "clear" finds the coexists check and
  // "emits" the startup check. One worker keeps the order of the log lines fixed.
  const auto result = run_check_program(
      {"--logfile", platform::display(log), "--test-threads", "1", "emits", "clear"}, {stand_in()});
  // The warning is 34 characters without a line end; the line break after it is the one that opens
  // the report. With "running 2 tests" and its line end, that makes 51.
  EXPECT_EQ(result.run.out.substr(0, 51), "warning: `--logfile` is deprecated\nrunning 2 tests\n");
  EXPECT_EQ(
      read_file(log),
      "ok coexists_with_halcyra_reorientation_on_clear\nok emits_auto_pick_on_clean_startup\n");
}

struct LogfileWarningCase {
  std::string label;
  // The arguments that choose the format, added after the common ones; empty for the default
  // format.
  std::vector<std::string> format;
  std::string out_start;  // the report's first bytes
  std::string err;
  friend void PrintTo(const LogfileWarningCase& c, std::ostream* os) { *os << c.label; }
};

class LogfileWarning : public ::testing::TestWithParam<LogfileWarningCase> {};

// The deprecation warning stands before a report for people, without a line end; beside a
// machine-readable report, on standard error, so that a reader takes the report as it is.
TEST_P(LogfileWarning, LeavesMachineReadableReportsReadable) {
  const LogfileWarningCase& c = GetParam();
  const TempDir dir;
  std::vector<std::string> args = {"-X", "experimental", "--logfile",
                                   platform::display(dir.path() / "log"), "--test-threads", "1"};
  args.insert(args.end(), c.format.begin(), c.format.end());
  const auto result = run_check_program(args, {unlocked(), stand_in()});
  EXPECT_EQ(result.run.out.substr(0, c.out_start.size()), c.out_start);
  EXPECT_EQ(result.run.err, c.err);
  EXPECT_EQ(result.run.status.code, 0u) << result.run.out;
  // Holds the reason when an outside reader could not do its part. The skip comes last, so the
  // expectations above have already been checked, and a failure among them still counts as a
  // failure.
  std::string skipped;
  // The labels also choose which reader runs, so renaming Json or Junit here means changing these
  // comparisons as well.
  if (c.label == "Json") skipped = expect_json_lines(result.run.out);
  if (c.label == "Junit") {
    JunitSuite read{.tests = 4, .cases = {}};
    for (const std::string& name : kNames) {
      // The last field stands for the measured time; with no value it is not compared.
      read.cases.push_back({"integration", name, "passed", "", "", "", std::nullopt});
    }
    skipped = expect_junit(result.run.out, read);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// For the two human formats the expected standard error is empty. For JSON and JUnit the report
// must start at the very first byte, and the warning on standard error gets its own line end.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogfileWarning,
    ::testing::Values(
        LogfileWarningCase{"Pretty", {}, "warning: `--logfile` is deprecated\nrunning 4 tests\n", ""},
        LogfileWarningCase{"Terse",
                           {"--format", "terse"},
                           "warning: `--logfile` is deprecated\nrunning 4 tests\n",
                           ""},
        LogfileWarningCase{"Json",
                           {"--format", "json"},
                           "{ \"type\": \"suite\", ",
                           "warning: `--logfile` is deprecated\n"},
        LogfileWarningCase{"Junit",
                           {"--format", "junit"},
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                           "warning: `--logfile` is deprecated\n"}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(CommandLine, AnArgumentThatIsNotUnicodeStopsTheRunner) {
  // Starts the program directly, because the argument under test is one that cannot be written as
  // ordinary text.
  platform::ChildSpec child_spec;
  child_spec.program = program("auto_pick_integration");
  child_spec.args = {invalid_unicode()};
  platform::Child child = platform::Child::spawn(child_spec);
  child.stdin_pipe().close();
  const std::string out = read_to_end(child.stdout_pipe());
  const std::string err = read_to_end(child.stderr_pipe());
  // Waits only after both pipes have been read to their end; a child blocked on a full pipe would
  // never exit.
  EXPECT_EQ(child.wait().code, 101u);
  EXPECT_EQ(out, "");
  // After normalise has replaced the thread number with TID, the first 39 characters end at
  // "runner". The rest of the source position is left open, so edits to the runner do not break
  // this test.
  EXPECT_EQ(normalise(err).substr(0, 39), "\nthread 'main' (TID) panicked at runner");
  EXPECT_NE(err.find("argument is not valid Unicode: "), std::string::npos) << err;
}

// One bad environment variable and the report it must cause. The source and snippet fields are
// handed to fail_position to find the place the report names, so rewording that statement in the
// runner means updating the snippet here.
struct MainFailureCase {
  std::string label;
  std::vector<std::string> args;
  std::vector<platform::EnvEdit> edits;
  std::string source;
  std::string snippet;
  std::string message;
  friend void PrintTo(const MainFailureCase& c, std::ostream* os) { *os << c.label; }
};

class MainThreadFailure : public ::testing::TestWithParam<MainFailureCase> {};

TEST_P(MainThreadFailure, IsReportedOnStderrBeforeAnyCheckRuns) {
  const MainFailureCase& c = GetParam();
  // The permit comes first and the case's own edits follow, so every case gets as far as reading
  // its variable.
  std::vector<platform::EnvEdit> edits = {unlocked()};
  edits.insert(edits.end(), c.edits.begin(), c.edits.end());
  const auto result = run_check_program(c.args, edits);
  // Nothing on standard output, not even the "running" line, shows that the refusal comes before
  // the run starts.
  EXPECT_EQ(result.run.out, "");
  EXPECT_EQ(normalise(result.run.err),
            failure_report("main", fail_position(c.source, c.snippet, "refuse"), c.message));
  EXPECT_EQ(result.run.status.code, 101u);
}

// The seed variable is checked even though no shuffle option is given. "500" lacks the second
// number. In "500, 2000" the space stays part of the second value, which is why the message has
// two spaces before 2000. "2000,500" parses, but its warning time of 2000 lies above the critical
// time of 500; equal values would be within the rule.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainThreadFailure,
    ::testing::Values(
        MainFailureCase{"ShuffleSeedVariable",
                        {"-X", "experimental"},
                        {set("CHECK_SHUFFLE_SEED", "abc")},
                        "runner/cli/variables.cpp",
                        "kShuffleSeedVariable) + \" is",
                        "CHECK_SHUFFLE_SEED is `abc`, should be a number."},
        MainFailureCase{"ThresholdWithoutComma",
                        {"-X", "experimental", "--report-time"},
                        {set("CHECK_TIME_INTEGRATION", "500")},
                        "runner/cli/variables.cpp",
                        "refuse(\"Duration variable \"",
                        "Duration variable CHECK_TIME_INTEGRATION expected to have 2 numbers "
                        "separated by comma, but got 500"},
        MainFailureCase{"ThresholdWithASpace",
                        {"-X", "experimental", "--ensure-time"},
                        {set("CHECK_TIME_UNIT", "500, 2000")},
                        "runner/cli/variables.cpp",
                        "Duration value in variable",
                        "Duration value in variable CHECK_TIME_UNIT is expected to be a number, "
                        "but got  2000"},
        MainFailureCase{"WarnAboveCritical",
                        {"-X", "experimental", "--report-time"},
                        {set("CHECK_TIME_DOCEXAMPLE", "2000,500")},
                        "runner/cli/variables.cpp",
                        "warn time should be",
                        "Test execution warn time should be less or equal to the critical time"}),
    [](const auto& param_info) { return param_info.param.label; });

}  // namespace
