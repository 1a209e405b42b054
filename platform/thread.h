// Threads with a name and a stack size.
#pragma once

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

 private:
  struct Handle;
  std::shared_ptr<Handle> handle_;  // shared_ptr: Handle stays incomplete here
};

/// The operating system's identifier of the calling thread.
std::uint64_t current_thread_id();

}  // namespace platform
