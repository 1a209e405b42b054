// A lock and a condition variable that cannot fail: taking, releasing, waiting and waking never
// allocate, never throw and never report an error, so a failing system can neither leave a lock
// held nor turn a wait into an exception.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

namespace platform {

/// A mutual-exclusion lock for std::lock_guard and std::unique_lock, ready once made (a
/// namespace-scope one is ready before any code runs). Not recursive.
class Mutex {
 public:
  constexpr Mutex() noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex() = default;

  void lock() noexcept;
  bool try_lock() noexcept;
  void unlock() noexcept;

 private:
  friend class ConditionVariable;
  // The system's lock, for which zero bytes are the unlocked state on both systems: a POSIX
  // mutex with its default attributes, a Windows slim reader/writer lock.
  alignas(std::max_align_t) unsigned char state_[48] = {};
};

/// A condition variable over a Mutex, ready once made. A wait may end early; the forms with a
/// predicate wait until it holds.
class ConditionVariable {
 public:
  constexpr ConditionVariable() noexcept = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;
  ~ConditionVariable() = default;

  void notify_one() noexcept;
  void notify_all() noexcept;

  /// Waits until woken, or at most until the deadline; the lock is held again on return.
  void wait(std::unique_lock<Mutex>& lock) noexcept;
  void wait_until(std::unique_lock<Mutex>& lock,
                  std::chrono::steady_clock::time_point deadline) noexcept;

  template <class Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate holds) {
    while (!holds()) wait(lock);
  }

  /// Whether the predicate held by the deadline.
  template <class Predicate>
  bool wait_until(std::unique_lock<Mutex>& lock, std::chrono::steady_clock::time_point deadline,
                  Predicate holds) {
    while (!holds()) {
      if (std::chrono::steady_clock::now() >= deadline) return holds();
      wait_until(lock, deadline);
    }
    return true;
  }

  template <class Predicate>
  bool wait_for(std::unique_lock<Mutex>& lock, std::chrono::steady_clock::duration timeout,
                Predicate holds) {
    return wait_until(lock, std::chrono::steady_clock::now() + timeout, holds);
  }

 private:
  // Zero bytes are the initial state on both systems: a POSIX condition variable with its
  // default attributes, a Windows condition variable.
  alignas(std::max_align_t) unsigned char state_[48] = {};
};

}  // namespace platform
