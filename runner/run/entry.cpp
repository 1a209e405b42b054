#include "runner/run/entry.h"

#include <memory>
#include <variant>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/os_string.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "runner/cli/accept_reading.h"
#include "runner/cli/variables.h"
#include "runner/failure/backtrace_report.h"
#include "runner/failure/fail.h"
#include "runner/report/formats.h"
#include "runner/run/check_thread.h"
#include "runner/run/interrupt.h"
#include "runner/run/list_checks.h"
#include "runner/run/run_loop.h"
#include "runner/terminal/terminal.h"

namespace runner {
namespace {

// The runner's variables that are not options, read once, while one thread runs: a failure
// report then never waits for the environment's lock, which the failing thread may hold.
void read_process_variables() {
  set_backtrace_setting(read_backtrace_style(platform::env_get_text));
  set_worker_stack_size(read_stack_size(platform::env_get_text));
}

std::size_t threads_from_environment() {
  if (const std::optional<std::size_t> count =
          accept_reading(read_thread_count(platform::env_get_text))) {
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

std::size_t worker_count(const RunnerOptions& options) {
  if (options.test_threads) return *options.test_threads;
  return threads_from_environment();
}

int runner_main(const std::vector<std::string>& args, std::vector<CheckRecord> records,
                BeforeRun before_run) {
  ParseResult parsed = parse_options(args, report_formats());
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
    set_report_read_by_programs(format.for_programs);
    const std::unique_ptr<Colours> colours =
        format.colours && colour_decision(options.colour, options.no_capture)
            ? make_terminal_colours(out)
            : nullptr;
    const std::unique_ptr<Report> report =
        format.make(report_settings(options, workers), out, colours.get());
    return run_and_report(options, std::move(records), *report, workers) ? 0 : 101;
  } catch (const platform::IoError& error) {
    write_error("io error when listing tests: " + error.diagnostic());
    return 101;
  }
}

void run_check_table(int argc, char** argv, std::span<const CheckRecord> table,
                     BeforeRun before_run) {
  platform::init_process();
  // The thread values of the failure reports are made before main: without them a report could
  // not tell its thread's state.
  if (const int refusal = platform::thread_state_refusal()) {
    write_error("could not set up the program's thread state: " +
                platform::IoError(refusal, "").diagnostic());
    platform::exit_process(101);
  }
  read_process_variables();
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
