// Ending the process at once, and reporting a thread that runs out of stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

/// Ends the process at once with an abnormal status, running no exit handlers and flushing
/// nothing: SIGABRT on POSIX, exit code 3 on Windows.
[[noreturn]] void abort_process() noexcept;

/// Writes bytes to standard error without allocating or locking; errors are ignored. Usable in
/// a signal handler and when memory is exhausted.
void write_stderr_raw(std::string_view bytes) noexcept;

/// Windows: when the C runtime ends the process through abort(), as the statically linked thread
/// support does when it finds no memory or handle for a thread, or the process faults where no
/// one handles it, writes "fatal runtime error: the C runtime ended the process" (or "the process
/// faulted") and, when the system gave one, ": {message} (os error {code})" with the last error
/// of the moment (ERROR_NOT_ENOUGH_MEMORY where errno says ENOMEM), on the thread that ends; then
/// calls `release` and ends the process with abort_process. Watched from before the program's
/// statics are made; `release` is what the program registers here. POSIX: does nothing; there the
/// program's own way out of a failure is abort_process, which raises the same signal, and other
/// faults keep their default action.
void watch_runtime_aborts(void (*release)() noexcept);

/// Installs, once per process, the handler that reports a thread overflowing its stack: it
/// writes "\nthread '{name}' ({thread id}) has overflowed its stack\n" directly to standard error
/// ("<unknown>" for a thread without a name) and ends the process with abort_process. Other
/// faults keep their default action. Prepares the calling thread as an OverflowWatch would, for
/// the rest of the process. Does nothing on POSIX under AddressSanitizer or ThreadSanitizer, which
/// report overflows themselves.
void install_stack_overflow_handler();

/// Prepares the calling thread, for as long as the object lives, so that the handler can report
/// its stack overflow: an alternate signal stack and the bounds of the thread's guard page
/// (POSIX), room on the stack for the handler and the thread's name (Windows). Lives on the
/// thread's own stack, made first thing by the thread start of Thread::start. Does nothing before
/// the handler is installed.
class OverflowWatch {
 public:
  OverflowWatch() noexcept;
  ~OverflowWatch();
  OverflowWatch(const OverflowWatch&) = delete;
  OverflowWatch& operator=(const OverflowWatch&) = delete;

  /// The name the thread was given (Windows; empty on POSIX, which keeps it elsewhere).
  std::string_view thread_name() const noexcept { return {name_, name_size_}; }

 private:
  friend void set_overflow_thread_name(std::string_view name) noexcept;

  void* alternate_stack_ = nullptr;
  std::size_t mapped_size_ = 0;
  char name_[64] = {};  // Windows: the name the report gives the thread
  std::size_t name_size_ = 0;
};

/// The name the stack overflow report gives the calling thread, kept in a fixed buffer of the
/// thread (at most 63 bytes, cut at a character boundary). On Windows only a thread with an
/// OverflowWatch keeps one.
void set_overflow_thread_name(std::string_view name) noexcept;

}  // namespace platform
