// Values of each thread that cost the thread nothing on first use: no allocation, no set-up by
// the thread runtime (which, on some systems, allocates a thread's variables lazily and ends
// the process when that fails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace platform {

/// A slot of per-thread storage, holding a pointer-sized value that starts as zero on every
/// thread. Made before the threads that use it start, as a namespace-scope ThreadValue is; when
/// the system has no slot left, the process ends with a line that names the cause. Getting and
/// setting never fail and leave the system's last error as it was.
std::size_t new_thread_slot() noexcept;
std::uintptr_t thread_slot_get(std::size_t slot) noexcept;
void thread_slot_set(std::size_t slot, std::uintptr_t value) noexcept;

/// One value of T for each thread, a zero-valued T at first on every thread (null, false, 0).
/// Read before its slot is made (by code that runs while the statics are made), it is zero, and
/// a value set then is dropped.
template <class T>
class ThreadValue {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(std::uintptr_t),
                "a thread value fits a pointer and copies as bytes");

 public:
  ThreadValue() noexcept : slot_(new_thread_slot() + 1) {}
  ThreadValue(const ThreadValue&) = delete;
  ThreadValue& operator=(const ThreadValue&) = delete;

  T get() const noexcept {
    const std::uintptr_t bits = slot_ == 0 ? 0 : thread_slot_get(slot_ - 1);
    T value;
    std::memcpy(&value, &bits, sizeof(T));
    return value;
  }

  void set(T value) noexcept {
    std::uintptr_t bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    if (slot_ != 0) thread_slot_set(slot_ - 1, bits);
  }

 private:
  std::size_t slot_;  // the slot and one, or zero while it is not made
};

}  // namespace platform
