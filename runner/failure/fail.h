// Check failures: raising one, and the failure reports that go with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/mutex.h"

namespace runner {

/// Where a check failure was raised, as the compiler recorded it.
struct SourcePosition {
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  static SourcePosition from(const std::source_location& location);
};

/// What a failing check raises. Its report has been written before it is thrown.
class CheckFailure : public std::exception {
 public:
  CheckFailure(std::optional<std::string> message, SourcePosition where)
      : message_(std::move(message)), where_(where) {}
  const char* what() const noexcept override;
  /// The message, or nothing for a payload that is not text.
  const std::optional<std::string>& message() const { return message_; }
  /// Moves the message out, for the one handler that keeps it.
  std::optional<std::string> take_message() { return std::move(message_); }
  SourcePosition where() const { return where_; }

 private:
  std::optional<std::string> message_;
  SourcePosition where_;
};

/// Fails the running check: writes the failure report at once, then throws CheckFailure, so that
/// the body's scope guards release after the report.
///
/// A failure that cannot unwind ends the process instead. Raised while the thread is already
/// unwinding (a scope guard failing during the abandonment of a failing body): the check's
/// captured output goes to stdout (capture on, with both console streams kept locked), the
/// report with a full backtrace to stderr, then "thread caused non-unwinding panic. aborting.".
/// Raised while the thread writes a failure report: "panicked at {location}:", an empty line and
/// "thread panicked while processing panic. aborting." go to stderr. A CheckFailure that reaches
/// std::terminate (from a noexcept function, or a thread not started by start_thread) flushes
/// the captured output the same way and ends with the non-unwinding line.
[[noreturn]] void fail(std::string message,
                       std::source_location location = std::source_location::current());

/// The fixed sentence before the rendering of an error where success was required.
inline constexpr std::string_view kUnexpectedError =
    "operation that must succeed returned an error";

/// Sets the name the failure reports give the calling thread: "main", a check's name, or
/// "<unnamed>" when none is set. The view must outlive the thread.
void set_current_thread_name(std::string_view name);

/// Writes the failure report of the calling thread for `message` at `where`, into its captured
/// output or to stderr: the head, then by the backtrace setting (CHECK_BACKTRACE) the one-time
/// note or a backtrace; a full backtrace while the thread is unwinding.
void write_failure_report(std::string_view message, SourcePosition where);

/// Reports an exception other than CheckFailure that left check code: "uncaught exception: "
/// and its what() for a std::exception, a placeholder for any other payload. Call it in a catch
/// block; returns the message, nothing for a non-text payload.
std::optional<std::string> report_escaped_exception(
    std::source_location location = std::source_location::current());

/// Held while a failure report is written: takes the process-wide report lock, so that reports
/// never interleave, and marks the calling thread as reporting, so that a failure raised
/// meanwhile ends the process (see fail) instead of reporting again. Not reentrant.
class FailureReportScope {
 public:
  FailureReportScope();
  ~FailureReportScope();
  FailureReportScope(const FailureReportScope&) = delete;
  FailureReportScope& operator=(const FailureReportScope&) = delete;

 private:
  std::unique_lock<platform::Mutex> lock_;
};

/// Ends the process for an allocation of `size` bytes that failed (the program's operator new,
/// runner/failure/allocation.cpp, calls it): "memory allocation of {size} bytes failed" goes
/// directly to stderr, then, under the report lock, a backtrace or the note line (every time here)
/// as CHECK_BACKTRACE asks. A later failed allocation in the process, while the first is still
/// reporting, only writes its line and "skipping backtrace printing to avoid potential recursion".
[[noreturn]] void report_allocation_failure(std::size_t size) noexcept;

/// Where a failure that ends the process at once puts the failing check's captured output:
/// standard output, for a report that people read, or standard error when a program reads the
/// report on standard output, so that the report stays well-formed as far as it goes.
void set_report_read_by_programs(bool read_by_programs) noexcept;

/// Registers what report_allocation_failure releases before the process ends (scratch homes),
/// as do the other failures that end the process at once (a failure while a failing body is
/// abandoned, a failure in a report, the C runtime's own abort on Windows): `release` runs once,
/// on the thread that ends the process, after the report, with what the system no longer gives
/// taken from memory set aside at start (see spend_reserve); a later such failure on another
/// thread waits meanwhile. It must wait for no lock that a thread may hold while it allocates or
/// fails. Up to four; a fifth is ignored.
void on_allocation_failure(void (*release)() noexcept) noexcept;

/// From now on, on the calling thread, an allocation that the system refuses is served from the
/// memory set aside at start (1 MiB), and once that is spent it throws std::bad_alloc instead of
/// ending the process; the last 64 KiB are kept for what handles the first std::bad_alloc.
/// Only for the way out of an allocation failure.
void spend_reserve() noexcept;

}  // namespace runner
