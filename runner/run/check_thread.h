// The project's thread facility: named threads that inherit the starting thread's capture.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/thread.h"

namespace runner {

/// The stack size of every thread the runner starts (CHECK_MIN_STACK), set once when the program
/// starts; 2 MiB until then.
std::size_t worker_stack_size();
void set_worker_stack_size(std::size_t size);

/// A thread started by start_thread. Destroying one that was not joined detaches it.
class CheckThread {
 public:
  CheckThread() = default;

  bool joinable() const { return thread_.joinable(); }
  /// Waits for the thread to end. Returns false when its body failed: it raised a check failure
  /// or let another exception out, and the thread has written the failure report.
  [[nodiscard]] bool join();

 private:
  friend CheckThread start_thread(std::optional<std::string> name, std::function<void()> body);

  platform::Thread thread_;
  std::shared_ptr<std::atomic<bool>> failed_;
};

/// Starts a thread with the worker stack size. The new thread bears `name` in failure reports
/// ("<unnamed>" without one) and prints where the calling thread prints at this moment. A failure
/// of the body ends the thread, not the process: its report goes where the thread prints, and
/// join() tells the starting thread. Throws platform::IoError when the system refuses the thread.
CheckThread start_thread(std::optional<std::string> name, std::function<void()> body);

}  // namespace runner
