/*
 * Implements the lock and the condition variable by treating their zeroed byte arrays as pthread
 * objects, with no init or destroy call. A wait takes the Mutex out of the caller's unique_lock
 * and hands both native objects to pthread, which releases the lock while sleeping and takes it
 * again before returning. Results that only misuse can cause end the process through one helper,
 * while a busy try_lock and a passed deadline are ordinary outcomes.
 */
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/crash.h"
#include "platform/mutex.h"

namespace platform {
namespace {

// The casts below are valid only while the native types fit into the 48 bytes; a larger one stops
// the build here.
static_assert(sizeof(pthread_mutex_t) <= 48, "a POSIX mutex fits Mutex's state");
static_assert(sizeof(pthread_cond_t) <= 48, "a POSIX condition variable fits its state");

pthread_mutex_t* native_mutex(unsigned char* state) {
  return reinterpret_cast<pthread_mutex_t*>(state);
}

pthread_cond_t* native_condition(unsigned char* state) {
  return reinterpret_cast<pthread_cond_t*>(state);
}

// A default mutex and condition variable fail only when the program is broken: a lock released
// by a thread that does not hold it, a wait on a lock not held.
[[noreturn]] void broken(const char* what) noexcept {
  write_stderr_raw(what);
  abort_process();
}

}  // namespace

void Mutex::lock() noexcept {
  if (::pthread_mutex_lock(native_mutex(state_)) != 0)
    broken("fatal runtime error: a lock could not be taken\n");
}

// Any nonzero result, such as EBUSY for a lock already held, means not taken.
bool Mutex::try_lock() noexcept { return ::pthread_mutex_trylock(native_mutex(state_)) == 0; }

void Mutex::unlock() noexcept {
  if (::pthread_mutex_unlock(native_mutex(state_)) != 0)
    broken("fatal runtime error: a lock could not be released\n");
}

void ConditionVariable::notify_one() noexcept { ::pthread_cond_signal(native_condition(state_)); }

void ConditionVariable::notify_all() noexcept {
  ::pthread_cond_broadcast(native_condition(state_));
}

void ConditionVariable::wait(std::unique_lock<Mutex>& lock) noexcept {
  if (::pthread_cond_wait(native_condition(state_), native_mutex(lock.mutex()->state_)) != 0)
    broken("fatal runtime error: a wait on a lock failed\n");
}

void ConditionVariable::wait_until(std::unique_lock<Mutex>& lock,
                                   std::chrono::steady_clock::time_point deadline) noexcept {
  // The steady clock is CLOCK_MONOTONIC.
  const auto since_epoch = deadline.time_since_epoch();
  // Splits the deadline into whole seconds and the rest, as timespec needs nanoseconds below one
  // billion: 12.345 s becomes 12 and 345000000.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  timespec until{};
  until.tv_sec = static_cast<time_t>(seconds.count());
  until.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
  // The time is absolute, so a caller that waits again after an early wake-up keeps the same
  // deadline.
  const int error = ::pthread_cond_clockwait(
      native_condition(state_), native_mutex(lock.mutex()->state_), CLOCK_MONOTONIC, &until);
  if (error != 0 && error != ETIMEDOUT) broken("fatal runtime error: a wait on a lock failed\n");
}

}  // namespace platform
