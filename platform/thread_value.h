// Values of each thread that cost the thread nothing on first use: no allocation, no set-up by
// the thread runtime (which, on some systems, allocates a thread's variables lazily and ends
// the process when that fails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace platform {

/// A slot of per-thread storage, holding a pointer-sized value that starts as zero on every
/// thread. Made before the threads that use it start, as a namespace-scope ThreadValue is.
/// Getting and setting never fail and leave the system's last error as it was. When the system
/// has no slot left, kNoThreadSlot, and thread_slot_refusal tells why (thread_state_refusal of
/// thread.h with it): a value whose slot was refused reads as zero and keeps nothing.
std::size_t new_thread_slot() noexcept;
inline constexpr std::size_t kNoThreadSlot = static_cast<std::size_t>(-1);

/// The system's error for the first slot it refused, 0 while it refused none.
int thread_slot_refusal() noexcept;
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
  ThreadValue() noexcept : slot_(new_thread_slot() + 1) {}  // kNoThreadSlot + 1 is 0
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

/// A view of text for each thread, empty at first on every thread; what it views must outlive
/// its use.
class ThreadTextView {
 public:
  std::string_view get() const noexcept {
    const char* const data = data_.get();
    return data == nullptr ? std::string_view() : std::string_view(data, size_.get());
  }

  void set(std::string_view text) noexcept {
    data_.set(text.data());
    size_.set(text.size());
  }

 private:
  ThreadValue<const char*> data_;
  ThreadValue<std::size_t> size_;
};

}  // namespace platform
