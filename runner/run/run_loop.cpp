#include "runner/run/run_loop.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "platform/error.h"
#include "platform/thread_value.h"
#include "runner/cli/select.h"
#include "runner/failure/backtrace_report.h"
#include "runner/failure/capture.h"
#include "runner/failure/fail.h"
#include "runner/failure/outcome.h"
#include "runner/report/logfile.h"
#include "runner/run/bench.h"
#include "runner/run/check_thread.h"
#include "runner/run/interrupt.h"
#include "runner/run/result_channel.h"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

// A started check: its worker thread, when one was started.
struct Worker {
  CheckThread thread;
};

struct SelectedCheck {
  std::size_t run_id;
  CheckRecord record;
};

// A thread value rather than a thread_local, whose first use on a thread may allocate inside the
// C++ runtime and end the process from there when that fails.
platform::ThreadTextView t_running_check;

// Names the check whose body the calling thread runs, for as long as it lives.
class RunningCheck {
 public:
  explicit RunningCheck(std::string_view name) { t_running_check.set(name); }
  RunningCheck(const RunningCheck&) = delete;
  RunningCheck& operator=(const RunningCheck&) = delete;
  ~RunningCheck() { t_running_check.set({}); }
};

// Runs one body on the calling thread, with capture and timing, and evaluates its outcome.
CompletedCheck run_body(const SelectedCheck& check, const RunnerOptions& options, bool measure) {
  const RunningCheck running(check.record.name);
  const auto captured = std::make_shared<CapturedOutput>();
  if (!options.no_capture) set_print_destination(captured.get());
  std::optional<Clock::time_point> start;
  if (options.time_options) start = Clock::now();

  BodyEnding ending;
  std::optional<BenchSamples> figures;
  try {
    if (check.record.check_body != nullptr) {
      call_check_body(check.record.check_body);
    } else if (check.record.status_body != nullptr) {
      const int status = call_status_body(check.record.status_body);
      if (status != 0) {
        ending = {true, "the test returned a termination value with a non-zero status code (" +
                            std::to_string(status) + ") which indicates a failure"};
      }
    } else {
      Bencher bencher(measure);
      call_bench_body(check.record.bench_body, bencher);
      if (measure) figures = bencher.samples();
    }
  } catch (CheckFailure& failure) {
    ending = {true, failure.take_message()};
  } catch (...) {
    // A library exception that no check turned into a failure: report it like one.
    ending = {true, report_escaped_exception()};
  }

  std::optional<std::chrono::nanoseconds> exec_time;
  if (start)
    exec_time = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - *start);
  set_print_destination(nullptr);

  CompletedCheck completed{check.run_id, check.record, {}, exec_time, captured->take()};
  if (figures && !ending.failed) {
    completed.outcome = {CheckOutcome::Kind::BenchResult, {}, *figures};
  } else {
    completed.outcome = evaluate_outcome(check.record, ending, options.time_options, exec_time);
  }
  return completed;
}

class RunLoop {
 public:
  RunLoop(const RunnerOptions& options, Report& report) : options_(options), report_(report) {}
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Whatever way the run ends (a report that cannot be written, fail-fast, a failure of the main
  // thread), no worker may outlive the channel it sends into, nor leave a file or a child
  // program behind: every check started is waited for. Their results are not reported.
  ~RunLoop() {
    while (!running_.empty()) {
      const CompletedCheck completed = channel_.receive();
      auto node = running_.extract(completed.run_id);
      if (!node.empty() && node.mapped().thread.joinable()) (void)node.mapped().thread.join();
    }
  }

  // Runs the checks in list order, up to `workers` at once. With more than one worker, each check
  // still running when its deadline passes is reported once. Returns false when fail-fast
  // stopped the run; the checks still running then are left to the destructor.
  bool run(const std::vector<SelectedCheck>& checks, std::size_t workers, bool measure,
           bool fail_fast) {
    struct Deadline {
      std::size_t run_id;
      CheckRecord record;
      Clock::time_point at;
    };
    std::deque<Deadline> deadlines;
    std::size_t next = 0;
    while (next < checks.size() || !running_.empty()) {
      while (running_.size() < workers && next < checks.size()) {
        const SelectedCheck& check = checks[next++];
        const auto deadline = Clock::now() + options_.long_running_after;
        report_.check_start(check.record);
        start(check, measure);
        if (workers > 1) deadlines.push_back({check.run_id, check.record, deadline});
      }
      std::optional<CompletedCheck> arrived;
      do {
        arrived =
            deadlines.empty() ? channel_.receive() : channel_.receive_until(deadlines.front().at);
        if (interrupted()) wait_for_interrupt_end();
        const auto now = Clock::now();
        while (!deadlines.empty() && deadlines.front().at <= now) {
          if (running_.count(deadlines.front().run_id) != 0) {
            report_.check_long_running(deadlines.front().record, options_.long_running_after);
          }
          deadlines.pop_front();
        }
      } while (!arrived);
      Worker worker = std::move(running_.extract(arrived->run_id).mapped());
      const bool stop = fail_fast && arrived->outcome.is_failure();
      finish(std::move(*arrived), std::move(worker));
      if (stop) return false;
    }
    return true;
  }

  RunState& state() { return state_; }

 private:
  // Starts a check: an Ignored result at once, or a worker thread (or the calling thread when
  // the system refuses a thread for now). From here on the check is running until its result
  // has been taken from the channel.
  void start(const SelectedCheck& check, bool measure) {
    Worker& worker = running_[check.run_id];
    if (check.record.ignore || (check.record.bench_body == nullptr && !options_.run_checks)) {
      channel_.send({check.run_id, check.record, CheckOutcome::ignored(), std::nullopt, {}});
      return;
    }
    if (!enter_body()) {
      running_.erase(check.run_id);
      wait_for_interrupt_end();
    }
    // run_body catches whatever the body raises, so the result always goes out; a failure of
    // the thread after that is the join rule's.
    auto work = [this, check, measure] {
      CompletedCheck completed = run_body(check, options_, measure);
      leave_body();
      channel_.send(std::move(completed));
    };
    try {
      worker.thread = start_thread(std::string(check.record.name), work);
    } catch (const platform::IoError& error) {
      if (error.kind() != platform::ErrorKind::WouldBlock) {
        leave_body();
        running_.erase(check.run_id);
        fail("failed to spawn thread to run test: " + error.diagnostic());
      }
      work();
    }
  }

  // Joins a finished check's thread and reports its result.
  void finish(CompletedCheck completed, Worker worker) {
    const bool failed_late = worker.thread.joinable() && !worker.thread.join();
    if (failed_late && completed.outcome.kind == CheckOutcome::Kind::Passed) {
      completed.outcome = CheckOutcome::failed_with("panicked after reporting success");
    }
    report_.check_result(completed);
    state_.record(std::move(completed));
  }

  const RunnerOptions& options_;
  Report& report_;
  // The destructor's body takes every result and joins every worker before a member goes, so no
  // worker sends into a channel that is gone, whatever the order of these members.
  ResultChannel channel_;
  std::map<std::size_t, Worker> running_;
  RunState state_;
};

}  // namespace

std::string_view running_check_name() { return t_running_check.get(); }

bool run_and_report(const RunnerOptions& options, std::vector<CheckRecord> records,
                    Report& chosen_report, std::size_t workers) {
  std::optional<LogFile> log;
  FanOutReport report = with_log_file(options.logfile, log, chosen_report);
  const auto started = Clock::now();

  const std::size_t table_size = records.size();
  std::vector<CheckRecord> selected = select_checks(std::move(records), options);
  std::vector<SelectedCheck> checks;
  std::vector<SelectedCheck> benchmarks;
  for (std::size_t run_id = 0; run_id < selected.size(); ++run_id) {
    const bool benchmark = selected[run_id].bench_body != nullptr && options.run_benchmarks;
    (benchmark ? benchmarks : checks).push_back({run_id, selected[run_id]});
  }

  const std::optional<std::uint64_t> seed = choose_shuffle_seed(options);
  report.run_start(selected.size(), seed);
  if (seed) {
    shuffle_checks(*seed, checks,
                   [](const SelectedCheck& check) -> const CheckRecord& { return check.record; });
  }

  RunLoop loop(options, report);
  if (loop.run(checks, workers, false, options.fail_fast)) loop.run(benchmarks, 1, true, false);

  RunState& state = loop.state();
  state.total = selected.size();
  state.filtered_out = table_size - selected.size();
  state.duration = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);
  report.run_finish(state);
  // The run loop judges the run, not the report: it succeeded when no check failed, a time-limit
  // failure included.
  return state.failed == 0;
}

}  // namespace runner
