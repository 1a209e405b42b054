#include "runner/failure/fail.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include "platform/backtrace.h"
#include "platform/crash.h"
#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "platform/thread_value.h"
#include "runner/failure/backtrace_report.h"
#include "runner/failure/capture.h"
#include "text/fixed_line.h"

namespace runner {
namespace {

constexpr const char* kOpaquePayload = "(non-text failure payload)";

// Thread values rather than thread_locals, whose first use on a thread may allocate inside the
// C++ runtime and end the process from there when that fails. The name is the text
// set_current_thread_name was given, which lives as long as its thread.
platform::ThreadTextView t_thread_name;
// Set while the thread holds the report lock in a FailureReportScope.
platform::ThreadValue<bool> t_reporting;

// A name that was never set views nothing at all; one set empty views an empty text.
std::string_view thread_name() noexcept {
  const std::string_view name = t_thread_name.get();
  return name.data() == nullptr ? std::string_view("<unnamed>") : name;
}

// Every failure report of every thread is written under this lock, so that reports of
// simultaneous failures never interleave.
platform::Mutex g_report_lock;
std::atomic<bool> g_note_pending{true};
std::atomic<bool> g_allocation_failed{false};
std::atomic<bool> g_report_read_by_programs{false};
std::terminate_handler g_previous_terminate = nullptr;

constexpr std::string_view kNote =
    "note: run with `CHECK_BACKTRACE=1` environment variable to display a backtrace\n";
constexpr std::string_view kNonUnwinding = "thread caused non-unwinding panic. aborting.\n";

// Room enough for a report's head with a message of a few lines; a longer one is written in
// pieces.
using Scratch = text::FixedLine<512>;
using text::Decimal;

// Writes to the current destination: the captured output, or standard error. A report that
// cannot reach standard error has nowhere else to go.
void report_write(std::string_view bytes) {
  if (CapturedOutput* destination = print_destination()) {
    destination->append(bytes);
    return;
  }
  try {
    platform::write_stderr(bytes);
  } catch (const platform::IoError&) {}
}

void write_report(std::string_view message, SourcePosition where, BacktraceStyle style,
                  const CapturedStack& stack) {
  const std::uint64_t thread_id = platform::current_thread_id();
  Scratch head;
  head.add("\nthread '");
  head.add(thread_name());
  head.add("' (");
  head.add_decimal(thread_id);
  head.add(") panicked at ");
  head.add(where.file);
  head.add(":");
  head.add_decimal(where.line);
  head.add(":");
  head.add_decimal(where.column);
  head.add(":\n");
  head.add(message);
  head.add("\n");
  if (!head.overflowed()) {
    report_write(head.text());
  } else {
    const Decimal id(thread_id);
    const Decimal line(where.line);
    const Decimal column(where.column);
    const std::initializer_list<std::string_view> pieces = {std::string_view("\nthread '"),
                                                            thread_name(),
                                                            std::string_view("' ("),
                                                            id.text(),
                                                            std::string_view(") panicked at "),
                                                            where.file,
                                                            std::string_view(":"),
                                                            line.text(),
                                                            std::string_view(":"),
                                                            column.text(),
                                                            std::string_view(":\n"),
                                                            message,
                                                            std::string_view("\n")};
    if (CapturedOutput* destination = print_destination()) {
      destination->append_all(pieces);
    } else {
      for (const std::string_view piece : pieces) report_write(piece);
    }
  }
  if (style == BacktraceStyle::Off) {
    if (g_note_pending.exchange(false)) report_write(kNote);
  } else {
    write_backtrace(stack, style, report_write);
  }
}

void release_before_abort() noexcept;

// A failure raised while this thread writes a report: reporting again could fail the same way.
[[noreturn]] void abort_failure_in_report(SourcePosition where) noexcept {
  // Messages are built from inserted values, and such a message is left out: an empty line.
  const Decimal line(where.line);
  const Decimal column(where.column);
  for (const std::string_view piece :
       {std::string_view("panicked at "), where.file, std::string_view(":"), line.text(),
        std::string_view(":"), column.text(),
        std::string_view(":\n\nthread panicked while processing panic. aborting.\n")}) {
    platform::write_stderr_raw(piece);
  }
  // What the run holds goes first, as on the way out of an allocation failure.
  release_before_abort();
  platform::abort_process();
}

// A failure that comes in while another one unwinds gets the whole stack.
BacktraceStyle report_style() {
  if (std::uncaught_exceptions() > 0) return BacktraceStyle::Full;
  return backtrace_setting();
}

// Writes a report under the report lock. Failing while writing it ends the process.
void report_failure(std::string_view message, SourcePosition where, BacktraceStyle style,
                    const CapturedStack& stack) {
  try {
    FailureReportScope scope;
    write_report(message, where, style, stack);
  } catch (...) {
    abort_failure_in_report(SourcePosition::from(std::source_location::current()));
  }
}

// A failure that cannot unwind. With capture on, the check's output goes to stdout first, and
// the console stays locked so that nothing else reaches it before the process ends. `message` is
// null when the report has been written already.
[[noreturn]] void end_without_unwinding(const std::string* message, SourcePosition where,
                                        const CapturedStack& stack) {
  if (CapturedOutput* captured = print_destination()) {
    hold_console_streams();
    set_print_destination(nullptr);
    try {
      if (g_report_read_by_programs.load()) {
        platform::write_stderr(captured->copy());
      } else {
        platform::write_stdout(captured->copy());
      }
    } catch (...) {}
  }
  if (message != nullptr) report_failure(*message, where, BacktraceStyle::Full, stack);
  platform::write_stderr_raw(kNonUnwinding);
  // What the run holds goes first, as on the way out of an allocation failure.
  release_before_abort();
  platform::abort_process();
}

// A CheckFailure that reaches std::terminate left a noexcept function or a thread that
// start_thread did not start: its report is written, the body cannot be abandoned.
[[noreturn]] void on_terminate() {
  if (const std::exception_ptr current = std::current_exception()) {
    bool check_failure = false;
    try {
      std::rethrow_exception(current);
    } catch (const CheckFailure&) {
      check_failure = true;
    } catch (...) {}
    if (check_failure) end_without_unwinding(nullptr, {}, CapturedStack{});
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  platform::abort_process();
}

// Installed before main in every program that links the runner.
[[maybe_unused]] const bool g_failure_handlers = [] {
  platform::install_stack_overflow_handler();
  platform::watch_runtime_aborts(release_before_abort);
  g_previous_terminate = std::set_terminate(on_terminate);
  return true;
}();

}  // namespace
SourcePosition SourcePosition::from(const std::source_location& location) {
  return {location.file_name(), location.line(), location.column()};
}

const char* CheckFailure::what() const noexcept {
  return message_ ? message_->c_str() : kOpaquePayload;
}

std::optional<std::string> report_escaped_exception(std::source_location location) {
  const SourcePosition where = SourcePosition::from(location);
  try {
    throw;
  } catch (const std::exception& error) {
    std::string message = std::string("uncaught exception: ") + error.what();
    write_failure_report(message, where);
    return message;
  } catch (...) {
    write_failure_report(kOpaquePayload, where);
    return std::nullopt;
  }
}

void set_current_thread_name(std::string_view name) {
  t_thread_name.set(name.data() == nullptr ? std::string_view("") : name);
  platform::set_overflow_thread_name(name);
}

FailureReportScope::FailureReportScope() : lock_(g_report_lock) { t_reporting.set(true); }

FailureReportScope::~FailureReportScope() { t_reporting.set(false); }

// The entries below capture the stack in their own bodies: the backtrace starts with them.

void write_failure_report(std::string_view message, SourcePosition where) {
  if (t_reporting.get()) abort_failure_in_report(where);
  const BacktraceStyle style = report_style();
  CapturedStack stack;
  if (style != BacktraceStyle::Off) stack.count = platform::capture_stack(stack.addresses);
  report_failure(message, where, style, stack);
}

void fail(std::string message, std::source_location location) {
  const SourcePosition where = SourcePosition::from(location);
  if (t_reporting.get()) abort_failure_in_report(where);
  const BacktraceStyle style = report_style();
  CapturedStack stack;
  if (style != BacktraceStyle::Off) stack.count = platform::capture_stack(stack.addresses);
  if (std::uncaught_exceptions() > 0) end_without_unwinding(&message, where, stack);
  report_failure(message, where, style, stack);
  throw CheckFailure(std::move(message), where);
}

namespace {

// What an allocation failure, and any other failure that ends the process, releases before the
// process ends, and whether a thread does so.
std::atomic<void (*)() noexcept> g_releases[4] = {};
std::atomic<bool> g_releasing{false};
platform::ThreadValue<bool> t_releasing;

// Runs the registered releases once, on the calling thread, with the reserve to draw on. A
// thread that comes later waits for the first one to end the process.
void release_before_abort() noexcept {
  if (t_releasing.get()) return;
  if (g_releasing.exchange(true)) {
    for (;;) platform::sleep_for(std::chrono::hours(1));
  }
  t_releasing.set(true);
  spend_reserve();
  for (auto& slot : g_releases) {
    if (void (*const release)() noexcept = slot.load()) release();
  }
}

}  // namespace

void set_report_read_by_programs(bool read_by_programs) noexcept {
  g_report_read_by_programs.store(read_by_programs);
}

void on_allocation_failure(void (*release)() noexcept) noexcept {
  for (auto& slot : g_releases) {
    void (*empty)() noexcept = nullptr;
    if (slot.compare_exchange_strong(empty, release) || empty == release) return;
  }
}

void report_allocation_failure(std::size_t size) noexcept {
  Scratch line;
  line.add("memory allocation of ");
  line.add_decimal(size);
  line.add(" bytes failed\n");
  if (g_allocation_failed.exchange(true)) {
    line.add("skipping backtrace printing to avoid potential recursion\n");
    platform::write_stderr_raw(line.text());
    release_before_abort();
    platform::abort_process();
  }
  platform::write_stderr_raw(line.text());
  try {
    // A thread that runs out while it writes a report holds the lock already.
    std::optional<FailureReportScope> scope;
    if (!t_reporting.get()) scope.emplace();
    const BacktraceStyle style = backtrace_setting();
    if (style == BacktraceStyle::Off) {
      platform::write_stderr_raw(kNote);
    } else {
      CapturedStack stack;
      stack.count = platform::capture_stack(stack.addresses);
      write_backtrace(stack, style,
                      [](std::string_view text) { platform::write_stderr_raw(text); });
    }
  } catch (...) {}
  release_before_abort();
  platform::abort_process();
}

}  // namespace runner
