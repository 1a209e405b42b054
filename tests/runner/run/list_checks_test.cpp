// --list in every format, through list_checks, with the log file beside it.
#include "runner/run/list_checks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/system.h"
#include "platform/tree_removal.h"
#include "support/broken_output.h"
#include "support/check_tables.h"

namespace runner {
namespace {

using testing_support::mixed_table;
using testing_support::table;

// Runs list_checks over small in-memory tables and compares the complete text it writes, so a
// single changed byte in a listing fails a test. The listing helper collects the output of a call
// in a fresh StringOutput; format, filters, skips and ignored mode travel in through the options.
// The log tests need a real path, which a LogPath provides for the length of a test, and read_file
// fetches what list_checks left there. The last two tests take the failure paths, a log that
// cannot be opened and an output that refuses writes, and expect an IoError.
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

// One options object is carried through the steps, so a setting stays in force until a later step
// replaces it.
TEST(ListChecks, PlainAndTerse) {
  RunnerOptions options;
  options.list = true;
  EXPECT_EQ(listing(options, table()), kPlainListing);
  // A listing has no JUnit form: the format falls back to the plain text.
  options.format = "junit";
  EXPECT_EQ(listing(options, table()), kPlainListing);

  // Terse keeps the entries but drops both the empty line and the totals.
  options.format = "terse";
  EXPECT_EQ(listing(options, table()),
            "coexists_with_halcyra_reorientation_on_clear: test\n"
            "emits_auto_pick_on_clean_startup: test\n"
            "rejects_ondrel_wrapper_agent_type: test\n"
            "rejects_silently_when_handoff_child: test\n");

  options.format = "pretty";
  // Filters match substrings, and a count of one takes the singular, "1 test".
  options.filters = {"emits"};
  EXPECT_EQ(listing(options, table()),
            "emits_auto_pick_on_clean_startup: test\n\n1 test, 0 benchmarks\n");

  // Clearing the filter leaves the ignored mode as the only reason for an empty result, since no
  // record of table() is ignored. With no entries the separating empty line goes too, and terse
  // then writes nothing at all.
  options.filters.clear();
  options.ignored_mode = IgnoredMode::Only;
  EXPECT_EQ(listing(options, table()), "0 tests, 0 benchmarks\n");
  options.format = "terse";
  EXPECT_EQ(listing(options, table()), "");
}

TEST(ListChecks, PlainCountsBenchmarks) {
  RunnerOptions options;
  // Several filters are alternatives: a record is listed when one of them matches. The two kinds
  // are counted apart, and zero takes the plural, as in "0 tests, 1 benchmark" below.
  options.filters = {"gamma", "delta"};
  EXPECT_EQ(listing(options, mixed_table()),
            "gamma_bench: benchmark\ndelta_plain: test\n\n1 test, 1 benchmark\n");
  options.filters = {"gamma"};
  EXPECT_EQ(listing(options, mixed_table()), "gamma_bench: benchmark\n\n0 tests, 1 benchmark\n");
}

// The expected text is a raw string, so the doubled backslash in each path is the JSON escape of a
// single one. The end column is the start column plus the length of the name: 4 + 32 = 36 for
// emits_auto_pick_on_clean_startup.
TEST(ListChecks, JsonLines) {
  RunnerOptions options;
  options.format = "json";
  EXPECT_EQ(listing(options, table()),
            R"({ "type": "suite", "event": "discovery" }
{ "type": "test", "event": "discovered", "name": "coexists_with_halcyra_reorientation_on_clear", "ignore": false, "ignore_message": "", "source_path": "checks\\auto_pick_integration.cpp", "start_line": 277, "start_col": 4, "end_line": 277, "end_col": 48 }
{ "type": "test", "event": "discovered", "name": "emits_auto_pick_on_clean_startup", "ignore": false, "ignore_message": "", "source_path": "checks\\auto_pick_integration.cpp", "start_line": 140, "start_col": 4, "end_line": 140, "end_col": 36 }
{ "type": "test", "event": "discovered", "name": "rejects_ondrel_wrapper_agent_type", "ignore": false, "ignore_message": "", "source_path": "checks\\auto_pick_integration.cpp", "start_line": 194, "start_col": 4, "end_line": 194, "end_col": 37 }
{ "type": "test", "event": "discovered", "name": "rejects_silently_when_handoff_child", "ignore": false, "ignore_message": "", "source_path": "checks\\auto_pick_integration.cpp", "start_line": 237, "start_col": 4, "end_line": 237, "end_col": 39 }
{ "type": "suite", "event": "completed", "tests": 4, "benchmarks": 0, "total": 4, "ignored": 0 }
)");

  // The opening and closing suite lines are written even when nothing lies between them.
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
  options.format = "json";
  // Skipping two of the five records leaves two tests and one benchmark, total 3. Ignored checks
  // are still counted as tests, so "ignored": 2 overlaps "tests": 2.
  options.skip = {"beta", "delta"};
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
  // The process id keeps simultaneous runs apart and the stem keeps the tests of one run apart.
  // Ids are reused, so a directory left under the same name is removed first.
  explicit LogPath(std::string_view stem)
      : dir_(platform::temp_dir() /
             ("apic-select-" + std::string(stem) + "-" + std::to_string(platform::process_id()))) {
    (void)platform::remove_tree(dir_);
    platform::create_dirs(dir_);
  }
  ~LogPath() { (void)platform::remove_tree(dir_); }
  // Only names the file; creating it is left to the test or to list_checks.
  std::filesystem::path file() const { return dir_ / "run.log"; }

 private:
  std::filesystem::path dir_;
};

// Binary mode keeps line ends as they were written, so Windows does not hide a difference. A file
// that cannot be opened also reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ListChecks, LogFileGetsOneLinePerEntry) {
  LogPath log("list");
  // Old content that must vanish, which shows that the log is truncated and not appended to.
  platform::write_file(log.file(), "left over from an earlier run\n");
  RunnerOptions options;
  options.logfile = log.file();
  // The letter occurs in every name of the table except epsilon_ignored, so four of five records
  // remain.
  options.filters = {"a"};
  EXPECT_EQ(listing(options, mixed_table()),
            "alpha_ignored: test\nbeta_expected: test\ngamma_bench: benchmark\n"
            "delta_plain: test\n\n3 tests, 1 benchmark\n");
  // The log puts the kind before the name and carries no totals.
  EXPECT_EQ(read_file(log.file()),
            "test alpha_ignored\ntest beta_expected\nbenchmark gamma_bench\ntest delta_plain\n");

  // The log is emptied even when there is nothing to list: the four lines of the first call must
  // be gone.
  options.filters = {"nothing"};
  EXPECT_EQ(listing(options, mixed_table()), "0 tests, 0 benchmarks\n");
  EXPECT_EQ(read_file(log.file()), "");
}

TEST(ListChecks, UnwritableLogFileIsAnIoErrorBeforeAnyOutput) {
  LogPath log("missing");
  RunnerOptions options;
  // LogPath has created the parent but not this subdirectory, so opening the log fails. The empty
  // output afterwards shows that the log is opened before the first byte of the listing is
  // written.
  options.logfile = log.file().parent_path() / "no such directory" / "run.log";
  StringOutput out;
  EXPECT_THROW(list_checks(options, table(), out), platform::IoError);
  EXPECT_EQ(out.text(), "");
}

using testing_support::BrokenOutput;

TEST(ListChecks, FailedWriteIsAnIoError) {
  // Can serve all three formats because it keeps no state: each write throws, and list_checks must
  // let that error through.
  BrokenOutput out;
  for (const std::string_view format : {"pretty", "terse", "json"}) {
    RunnerOptions options;
    options.format = format;
    EXPECT_THROW(list_checks(options, table(), out), platform::IoError);
  }
}

}  // namespace
}  // namespace runner
