// Captured output, the print facility, check failures and their reports.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace runner {

/// The bytes a check printed, shared by every thread that prints for that check.
class CapturedOutput {
 public:
  void append(std::string_view bytes);
  std::string copy() const;

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
};

/// The current thread's print destination, or null when prints go to the real streams.
std::shared_ptr<CapturedOutput> print_destination();
void set_print_destination(std::shared_ptr<CapturedOutput> destination);

enum class Stream { Stdout, Stderr };

/// Prints bytes: into the current thread's captured output, or to the stream itself. A failed
/// write to the stream raises a check failure "failed printing to {stdout|stderr}: {error}".
void print(Stream stream, std::string_view bytes);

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
  SourcePosition where() const { return where_; }

 private:
  std::optional<std::string> message_;
  SourcePosition where_;
};

/// Fails the running check: writes the failure report at once, then throws CheckFailure, so that
/// the body's scope guards release after the report.
[[noreturn]] void fail(std::string message,
                       std::source_location location = std::source_location::current());

/// The fixed sentence before the rendering of an error where success was required.
inline constexpr std::string_view kUnexpectedError =
    "operation that must succeed returned an error";

/// The name the failure reports give the calling thread: "main", a check's name, or "<unnamed>".
std::string_view current_thread_name();
void set_current_thread_name(std::string_view name);  // the view must outlive the thread

/// Writes the failure report of the calling thread for `message` at `where`.
void write_failure_report(std::string_view message, SourcePosition where);

}  // namespace runner
