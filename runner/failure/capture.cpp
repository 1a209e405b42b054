#include "runner/failure/capture.h"

#include <optional>
#include <utility>

#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/system.h"
#include "platform/thread_value.h"
#include "runner/failure/fail.h"

namespace runner {
namespace {

// Not a thread_local: its first use on a thread may allocate inside the C++ runtime, which ends
// the process when that fails, past the program's own report and the removal of its scratch
// homes.
platform::ThreadValue<CapturedOutput*> t_destination;
// The console streams: every print to a real stream is made under its lock, and a failure that
// ends the process takes both for good before it writes the captured output.
platform::Mutex g_stdout_lock;
platform::Mutex g_stderr_lock;

}  // namespace

void CapturedOutput::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  bytes_.append(bytes);
}

void CapturedOutput::append_all(std::initializer_list<std::string_view> pieces) {
  // Room for the note line or a short backtrace that follows a report.
  constexpr std::size_t kSlack = 4096;
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::lock_guard lock(mutex_);
  if (bytes_.capacity() - bytes_.size() < size) bytes_.reserve(bytes_.size() + size + kSlack);
  for (const std::string_view piece : pieces) bytes_.append(piece);
}

std::string CapturedOutput::copy() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::string CapturedOutput::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(bytes_, std::string());
}

CapturedOutput* print_destination() noexcept { return t_destination.get(); }

void hold_console_streams() {
  g_stdout_lock.lock();
  g_stderr_lock.lock();
}

void set_print_destination(CapturedOutput* destination) noexcept { t_destination.set(destination); }

// Bodies print from their worker threads, so an uncaptured print takes its stream's lock: two
// prints never mix, and a failure that ends the process holds both locks so that nothing prints
// after its report (hold_console_streams). The report's writer takes no lock: only the main
// thread writes the report, and what bodies print uncaptured (--no-capture) may fall between its
// lines.
void print(Stream stream, std::string_view bytes) {
  if (CapturedOutput* destination = t_destination.get()) {
    destination->append(bytes);
    return;
  }
  std::optional<platform::IoError> error;
  {
    std::lock_guard lock(stream == Stream::Stdout ? g_stdout_lock : g_stderr_lock);
    try {
      if (stream == Stream::Stdout) {
        platform::write_stdout(bytes);
      } else {
        platform::write_stderr(bytes);
      }
    } catch (const platform::IoError& caught) {
      error = caught;
    }
  }
  if (error) {
    fail(std::string("failed printing to ") + (stream == Stream::Stdout ? "stdout" : "stderr") +
         ": " + error->diagnostic());
  }
}

}  // namespace runner
