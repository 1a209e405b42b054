#include "runner/run/main.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "runner/cli/accept_reading.h"
#include "runner/cli/select.h"
#include "runner/failure/backtrace.h"
#include "runner/failure/capture.h"
#include "runner/failure/outcome.h"
#include "runner/report/console.h"
#include "runner/report/json.h"
#include "runner/report/junit.h"
#include "runner/report/listing.h"
#include "runner/report/logfile.h"
#include "runner/report/terminal.h"
#include "runner/run/bench.h"
#include "runner/run/interrupt.h"
#include "runner/run/thread.h"
#include "runner/run/timing.h"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

// Many workers send, the main thread receives.
class ResultChannel {
 public:
  void send(CompletedCheck completed) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(completed));
    }
    ready_.notify_one();
  }

  CompletedCheck receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty(); });
    return pop();
  }

  std::optional<CompletedCheck> receive_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return std::nullopt;
    return pop();
  }

 private:
  CompletedCheck pop() {
    CompletedCheck completed = std::move(queue_.front());
    queue_.pop_front();
    return completed;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<CompletedCheck> queue_;
};

// A started check: its worker thread, when one was started.
struct Worker {
  Thread thread;
};

struct SelectedCheck {
  std::size_t run_id;
  CheckRecord record;
};

// Runs one body on the calling thread, with capture and timing, and evaluates its outcome.
CompletedCheck run_body(const SelectedCheck& check, const RunnerOptions& options, bool measure) {
  const auto captured = std::make_shared<CapturedOutput>();
  if (!options.no_capture) set_print_destination(captured);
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
  // thread), no worker may outlive the channel it sends into, nor leave a scratch home or a hook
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
            report_.check_timeout(deadlines.front().record, options_.long_running_after);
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
  // Declared before the running set: the destructor's body empties the set through the channel.
  ResultChannel channel_;
  std::map<std::size_t, Worker> running_;
  RunState state_;
};

std::size_t threads_from_environment() {
  if (const std::optional<std::size_t> count =
          accept_reading(read_thread_count(platform::env_get_text(kThreadsVariable)))) {
    return *count;
  }
  const unsigned processors = platform::logical_processors();
  return processors == 0 ? 1 : processors;
}

// Whether the report colours anything: the console formats may, the JSON and JUnit never do.
bool report_colours(const RunnerOptions& options) {
  return options.format != OutputFormat::Json && options.format != OutputFormat::Junit &&
         colour_decision(options.color, options.no_capture);
}

std::unique_ptr<Report> make_report(const RunnerOptions& options, std::size_t workers,
                                    ReportOutput& out) {
  if (options.format == OutputFormat::Json) return make_json_report(options.show_output, out);
  if (options.format == OutputFormat::Junit) return make_junit_report(options.show_output, out);
  ConsoleSettings settings;
  settings.terse = options.format == OutputFormat::Terse;
  settings.colour = report_colours(options);
  settings.several_workers = workers > 1;
  settings.show_output = options.show_output;
  settings.time_options = options.time_options;
  return make_console_report(settings, out);
}

void write_io_error(const platform::IoError& error) {
  try {
    platform::write_stderr("error: io error when listing tests: " + error.diagnostic() + "\n");
  } catch (const platform::IoError&) {}
}

}  // namespace

std::size_t worker_count(const RunnerOptions& options) {
  if (options.test_threads) return *options.test_threads;
  return threads_from_environment();
}

bool run_checks(const RunnerOptions& options, std::vector<CheckRecord> records,
                Report& chosen_report, std::size_t workers) {
  // With --logfile the log is a second report, fed before the chosen one.
  std::optional<LogFile> log;
  if (options.logfile) log.emplace(*options.logfile);
  std::vector<Report*> reports;
  if (log) reports.push_back(&*log);
  reports.push_back(&chosen_report);
  FanOutReport report(std::move(reports));
  const auto started = Clock::now();

  const std::size_t table_size = records.size();
  std::vector<CheckRecord> selected = select_checks(std::move(records), options);
  std::vector<SelectedCheck> checks;
  std::vector<SelectedCheck> benchmarks;
  for (std::size_t run_id = 0; run_id < selected.size(); ++run_id) {
    const bool benchmark = selected[run_id].bench_body != nullptr && options.run_benchmarks;
    (benchmark ? benchmarks : checks).push_back({run_id, selected[run_id]});
  }

  report.filtered_out(table_size - selected.size());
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

int runner_main(const std::vector<std::string>& args, std::vector<CheckRecord> records) {
  ParseResult parsed = parse_options(args);
  if (auto* error = std::get_if<ParseError>(&parsed)) {
    try {
      platform::write_stderr("error: " + error->text + "\n");
    } catch (const platform::IoError&) {}
    return 101;
  }
  if (std::holds_alternative<HelpShown>(parsed)) return 0;
  const RunnerOptions& options = std::get<RunnerOptions>(parsed);

  try {
    if (options.list) {
      StdoutOutput out;
      list_checks(options, records, out);
      return 0;
    }
    const std::size_t workers = worker_count(options);
    (void)hook_time_limit();  // a bad value stops the run before anything is printed
    // What a check's program leaves behind is handed to this process, which ends it.
    platform::adopt_orphans();
    watch_run_interrupts();
    // The terminal writer is chosen once, before anything is written; without one the report
    // writes plain standard output and never colours.
    // The terminal's capability entry is read only for a report that colours.
    const std::unique_ptr<ReportOutput> terminal =
        report_colours(options) ? make_terminal_output() : nullptr;
    StdoutOutput plain;
    ReportOutput& out = terminal ? *terminal : plain;
    const std::unique_ptr<Report> report = make_report(options, workers, out);
    return run_checks(options, std::move(records), *report, workers) ? 0 : 101;
  } catch (const platform::IoError& error) {
    write_io_error(error);
    return 101;
  }
}

void run_check_table(int argc, char** argv, std::span<const CheckRecord> table) {
  platform::init_process();
  set_current_thread_name("main");
  int status = 101;
  try {
    std::vector<std::string> args;
    for (const platform::OsString& arg : platform::process_arguments(argc, argv)) {
      const auto text = platform::from_os(arg);
      if (!text) fail("argument is not valid Unicode: " + platform::debug_quote(arg));
      args.push_back(*text);
    }
    status = runner_main(args, std::vector<CheckRecord>(table.begin(), table.end()));
  } catch (const CheckFailure&) {
    // Its report has been written to standard error.
  }
  platform::exit_process(status);
}

}  // namespace runner
