/*
 * Exercises LogFile by writing lines through it and comparing the exact bytes that end up on disk.
 * The fixture gives a test an empty directory whose name carries the process id, so test processes
 * running side by side do not share a log. Finished checks go through result_line and listed ones
 * through listing_line, and the file is read back while the LogFile is still open. The last test
 * covers a path whose parent directory does not exist, where construction itself has to throw.
 */
#include "runner/report/logfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/error.h"
#include "platform/system.h"
#include "platform/tree_removal.h"

namespace runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An earlier process with the same id may have left this directory behind, so it is removed
    // before being created again.
    dir_ = platform::temp_dir() / ("apic-logfile-" + std::to_string(platform::process_id()));
    (void)platform::remove_tree(dir_);
    platform::create_dirs(dir_);
  }
  // remove_tree returns a value only on failure, so leftovers fail the test. A LogFile local to
  // the test body is already destroyed when this runs.
  void TearDown() override { EXPECT_FALSE(platform::remove_tree(dir_).has_value()); }

  std::filesystem::path path() const { return dir_ / "run.log"; }

  // Binary mode keeps line endings as they were written, so a stray carriage return would show up
  // in the comparison. A file that cannot be opened also reads as an empty string.
  std::string contents() const {
    std::ifstream in(path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
};

// Leaving exec_time out means no time was measured, and the log line then has no "<...s>" part.
CompletedCheck completed(std::string_view name, CheckOutcome outcome,
                         std::optional<nanoseconds> exec_time = std::nullopt) {
  CompletedCheck result;
  result.record.name = name;
  result.outcome = std::move(outcome);
  result.exec_time = exec_time;
  return result;
}

TEST_F(LogFileTest, ResultLines) {
  platform::write_file(path(), "an older log\n");
  LogFile log(path());
  // Read before any line is written, which shows that opening the log alone discards the older
  // content.
  EXPECT_EQ(contents(), "");

  CompletedCheck ignored_with_reason = completed("ignored_with_reason", CheckOutcome::ignored());
  ignored_with_reason.record.ignore_message = "flaky on CI";
  // The numbers are nanoseconds per iteration, deviation and MB/s. A throughput of 0 drops the " =
  // N MB/s" part, while 80 in the next outcome prints " = 80 MB/s".
  CheckOutcome bench{CheckOutcome::Kind::BenchResult, {}, {1200, 35, 0}};
  CheckOutcome bench_throughput{CheckOutcome::Kind::BenchResult, {}, {1200, 35, 80}};

  log.result_line(completed("passes", CheckOutcome::passed()));
  log.result_line(completed("passes_timed", CheckOutcome::passed(), milliseconds(512)));
  // 1.2345 s comes out as 1.235, so times are rounded to milliseconds, not cut off at 1.234.
  log.result_line(completed("fails", CheckOutcome::failed(), nanoseconds(1'234'500'000)));
  log.result_line(completed("fails_with", CheckOutcome::failed_with("expected a failure")));
  log.result_line(completed("ignored_plain", CheckOutcome::ignored()));
  log.result_line(ignored_with_reason);
  log.result_line(completed("too_slow", CheckOutcome::time_limit_exceeded(), milliseconds(1000)));
  log.result_line(completed("measured", bench));
  log.result_line(completed("measured_bytes", bench_throughput));
  // The log is still open here, so its lines must already have left any buffer for this second
  // reader to see them.
  EXPECT_EQ(contents(),
            "ok passes\n"
            "ok passes_timed <0.512s>\n"
            "failed fails <1.235s>\n"
            "failed: expected a failure fails_with\n"
            "ignored ignored_plain\n"
            "ignored: flaky on CI ignored_with_reason\n"
            "failed (time limit exceeded) too_slow <1.000s>\n"
            "1200 ns/iter (+/- 35) measured\n"
            "1200 ns/iter (+/- 35) = 80 MB/s measured_bytes\n");
}

TEST_F(LogFileTest, ListingLines) {
  LogFile log(path());
  CheckRecord test;
  test.name = "a_test";
  CheckRecord bench;
  bench.name = "a_bench";
  // A record with bench_body set is listed as a benchmark, and one without it as a test.
  bench.bench_body = [](Bencher&) {};
  log.listing_line(test);
  log.listing_line(bench);
  EXPECT_EQ(contents(), "test a_test\nbenchmark a_bench\n");
}

TEST_F(LogFileTest, UncreatableFileIsAnIoError) {
  try {
    LogFile log(dir_ / "missing" / "run.log");
    // Reached only when the constructor does not throw, since a plain try block would otherwise
    // pass silently.
    ADD_FAILURE() << "created a file in a missing directory";
  } catch (const platform::IoError& error) {
    EXPECT_EQ(error.kind(), platform::ErrorKind::NotFound) << error.what();
  }
}

}  // namespace
}  // namespace runner
