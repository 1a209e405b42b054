// The run loop: event order with one and several workers, long-running warnings, fail-fast,
// ignored checks, benchmarks and the worker count.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/env.h"
#include "platform/os_string.h"
#include "runner/failure/capture.h"
#include "runner/failure/fail.h"
#include "runner/report/console.h"
#include "runner/run/bench.h"
#include "runner/run/entry.h"
#include "runner/run/run_loop.h"
#include "support/scoped_env.h"

namespace {

using runner::CheckOutcome;
using runner::CheckRecord;

// Writes every event as one line, and lets a test wait for one.
class RecordingReport : public runner::Report {
 public:
  // The seed's value is left out and only its presence noted. No expected list here contains "
  // seed", so the tests also check that none is passed by default.
  void run_start(std::size_t count, std::optional<std::uint64_t> seed) override {
    add("run_start " + std::to_string(count) + (seed ? " seed" : ""));
  }
  void check_start(const CheckRecord& check) override { add("start " + std::string(check.name)); }
  // The time limit is dropped, so the event text is the same whatever threshold a test sets.
  void check_long_running(const CheckRecord& check, std::chrono::nanoseconds) override {
    add("long_running " + std::string(check.name));
  }
  void check_result(const runner::CompletedCheck& completed) override {
    // Indexed by the numeric value of the outcome's kind, so the order must follow that enum, and
    // a new kind needs a new word here.
    static const char* const kWords[] = {"passed",  "failed", "failed_with",
                                         "ignored", "bench",  "time_limit"};
    add("result " + std::string(completed.record.name) + " " +
        kWords[static_cast<int>(completed.outcome.kind)]);
    // Stored after the event is announced and outside the lock, so read it only once
    // run_and_report has returned, not after a mere wait_for.
    captured[std::string(completed.record.name)] = completed.captured;
  }
  // The four numbers are passed, failed, ignored and measured: "finish 2/1/0/0 of 3" is two passes
  // and one failure among three selected checks.
  void run_finish(const runner::RunState& state) override {
    add("finish " + std::to_string(state.passed) + "/" + std::to_string(state.failed) + "/" +
        std::to_string(state.ignored) + "/" + std::to_string(state.measured) + " of " +
        std::to_string(state.total));
    filtered_out = state.filtered_out;
  }
  void list_start() override { add("list_start"); }
  void list_entry(const CheckRecord& check) override { add("list " + std::string(check.name)); }
  void list_finish(const runner::ListCounts& counts) override {
    add("list_finish " + std::to_string(counts.tests));
  }

  // Returns a copy made under the lock, since check bodies may be searching the list from other
  // threads.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Searches all events so far, so one that came before the call is found at once and no wake-up
  // can be missed. The text must match exactly, and there is no timeout: an event that never comes
  // hangs the test.
  void wait_for(const std::string& event) {
    std::unique_lock lock(mutex_);
    changed_.wait(
        lock, [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
  }

  std::map<std::string, std::string> captured;
  std::size_t filtered_out = 0;  // as the run's end counted them

 private:
  void add(std::string event) {
    {
      // The lock ends before the notification, so a woken thread does not run straight into a held
      // mutex. All waiters are woken because each may be waiting for a different event.
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Check bodies take no arguments, so they reach the report of the current run through this
// pointer. It is set only while run() is executing; tests that build their own report must not use
// bodies that wait for events.
RecordingReport* g_report = nullptr;

// A gate that a check body waits at until the test (or another check) opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // The flag is tested before sleeping, so a gate opened earlier lets the caller straight through.
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  // Takes no lock, so call it before starting the threads that use the gate.
  void reset() { open_ = false; }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};
Gate g_gate;

void passes() {}
// Writes to both streams before failing, so a test can see that they end up in one capture in the
// order written.
void prints_and_fails() {
  runner::print(runner::Stream::Stdout, "out;");
  runner::print(runner::Stream::Stderr, "err;");
  runner::fail("it broke");
}
void waits_for_gate() { g_gate.wait(); }
// Can finish only after the other check's result is reported, so it needs a second worker; with
// one, the run would wait forever.
void waits_for_second() { g_report->wait_for("result second passed"); }
// Finishes only after its own warning. One worker gives no warnings, so this body also needs at
// least two.
void waits_for_its_warning() { g_report->wait_for("long_running lingers"); }
void waits_for_finish() { g_report->wait_for("finish 0/1/0/0 of 3"); }
void bench_body(runner::Bencher& bencher) {
  bencher.iter([] {});
}

// Sets check_body only. Benchmarks fill in bench_body by hand instead, which is how a record
// becomes one.
CheckRecord record(std::string_view name, runner::CheckBody body) {
  CheckRecord r;
  r.name = name;
  r.check_body = body;
  return r;
}

struct RunResult {
  std::vector<std::string> events;
  bool success;
  std::size_t filtered_out;
};

// The adjust function may be empty and is tested before the call, because calling an empty
// std::function throws. The results are copied out since the report ends with this function.
RunResult run(std::vector<CheckRecord> records, std::size_t workers,
              const std::function<void(runner::RunnerOptions&)>& adjust = {}) {
  runner::RunnerOptions options;
  if (adjust) adjust(options);
  RecordingReport report;
  // Must be set before the run starts, because a body may use it as soon as its worker begins.
  g_report = &report;
  const bool success = runner::run_and_report(options, std::move(records), report, workers);
  g_report = nullptr;
  return {report.events(), success, report.filtered_out};
}

using Events = std::vector<std::string>;

// Without fail_fast the failure of b does not keep c from running; it only makes the overall
// result false.
TEST(RunLoop, OneWorkerRunsAndReportsInTableOrder) {
  const RunResult r =
      run({record("a", passes), record("b", prints_and_fails), record("c", passes)}, 1);
  EXPECT_EQ(r.events,
            (Events{"run_start 3", "start a", "result a passed", "start b", "result b failed",
                    "start c", "result c passed", "finish 2/1/0/0 of 3"}));
  EXPECT_FALSE(r.success);
}

TEST(RunLoop, CapturesPrintsAndTheFailureReportOfEachCheck) {
  runner::RunnerOptions options;
  // Builds its own report because RunResult does not carry the captured text.
  RecordingReport report;
  runner::run_and_report(options, {record("b", prints_and_fails), record("a", passes)}, report, 2);
  const std::string& captured = report.captured["b"];
  // The 18 characters are 8 of printed text, a line break and the 9 of "thread 'b". Neither print
  // wrote that line break, so the failure report starts on a line of its own.
  EXPECT_EQ(captured.substr(0, 18), "out;err;\nthread 'b");
  // Looks for the file name without a line number, so moving prints_and_fails does not break the
  // test.
  EXPECT_NE(captured.find("run_loop_test.cpp:"), std::string::npos);
  EXPECT_NE(captured.find(":\nit broke\n"), std::string::npos);
  EXPECT_EQ(report.captured["a"], "");
}

TEST(RunLoop, SeveralWorkersReportInCompletionOrder) {
  // The order of results is forced without sleeping: first is started first but cannot end until
  // the result of second is out.
  const RunResult r = run({record("first", waits_for_second), record("second", passes)}, 2);
  EXPECT_EQ(r.events, (Events{"run_start 2", "start first", "start second", "result second passed",
                              "result first passed", "finish 2/0/0/0 of 2"}));
}

TEST(RunLoop, WarnsOnceAboutALongRunningCheckBeforeItsResult) {
  // The check holds on until the warning arrives, so the test does not depend on how quickly the 1
  // ms limit is noticed.
  const RunResult r = run({record("lingers", waits_for_its_warning)}, 2,
                          [](auto& o) { o.long_running_after = std::chrono::milliseconds(1); });
  EXPECT_EQ(r.events, (Events{"run_start 1", "start lingers", "long_running lingers",
                              "result lingers passed", "finish 1/0/0/0 of 1"}));
}

TEST(RunLoop, OneWorkerNeverWarns) {
  // An opened gate stays open, so repeating this test in one process would not wait at all without
  // the reset.
  g_gate.reset();
  // Opens the gate after 50 ms, far beyond the 1 ms limit, so a warning would have had ample time
  // to appear.
  std::thread opener([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_gate.open();
  });
  const RunResult r = run({record("slow", waits_for_gate)}, 1,
                          [](auto& o) { o.long_running_after = std::chrono::milliseconds(1); });
  // Destroying a std::thread that is still joinable ends the program.
  opener.join();
  EXPECT_EQ(r.events,
            (Events{"run_start 1", "start slow", "result slow passed", "finish 1/0/0/0 of 1"}));
}

TEST(RunLoop, FailFastStartsNothingAfterTheFirstFailure) {
  const RunResult serial = run({record("a", prints_and_fails), record("b", passes)}, 1,
                               [](auto& o) { o.fail_fast = true; });
  // The total stays 2 although b was never started: it counts what was selected, not what ran.
  EXPECT_EQ(serial.events,
            (Events{"run_start 2", "start a", "result a failed", "finish 0/1/0/0 of 2"}));

  // With several workers the check still running is abandoned: never reported.
  const RunResult parallel =
      run({record("a", prints_and_fails), record("b", waits_for_finish), record("c", passes)}, 2,
          [](auto& o) { o.fail_fast = true; });
  // The body of b waits for the finish event, so its result cannot come before the run ends. The
  // failure of a frees a worker, yet c gets no start event.
  EXPECT_EQ(parallel.events, (Events{"run_start 3", "start a", "start b", "result a failed",
                                     "finish 0/1/0/0 of 3"}));
}

TEST(RunLoop, IgnoredChecksAndBenchmarks) {
  // Uses a body that would fail, so the "ignored" result and the overall success show that it was
  // not run.
  CheckRecord ignored = record("ignored", prints_and_fails);
  ignored.ignore = true;
  CheckRecord bench;
  bench.name = "bench";
  bench.bench_body = bench_body;

  RunResult r = run({ignored, bench, record("plain", passes)}, 1);
  // Without run_benchmarks a benchmark is run like a check and counts as passed: bench and plain
  // give the 2, the ignored check the 1.
  EXPECT_EQ(r.events, (Events{"run_start 3", "start ignored", "result ignored ignored",
                              "start bench", "result bench passed", "start plain",
                              "result plain passed", "finish 2/0/1/0 of 3"}));
  EXPECT_TRUE(r.success);

  // --bench alone: checks are reported ignored, benchmarks measured after them.
  r = run({ignored, bench, record("plain", passes)}, 2, [](auto& o) {
    o.run_benchmarks = true;
    o.run_checks = false;
  });
  // The benchmark stands second in the table but starts last. The record plain is reported ignored
  // although its own flag is unset, because checks are switched off; hence 2 ignored and 1
  // measured.
  EXPECT_EQ(r.events, (Events{"run_start 3", "start ignored", "start plain",
                              "result ignored ignored", "result plain ignored", "start bench",
                              "result bench bench", "finish 0/0/2/1 of 3"}));
}

// A selected benchmark that ran is measured, not filtered out, all the way to the summary line.
TEST(RunLoop, BenchmarksCountAsMeasuredInTheSummary) {
  CheckRecord bench;
  bench.name = "bench";
  bench.bench_body = bench_body;
  CheckRecord other_bench = bench;
  other_bench.name = "other_bench";
  runner::RunnerOptions options;
  options.run_benchmarks = true;
  options.run_checks = false;
  options.filters = {"bench", "plain"};
  // As a substring "bench" would also select other_bench; exact matching is what leaves that one
  // filtered out.
  options.exact = true;
  runner::StringOutput out;
  const auto report = runner::make_console_report(runner::ConsoleSettings{}, out);
  EXPECT_TRUE(
      runner::run_and_report(options, {bench, other_bench, record("plain", passes)}, *report, 1));
  // Takes the last summary in the output and cuts it before "; finished", since the elapsed time
  // differs from run to run. The three ones are plain ignored, bench measured and other_bench
  // filtered out.
  const std::string summary = out.text().substr(out.text().rfind("test result:"));
  EXPECT_EQ(summary.substr(0, summary.find("; finished")),
            "test result: ok. 0 passed; 0 failed; 1 ignored; 1 measured; 1 filtered out");
}

TEST(RunLoop, NothingSelected) {
  // An empty selection still gets its start and finish events and counts as success; the
  // unselected check shows up only in filtered_out.
  const RunResult r = run({record("a", passes)}, 2, [](auto& o) { o.filters = {"zzz"}; });
  EXPECT_EQ(r.events, (Events{"run_start 0", "finish 0/0/0/0 of 0"}));
  EXPECT_EQ(r.filtered_out, 1u);
  EXPECT_TRUE(r.success);
}

class ThreadsVariable : public ::testing::Test {
 protected:
  testing_support::ScopedEnv env_;
  // Clears the variable before each test, so a value set by whoever started the tests cannot
  // change the result.
  void SetUp() override { env_.unset("CHECK_THREADS"); }
};

TEST_F(ThreadsVariable, SetsTheWorkerCountUnlessTheOptionDoes) {
  runner::RunnerOptions options;
  // A leading plus sign is accepted.
  platform::env_set("CHECK_THREADS", platform::to_os("+3"));
  EXPECT_EQ(runner::worker_count(options), 3u);
  // This value would be rejected if it were read, so getting 5 shows that the option wins before
  // the variable is parsed.
  platform::env_set("CHECK_THREADS", platform::to_os("abc"));
  options.test_threads = 5;
  EXPECT_EQ(runner::worker_count(options), 5u);
}

TEST_F(ThreadsVariable, RejectsWhatIsNotAPositiveInteger) {
  const runner::RunnerOptions options;
  // Zero, empty, no number, negative, a sign alone, and 23 digits, which is more than 64 bits can
  // hold.
  for (const char* value : {"0", "", "abc", "-1", "+", "99999999999999999999999"}) {
    platform::env_set("CHECK_THREADS", platform::to_os(value));
    try {
      runner::worker_count(options);
      // Reached only when no error was thrown. It records the failure without leaving the test, so
      // the remaining values are still tried.
      ADD_FAILURE() << value;
    } catch (const runner::CheckFailure& failure) {
      EXPECT_EQ(failure.message(),
                "CHECK_THREADS is `" + std::string(value) + "`, should be a positive integer.");
    }
  }
}

}  // namespace
