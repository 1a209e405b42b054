// Threads with a name and a stack size.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

/// A joinable thread. Destroying one that was not joined detaches it.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  /// Starts `body` on a new thread with the given stack size in bytes; `name` is given to the
  /// system as the thread's description (shortened where the system limits it).
  /// Throws IoError; kind WouldBlock when the system refuses for lack of resources for now.
  static Thread start(const std::string& name, std::size_t stack_size, std::function<void()> body);

  bool joinable() const { return handle_ != nullptr; }
  /// Waits for the thread to end.
  void join();

  /// Windows: the thread's handle, which the system signals when the thread has ended, for
  /// waits on several things at once; it stays the thread's. Null when not joinable.
  void* system_handle() const;

 private:
  struct Handle;
  std::shared_ptr<Handle> handle_;  // shared_ptr: Handle stays incomplete here
};

/// The operating system's identifier of the calling thread.
std::uint64_t current_thread_id();

/// The system's error for the first piece of the threads' state that it refused before main (a
/// thread slot of a ThreadValue; on Windows also the runtime's record of the main thread), 0 when
/// it refused none. A program checks it before it relies on that state.
int thread_state_refusal() noexcept;

/// Suspends the calling thread for about the given time, with no failure: the thread runtime's
/// own sleep may set up state for the thread on first use, and abort when that fails.
void sleep_for(std::chrono::milliseconds time) noexcept;

}  // namespace platform
