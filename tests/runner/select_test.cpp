/*
 * Builds small tables of check records in memory and holds selection, shuffling, seed choice and
 * listing to exact results. Selection turns a table and options into a new list, while shuffling
 * works from a seed and the record names. The listing tests hand list_checks the whole table, so
 * the filters and the ignore mode in the options take effect inside that call. Expected texts are
 * compared byte for byte, including blank lines and plural forms. The last tests use a log file in
 * a temporary directory and an output that fails.
 */
#include "runner/cli/select.h"
#include "runner/report/listing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/system.h"
#include "platform/tree_removal.h"
#include "runner/failure/capture.h"
#include "runner/report/report.h"
#include "support/broken_output.h"

namespace runner {
namespace {

// Empty bodies that no test here runs; their addresses fill the body pointers of a record. A
// record with bench_body set is expected to be listed as a benchmark, one with check_body as a
// test.
void body() {}
void bench(Bencher&) {}

// One real backslash once the C++ escape is read, so the JSON listing has to double it.
constexpr std::string_view kSource = "checks\\auto_pick_integration.cpp";

// The end lies on the start line, past the name: a 44-character name at column 4 ends at column
// 48. The column is fixed here, so a test that renames a record afterwards keeps the old end_col.
CheckRecord check(std::string_view name, unsigned line, unsigned col) {
  CheckRecord record;
  record.name = name;
  record.source_path = kSource;
  record.start_line = line;
  record.start_col = col;
  record.end_line = line;
  record.end_col = col + static_cast<unsigned>(name.size());
  record.kind = CheckKind::IntegrationCheck;
  record.check_body = &body;
  return record;
}

// Four records named like the program's checks, in table order, with positions of their own
// (selection and listing pass positions on; they never read the program's).
std::vector<CheckRecord> table() {
  // The names are in alphabetical order but the lines are not (277, 140, 194, 237), so a result
  // sorted by position would differ from table order.
  return {check("coexists_with_halcyra_reorientation_on_clear", 277, 4),
          check("emits_auto_pick_on_clean_startup", 140, 4),
          check("rejects_ondrel_wrapper_agent_type", 194, 4),
          check("rejects_silently_when_handoff_child", 237, 4)};
}

// A table with an ignored check, an expected failure and a benchmark.
std::vector<CheckRecord> mixed_table() {
  // Tests reach into this table by index: 0 and 4 are the ignored records, 1 is the expected
  // failure. One ignored record has a message with quotes in it, the other has none. Since gamma
  // stands before delta, a sort by name would show up as well.
  CheckRecord ignored = check("alpha_ignored", 1, 4);
  ignored.ignore = true;
  ignored.ignore_message = "needs \"network\"";
  CheckRecord expected = check("beta_expected", 2, 4);
  expected.expected_failure = {ExpectedFailure::Mode::ExpectedWithText, "boom"};
  CheckRecord measured = check("gamma_bench", 3, 4);
  // check() has already set a check body; it is cleared so that the record carries the benchmark
  // body alone.
  measured.check_body = nullptr;
  measured.bench_body = &bench;
  CheckRecord plain = check("delta_plain", 4, 4);
  CheckRecord silent = check("epsilon_ignored", 5, 4);
  silent.ignore = true;
  return {ignored, expected, measured, plain, silent};
}

// Reduces a selection to its names in order, so that one comparison covers both which records were
// kept and their sequence.
std::vector<std::string> names(const std::vector<CheckRecord>& records) {
  std::vector<std::string> out;
  for (const CheckRecord& record : records) out.emplace_back(record.name);
  return out;
}

struct SelectionCase {
  std::vector<std::string> filters;
  std::vector<std::string> skip;
  bool exact;
  std::vector<std::string> expected;
};

TEST(SelectChecks, FiltersThenSkipsKeepingTableOrder) {
  const std::string clear = "coexists_with_halcyra_reorientation_on_clear";
  const std::string emits = "emits_auto_pick_on_clean_startup";
  const std::string ondrel = "rejects_ondrel_wrapper_agent_type";
  const std::string handoff = "rejects_silently_when_handoff_child";
  // A record stays if any filter matches, or if there are no filters, and then goes if any skip
  // matches. Matching is by case-sensitive substring, or by whole name when exact is set. So the
  // empty string matches every name as a substring and none exactly: as a filter it keeps all
  // four, as a skip it removes all four. With filter emits and skip auto_pick the skip wins.
  const SelectionCase cases[] = {
      {{}, {}, false, {clear, emits, ondrel, handoff}},
      {{"rejects"}, {}, false, {ondrel, handoff}},
      {{"clear", "emits"}, {}, false, {clear, emits}},
      {{"rejects"}, {}, true, {}},
      {{emits}, {}, true, {emits}},
      {{""}, {}, false, {clear, emits, ondrel, handoff}},
      {{""}, {}, true, {}},
      {{"Rejects"}, {}, false, {}},
      {{}, {"rejects_"}, false, {clear, emits}},
      {{}, {"rejects"}, true, {clear, emits, ondrel, handoff}},
      {{}, {ondrel, "emits"}, true, {clear, emits, handoff}},
      {{"rejects"}, {"handoff"}, false, {ondrel}},
      {{emits}, {"auto_pick"}, false, {}},
      {{}, {""}, false, {}},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE("filters " + ::testing::PrintToString(c.filters) + " skip " +
                 ::testing::PrintToString(c.skip) + (c.exact ? " exact" : ""));
    RunnerOptions options;
    options.filters = c.filters;
    options.skip = c.skip;
    options.exact = c.exact;
    EXPECT_EQ(names(select_checks(table(), options)), c.expected);
  }
}

// Expected failures stay in by default, giving five records; with the option set just
// beta_expected goes and the others keep their order. A table without expected failures is
// unchanged.
TEST(SelectChecks, ExcludesExpectedFailures) {
  RunnerOptions options;
  EXPECT_EQ(select_checks(mixed_table(), options).size(), 5u);
  options.exclude_expected_failures = true;
  EXPECT_EQ(
      names(select_checks(mixed_table(), options)),
      (std::vector<std::string>{"alpha_ignored", "gamma_bench", "delta_plain", "epsilon_ignored"}));
  EXPECT_EQ(select_checks(table(), options).size(), 4u);
}

// The default mode keeps ignored records with their flag set. Include keeps them and clears the
// flag. Only drops the records that are not ignored and clears the flag on the rest.
TEST(SelectChecks, IgnoredModes) {
  RunnerOptions options;
  std::vector<CheckRecord> excluded = select_checks(mixed_table(), options);
  ASSERT_EQ(excluded.size(), 5u);
  EXPECT_TRUE(excluded[0].ignore);
  EXPECT_FALSE(excluded[1].ignore);
  EXPECT_TRUE(excluded[4].ignore);

  options.ignored_mode = IgnoredMode::Include;
  for (const CheckRecord& record : select_checks(mixed_table(), options)) {
    EXPECT_FALSE(record.ignore) << record.name;
  }

  options.ignored_mode = IgnoredMode::Only;
  const std::vector<CheckRecord> only = select_checks(mixed_table(), options);
  EXPECT_EQ(names(only), (std::vector<std::string>{"alpha_ignored", "epsilon_ignored"}));
  for (const CheckRecord& record : only) EXPECT_FALSE(record.ignore) << record.name;
  // No record of this table is ignored, so nothing is left to select.
  EXPECT_TRUE(select_checks(table(), options).empty());

  // Ignore handling comes after the filters.
  options.filters = {"epsilon"};
  EXPECT_EQ(names(select_checks(mixed_table(), options)),
            (std::vector<std::string>{"epsilon_ignored"}));
}

TEST(ShuffleChecks, SeedsGiveFixedOrders) {
  // Table positions 1 to 4, as the order they start in.
  const std::pair<std::uint64_t, std::vector<std::size_t>> cases[] = {
      {0, {1, 4, 2, 3}},
      {1, {2, 1, 3, 4}},
      {42, {2, 3, 4, 1}},
  };
  const std::vector<CheckRecord> all = table();
  for (const auto& [seed, positions] : cases) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<std::string> expected;
    // Positions count from 1: seed 0 with {1, 4, 2, 3} means all[0], all[3], all[1], all[2].
    for (std::size_t position : positions) expected.emplace_back(all[position - 1].name);
    std::vector<CheckRecord> shuffled = all;
    // Shuffles in place, hence the copy: the untouched table is still needed below as the input of
    // shuffle_order.
    shuffle_checks(seed, shuffled);
    EXPECT_EQ(names(shuffled), expected);

    // The indexes returned count from 0, so each is raised by one before the comparison. Both
    // functions must agree on the same order for a seed.
    std::vector<std::size_t> order = shuffle_order(seed, all);
    for (std::size_t& position : order) ++position;
    EXPECT_EQ(order, positions);
  }
}

TEST(ShuffleChecks, OrderDependsOnNamesOnly) {
  std::vector<CheckRecord> renamed = table();
  std::vector<CheckRecord> moved = table();
  for (CheckRecord& record : moved) record.start_line += 1000;
  // At this point renamed is still an unchanged table; the two differ in start_line alone and must
  // give the same order.
  EXPECT_EQ(shuffle_order(7, renamed), shuffle_order(7, moved));
  renamed[3].name = "rejects_silently_when_handoff_child_";
  // A different set of names gives a different digest; over a few seeds some order changes.
  bool any_differs = false;
  // Four records have only 24 orders, so two different digests can agree for a single seed by
  // chance. Eight fixed seeds make that unlikely while the outcome stays repeatable.
  for (std::uint64_t seed = 0; seed < 8; ++seed) {
    any_differs = any_differs || shuffle_order(seed, renamed) != shuffle_order(seed, table());
  }
  EXPECT_TRUE(any_differs);
  EXPECT_TRUE(shuffle_order(3, {}).empty());
  EXPECT_EQ(shuffle_order(3, {table()[0]}), std::vector<std::size_t>{0});
}

// A given seed is used with or without the shuffle flag. The flag alone takes a seed from the
// clock, whose value cannot be predicted, so the last line checks just that there is one. With
// neither, the result is empty.
TEST(ChooseShuffleSeed, SeedOptionThenClock) {
  RunnerOptions options;
  EXPECT_FALSE(choose_shuffle_seed(options));
  options.shuffle_seed = 5;
  EXPECT_EQ(choose_shuffle_seed(options), 5u);
  options.shuffle = true;
  EXPECT_EQ(choose_shuffle_seed(options), 5u);
  options.shuffle_seed.reset();
  EXPECT_TRUE(choose_shuffle_seed(options));
}

TEST(ChooseShuffleSeed, ClockReadingInNanoseconds) {
  using std::chrono::system_clock;
  const system_clock::time_point epoch{};
  EXPECT_EQ(seed_from_clock(epoch), 0u);
  EXPECT_EQ(seed_from_clock(epoch + std::chrono::seconds(3)), 3'000'000'000u);
  // Caught by hand because the message matters too. rfind with position 0 is a test for a prefix,
  // so the text after it is free; a failure without a message becomes an empty string, which does
  // not have the prefix and fails the check.
  try {
    seed_from_clock(epoch - std::chrono::seconds(1));
    ADD_FAILURE() << "a clock before 1970 gave a seed";
  } catch (const CheckFailure& failure) {
    EXPECT_EQ(failure.message().value_or("").rfind("Failed to get system time", 0), 0u);
  }
}

// Takes the unfiltered records, since list_checks makes the selection itself from the options.
std::string listing(const RunnerOptions& options, const std::vector<CheckRecord>& records) {
  StringOutput out;
  list_checks(options, records, out);
  return out.text();
}

constexpr std::string_view kPlainListing =
    "coexists_with_halcyra_reorientation_on_clear: test\n"
    "emits_auto_pick_on_clean_startup: test\n"
    "rejects_ondrel_wrapper_agent_type: test\n"
    "rejects_silently_when_handoff_child: test\n"
    "\n"
    "4 tests, 0 benchmarks\n";

TEST(ListChecks, PlainAndTerse) {
  RunnerOptions options;
  options.list = true;
  EXPECT_EQ(listing(options, table()), kPlainListing);
  // Junit has no listing form of its own and falls back to the plain text.
  options.format = OutputFormat::Junit;
  EXPECT_EQ(listing(options, table()), kPlainListing);

  // Terse leaves out the blank line and the totals, so an empty selection prints nothing at all.
  options.format = OutputFormat::Terse;
  EXPECT_EQ(listing(options, table()),
            "coexists_with_halcyra_reorientation_on_clear: test\n"
            "emits_auto_pick_on_clean_startup: test\n"
            "rejects_ondrel_wrapper_agent_type: test\n"
            "rejects_silently_when_handoff_child: test\n");

  // Each count picks its own plural: 1 test, but 0 benchmarks.
  options.format = OutputFormat::Pretty;
  options.filters = {"emits"};
  EXPECT_EQ(listing(options, table()),
            "emits_auto_pick_on_clean_startup: test\n\n1 test, 0 benchmarks\n");

  // With no entries the plain form also drops the blank line and starts with the totals.
  options.filters.clear();
  options.ignored_mode = IgnoredMode::Only;
  EXPECT_EQ(listing(options, table()), "0 tests, 0 benchmarks\n");
  options.format = OutputFormat::Terse;
  EXPECT_EQ(listing(options, table()), "");
}

TEST(ListChecks, PlainCountsBenchmarks) {
  RunnerOptions options;
  // The filter order has no influence; gamma comes first because it does so in the table.
  options.filters = {"gamma", "delta"};
  EXPECT_EQ(listing(options, mixed_table()),
            "gamma_bench: benchmark\ndelta_plain: test\n\n1 test, 1 benchmark\n");
  options.filters = {"gamma"};
  EXPECT_EQ(listing(options, mixed_table()), "gamma_bench: benchmark\n\n0 tests, 1 benchmark\n");
}

TEST(ListChecks, JsonLines) {
  RunnerOptions options;
  options.format = OutputFormat::Json;
  EXPECT_EQ(listing(options, table()),
            R"({ "type": "suite", "event": "discovery" }
{ "type": "test", "event": "discovered", "name": "coexists_with_halcyra_reorientation_on_clear", "ignore": false, "ignore_message": "", "source_path": "checks\\auto_pick_integration.cpp", "start_line": 277, "start_col": 4, "end_line": 277, "end_col": 48 }
{ "type": "test", "event": "discovered", "name": "emits_auto_pick_on_clean_startup", "ignore": false, "ignore_message": "", "source_path": "checks\\auto_pick_integration.cpp", "start_line": 140, "start_col": 4, "end_line": 140, "end_col": 36 }
{ "type": "test", "event": "discovered", "name": "rejects_ondrel_wrapper_agent_type", "ignore": false, "ignore_message": "", "source_path": "checks\\auto_pick_integration.cpp", "start_line": 194, "start_col": 4, "end_line": 194, "end_col": 37 }
{ "type": "test", "event": "discovered", "name": "rejects_silently_when_handoff_child", "ignore": false, "ignore_message": "", "source_path": "checks\\auto_pick_integration.cpp", "start_line": 237, "start_col": 4, "end_line": 237, "end_col": 39 }
{ "type": "suite", "event": "completed", "tests": 4, "benchmarks": 0, "total": 4, "ignored": 0 }
)");

  // An empty selection still gives the opening and closing suite lines, with all counts at 0.
  options.ignored_mode = IgnoredMode::Only;
  EXPECT_EQ(listing(options, table()),
            "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 0, \"benchmarks\": 0, "
            "\"total\": 0, \"ignored\": 0 }\n");
}

TEST(ListChecks, JsonEscapesAndCountsKinds) {
  std::vector<CheckRecord> records = mixed_table();
  records[0].name = "alpha\t\"quoted\"\x01\x7f\xc3\xa9";
  RunnerOptions options;
  options.format = OutputFormat::Json;
  options.skip = {"beta", "delta"};
  // The raw string is broken around the UTF-8 bytes because hex escapes are not read inside a raw
  // literal. In the totals the ignored records count as tests too: 2 tests and 1 benchmark make 3,
  // of which 2 are ignored.
  EXPECT_EQ(
      listing(options, records),
      R"({ "type": "suite", "event": "discovery" }
{ "type": "test", "event": "discovered", "name": "alpha\t\"quoted\"\u0001\u007f)"
      "\xc3\xa9"
      R"(", "ignore": true, "ignore_message": "needs \"network\"", "source_path": "checks\\auto_pick_integration.cpp", "start_line": 1, "start_col": 4, "end_line": 1, "end_col": 17 }
{ "type": "benchmark", "event": "discovered", "name": "gamma_bench", "ignore": false, "ignore_message": "", "source_path": "checks\\auto_pick_integration.cpp", "start_line": 3, "start_col": 4, "end_line": 3, "end_col": 15 }
{ "type": "test", "event": "discovered", "name": "epsilon_ignored", "ignore": true, "ignore_message": "", "source_path": "checks\\auto_pick_integration.cpp", "start_line": 5, "start_col": 4, "end_line": 5, "end_col": 19 }
{ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 1, "total": 3, "ignored": 2 }
)");
}

// A fresh path in the temporary directory, removed again at the end of the test.
class LogPath {
 public:
  // The process id keeps test programs running at the same time apart. Removing the tree first
  // clears what an earlier process with the same id may have left; usually there is nothing there,
  // so the result is dropped.
  explicit LogPath(std::string_view stem)
      : dir_(platform::temp_dir() /
             ("apic-select-" + std::string(stem) + "-" + std::to_string(platform::process_id()))) {
    (void)platform::remove_tree(dir_);
    platform::create_dirs(dir_);
  }
  ~LogPath() { (void)platform::remove_tree(dir_); }
  // Names the file without creating it; the tests decide whether something is there beforehand.
  std::filesystem::path file() const { return dir_ / "run.log"; }

 private:
  std::filesystem::path dir_;
};

// Binary mode keeps line endings as they were written. For an empty file the insertion sets the
// stream's fail bit, but str() still returns the empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ListChecks, LogFileGetsOneLinePerEntry) {
  LogPath log("list");
  platform::write_file(log.file(), "left over from an earlier run\n");
  RunnerOptions options;
  options.logfile = log.file();
  // The letter a occurs in four of the five names, epsilon_ignored being the one without it. The
  // log puts the kind before the name and has no totals, and the old content must be gone.
  options.filters = {"a"};
  EXPECT_EQ(listing(options, mixed_table()),
            "alpha_ignored: test\nbeta_expected: test\ngamma_bench: benchmark\n"
            "delta_plain: test\n\n3 tests, 1 benchmark\n");
  EXPECT_EQ(read_file(log.file()),
            "test alpha_ignored\ntest beta_expected\nbenchmark gamma_bench\ntest delta_plain\n");

  // A listing with no entries still empties the log, so the four lines of the previous call do not
  // survive.
  options.filters = {"nothing"};
  EXPECT_EQ(listing(options, mixed_table()), "0 tests, 0 benchmarks\n");
  EXPECT_EQ(read_file(log.file()), "");
}

TEST(ListChecks, UnwritableLogFileIsAnIoErrorBeforeAnyOutput) {
  LogPath log("missing");
  RunnerOptions options;
  // The directory above the file does not exist, so opening the log fails. That has to happen
  // before the first write, which is why out is kept here and inspected after the throw.
  options.logfile = log.file().parent_path() / "no such directory" / "run.log";
  StringOutput out;
  EXPECT_THROW(list_checks(options, table(), out), platform::IoError);
  EXPECT_EQ(out.text(), "");
}

using testing_support::BrokenOutput;

TEST(ListChecks, FailedWriteIsAnIoError) {
  BrokenOutput out;
  // The table is not empty, so each of the three formats has something to write; an empty terse
  // listing would never touch the output.
  for (const OutputFormat format :
       {OutputFormat::Pretty, OutputFormat::Terse, OutputFormat::Json}) {
    RunnerOptions options;
    options.format = format;
    EXPECT_THROW(list_checks(options, table(), out), platform::IoError);
  }
}

}  // namespace
}  // namespace runner
