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
#include "platform/os_string.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "runner/cli/accept_reading.h"
#include "runner/cli/select.h"
#include "runner/failure/backtrace_report.h"
#include "runner/failure/capture.h"
#include "runner/failure/fail.h"
#include "runner/failure/outcome.h"
#include "runner/report/formats.h"
#include "runner/report/logfile.h"
#include "runner/run/bench.h"
#include "runner/run/check_thread.h"
#include "runner/run/interrupt.h"
#include "runner/terminal/terminal.h"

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
  CheckThread thread;
};

struct SelectedCheck {
  std::size_t run_id;
  CheckRecord record;
};

thread_local std::string_view t_running_check;

// Names the check whose body the calling thread runs, for as long as it lives.
class RunningCheck {
 public:
  explicit RunningCheck(std::string_view name) { t_running_check = name; }
  RunningCheck(const RunningCheck&) = delete;
  RunningCheck& operator=(const RunningCheck&) = delete;
  ~RunningCheck() { t_running_check = {}; }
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

ReportSettings report_settings(const RunnerOptions& options, std::size_t workers) {
  ReportSettings settings;
  settings.show_output = options.show_output;
  settings.several_workers = workers > 1;
  settings.time_options = options.time_options;
  return settings;
}

// The reports of a run or a listing: the log file of --logfile (opened into `log`, which must
// outlive the result), fed first, and the chosen report.
FanOutReport with_log(const RunnerOptions& options, std::optional<LogFile>& log, Report& chosen) {
  if (options.logfile) log.emplace(*options.logfile);
  std::vector<Report*> reports;
  if (log) reports.push_back(&*log);
  reports.push_back(&chosen);
  return FanOutReport(std::move(reports));
}

// The deprecation warning of --logfile. A program reading the report gets it beside the report,
// on a line of its own; a person gets it where it always stood.
void warn_of_logfile(const RunnerOptions& options, Output& out) {
  constexpr std::string_view kWarning = "warning: `--logfile` is deprecated";
  try {
    if (report_format(options.format).for_programs) {
      platform::write_stderr(std::string(kWarning) + "\n");
    } else {
      out.write(kWarning);
      out.flush();
    }
  } catch (const platform::IoError&) {
    // The warning is a courtesy; the run goes on without it.
  }
}

// "error: {text}" and a line end on standard error; an error that cannot be written is lost.
void write_error(const std::string& text) {
  try {
    platform::write_stderr("error: " + text + "\n");
  } catch (const platform::IoError&) {}
}

}  // namespace

std::string_view running_check_name() { return t_running_check; }

std::size_t worker_count(const RunnerOptions& options) {
  if (options.test_threads) return *options.test_threads;
  return threads_from_environment();
}

bool run_checks(const RunnerOptions& options, std::vector<CheckRecord> records,
                Report& chosen_report, std::size_t workers) {
  std::optional<LogFile> log;
  FanOutReport report = with_log(options, log, chosen_report);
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

void list_checks(const RunnerOptions& options, std::span<const CheckRecord> records, Output& out) {
  const std::unique_ptr<Report> chosen =
      report_format(options.format).make(ReportSettings{}, out, nullptr);
  std::optional<LogFile> log;
  FanOutReport report = with_log(options, log, *chosen);
  report.list_start();
  ListCounts counts;
  for (const CheckRecord& record :
       select_checks(std::vector<CheckRecord>(records.begin(), records.end()), options)) {
    ++(record.bench_body != nullptr ? counts.benchmarks : counts.tests);
    if (record.ignore) ++counts.ignored;
    report.list_entry(record);
  }
  report.list_finish(counts);
}

int runner_main(const std::vector<std::string>& args, std::vector<CheckRecord> records,
                BeforeRun before_run) {
  ParseResult parsed = parse_options(args);
  if (auto* error = std::get_if<ParseError>(&parsed)) {
    write_error(error->text);
    return 101;
  }
  StdoutOutput out;
  if (auto* help = std::get_if<HelpRequested>(&parsed)) {
    try {
      out.write(help->text);
      out.flush();
      return 0;
    } catch (const platform::IoError& error) {
      write_error("failed printing to stdout: " + error.diagnostic());
      return 101;
    }
  }
  const RunnerOptions& options = std::get<RunnerOptions>(parsed);
  if (options.logfile) warn_of_logfile(options, out);

  try {
    if (options.list) {
      list_checks(options, records, out);
      return 0;
    }
    const std::size_t workers = worker_count(options);
    if (before_run != nullptr) before_run();  // a bad setting stops the run before it starts
    // What a check's program leaves behind is handed to this process, which ends it.
    platform::adopt_orphans();
    // Memory that runs out ends the process at once: the hooks go with it.
    on_allocation_failure(platform::end_children_at_once);
    watch_run_interrupts();
    // The colours are chosen once, before anything is written, and the terminal's capability
    // entry is read only for a report that colours. Without them the report writes plain text.
    const ReportFormat& format = report_format(options.format);
    const std::unique_ptr<Colours> colours =
        format.colours && colour_decision(options.color, options.no_capture)
            ? make_terminal_colours(out)
            : nullptr;
    const std::unique_ptr<Report> report =
        format.make(report_settings(options, workers), out, colours.get());
    return run_checks(options, std::move(records), *report, workers) ? 0 : 101;
  } catch (const platform::IoError& error) {
    write_error("io error when listing tests: " + error.diagnostic());
    return 101;
  }
}

void run_check_table(int argc, char** argv, std::span<const CheckRecord> table,
                     BeforeRun before_run) {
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
    status = runner_main(args, std::vector<CheckRecord>(table.begin(), table.end()), before_run);
  } catch (const CheckFailure&) {
    // Its report has been written to standard error.
  }
  platform::exit_process(status);
}

}  // namespace runner
