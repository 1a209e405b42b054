#include <windows.h>

#include <chrono>
#include <mutex>

#include "platform/deadline.h"
#include "platform/mutex.h"

namespace platform {
namespace {

static_assert(sizeof(SRWLOCK) <= 48, "a slim reader/writer lock fits Mutex's state");
static_assert(sizeof(CONDITION_VARIABLE) <= 48, "a condition variable fits its state");

PSRWLOCK native_lock(unsigned char* state) { return reinterpret_cast<PSRWLOCK>(state); }

PCONDITION_VARIABLE native_condition(unsigned char* state) {
  return reinterpret_cast<PCONDITION_VARIABLE>(state);
}

}  // namespace

// Slim reader/writer locks and condition variables wait on keyed events that the system set up
// for the process: they allocate nothing and have no failure but a wait's time running out.
void Mutex::lock() noexcept { ::AcquireSRWLockExclusive(native_lock(state_)); }

bool Mutex::try_lock() noexcept { return ::TryAcquireSRWLockExclusive(native_lock(state_)) != 0; }

void Mutex::unlock() noexcept { ::ReleaseSRWLockExclusive(native_lock(state_)); }

void ConditionVariable::notify_one() noexcept { ::WakeConditionVariable(native_condition(state_)); }

void ConditionVariable::notify_all() noexcept {
  ::WakeAllConditionVariable(native_condition(state_));
}

void ConditionVariable::wait(std::unique_lock<Mutex>& lock) noexcept {
  ::SleepConditionVariableSRW(native_condition(state_), native_lock(lock.mutex()->state_), INFINITE,
                              0);
}

void ConditionVariable::wait_until(std::unique_lock<Mutex>& lock,
                                   std::chrono::steady_clock::time_point deadline) noexcept {
  // A wait that ends early, by its time or by the system, is a spurious wake-up to the caller.
  ::SleepConditionVariableSRW(native_condition(state_), native_lock(lock.mutex()->state_),
                              static_cast<DWORD>(milliseconds_left(deadline, 0x7FFFFFFF)), 0);
}

}  // namespace platform
