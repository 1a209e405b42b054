/*
 * Routes what a check prints, and the report of its failure, either into a buffer chosen per
 * thread or to the process's real streams. A new thread has no destination and the name
 * "<unnamed>" until the setters are called on it. fail() writes its report under one process-wide
 * lock and then throws, so the report is out before unwinding starts. A stream error in print()
 * becomes such a failure too, while one met in writing a report is swallowed.
 */
#include "runner/capture.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>

#include "platform/error.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace runner {
namespace {

thread_local std::shared_ptr<CapturedOutput> t_destination;
thread_local std::string_view t_thread_name = "<unnamed>";

// Every failure report of every thread is written under this lock, so that reports of
// simultaneous failures never interleave.
std::mutex g_report_lock;
std::atomic<bool> g_note_pending{true};

constexpr std::string_view kNote =
    "note: run with `CHECK_BACKTRACE=1` environment variable to display a backtrace\n";

// A fixed area for composing a report's head without allocating.
class Scratch {
 public:
  void add(std::string_view text) {
    // size_ never exceeds 512, so the subtraction cannot wrap. A piece that does not fit is
    // dropped whole, and the flag then refuses later, shorter ones too, so the text never has a
    // gap.
    if (overflow_ || text.size() > buffer_.size() - size_) {
      overflow_ = true;
      return;
    }
    text.copy(buffer_.data() + size_, text.size());
    size_ += text.size();
  }
  void add(std::uint64_t number) {
    std::array<char, 24> digits;
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    add(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
  }
  bool overflowed() const { return overflow_; }
  std::string_view text() const { return {buffer_.data(), size_}; }

 private:
  std::array<char, 512> buffer_;
  std::size_t size_ = 0;
  bool overflow_ = false;
};

// Writes to the current destination: the captured output, or standard error. A report that
// cannot reach standard error has nowhere else to go.
void report_write(std::string_view bytes) {
  if (t_destination) {
    t_destination->append(bytes);
    return;
  }
  // The caller holds g_report_lock. Raising a failure through fail() from here would lock that
  // non-recursive mutex again on the same thread, so the error ends here.
  try {
    platform::write_stderr(bytes);
  } catch (const platform::IoError&) {
  }
}

std::string to_decimal(std::uint64_t number) { return std::to_string(number); }

}  // namespace

void CapturedOutput::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  bytes_.append(bytes);
}

std::string CapturedOutput::copy() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::shared_ptr<CapturedOutput> print_destination() { return t_destination; }

void set_print_destination(std::shared_ptr<CapturedOutput> destination) {
  t_destination = std::move(destination);
}

void print(Stream stream, std::string_view bytes) {
  // Capture ignores the stream: both kinds land in one buffer, in the order they were appended.
  if (t_destination) {
    t_destination->append(bytes);
    return;
  }
  try {
    if (stream == Stream::Stdout) {
      platform::write_stdout(bytes);
    } else {
      platform::write_stderr(bytes);
    }
  } catch (const platform::IoError& error) {
    fail(std::string("failed printing to ") + (stream == Stream::Stdout ? "stdout" : "stderr") +
         ": " + error.diagnostic());
  }
}

SourcePosition SourcePosition::from(const std::source_location& location) {
  return {location.file_name(), location.line(), location.column()};
}

const char* CheckFailure::what() const noexcept {
  return message_ ? message_->c_str() : "(non-text failure payload)";
}

std::string_view current_thread_name() { return t_thread_name; }

void set_current_thread_name(std::string_view name) { t_thread_name = name; }

void write_failure_report(std::string_view message, SourcePosition where) {
  std::lock_guard lock(g_report_lock);
  const std::uint64_t thread_id = platform::current_thread_id();
  Scratch head;
  head.add("\nthread '");
  head.add(t_thread_name);
  head.add("' (");
  head.add(thread_id);
  head.add(") panicked at ");
  head.add(where.file);
  head.add(":");
  head.add(where.line);
  head.add(":");
  head.add(where.column);
  head.add(":\n");
  head.add(message);
  head.add("\n");
  // The message counts towards the 512 bytes: one of 600 bytes overflows, the composed head is
  // discarded unwritten, and the report goes out from its start in pieces. The lock keeps those
  // separate writes together.
  if (!head.overflowed()) {
    report_write(head.text());
  } else {
    const std::string pieces[] = {"\nthread '", std::string(t_thread_name), "' (",
                                  to_decimal(thread_id), ") panicked at ", std::string(where.file),
                                  ":", to_decimal(where.line), ":", to_decimal(where.column),
                                  ":\n"};
    for (const auto& piece : pieces) report_write(piece);
    report_write(message);
    report_write("\n");
  }
  // exchange() yields true once only, so the note follows the first report of the process and
  // lands in that thread's destination.
  if (g_note_pending.exchange(false)) report_write(kNote);
}

void fail(std::string message, std::source_location location) {
  const SourcePosition where = SourcePosition::from(location);
  // Reported first, while the message is still intact; the throw below moves it away.
  write_failure_report(message, where);
  throw CheckFailure(std::move(message), where);
}

}  // namespace runner
