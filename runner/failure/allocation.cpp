#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/thread_value.h"
#include "runner/failure/fail.h"

// The program's allocation functions: an allocation that fails ends the process with a report
// instead of throwing std::bad_alloc. The sanitizers bring allocators of their own, which stay.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

// Memory set aside at start for the way out of an allocation failure (runner::spend_reserve):
// in the program's image, so that it counts against the process's memory from the start. Taken in
// order and never given back; only the one thread that spends it touches it.
constexpr std::size_t kReserveSize = std::size_t{1} << 20;
constexpr std::size_t kReserveHeadroom = std::size_t{64} << 10;
alignas(std::max_align_t) unsigned char g_reserve[kReserveSize];
std::size_t g_reserve_used = 0;
std::size_t g_reserve_limit = kReserveSize - kReserveHeadroom;
platform::ThreadValue<bool> t_on_reserve;

bool in_reserve(const void* block) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  const auto start = reinterpret_cast<std::uintptr_t>(g_reserve);
  return at >= start && at < start + kReserveSize;
}

// A block of the reserve, or null when it is spent; the first time it is, the headroom opens for
// what handles the failure.
void* from_reserve(std::size_t size) noexcept {
  constexpr std::size_t align = alignof(std::max_align_t);
  const std::size_t start = (g_reserve_used + align - 1) & ~(align - 1);
  if (start > g_reserve_limit || size > g_reserve_limit - start) {
    g_reserve_limit = kReserveSize;
    return nullptr;
  }
  g_reserve_used = start + size;
  return g_reserve + start;
}

void release(void* block) noexcept {
  if (!in_reserve(block)) std::free(block);
}

// Returns null when the memory is not there and no new-handler is left to make room.
void* try_allocate(std::size_t size) noexcept {
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr)
      return t_on_reserve.get() ? from_reserve(size == 0 ? 1 : size) : nullptr;
    try {
      handler();
    } catch (const std::bad_alloc&) {
      return t_on_reserve.get() ? from_reserve(size == 0 ? 1 : size) : nullptr;
    }
  }
}

// What no memory for an allocation leads to: the report that ends the process, or, on the way
// out of it, std::bad_alloc for the caller to handle.
[[noreturn]] void out_of_memory(std::size_t size) {
  if (t_on_reserve.get()) throw std::bad_alloc();
  runner::report_allocation_failure(size);
}

// Over-allocates with malloc and keeps malloc's pointer just before the aligned block, so that
// one portable pair serves every platform.
void* try_allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept {
  const auto align = static_cast<std::size_t>(alignment);
  if (size > SIZE_MAX - align - sizeof(void*)) return nullptr;
  void* raw = try_allocate(size + align + sizeof(void*));
  if (raw == nullptr) return nullptr;
  const std::uintptr_t start =
      (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*) + align - 1) & ~(align - 1);
  reinterpret_cast<void**>(start)[-1] = raw;
  return reinterpret_cast<void*>(start);
}

void free_aligned(void* block) noexcept {
  if (block != nullptr) release(static_cast<void**>(block)[-1]);
}

void* allocate(std::size_t size) {
  void* block = try_allocate(size);
  if (block == nullptr) out_of_memory(size);
  return block;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  void* block = try_allocate_aligned(size, alignment);
  if (block == nullptr) out_of_memory(size);
  return block;
}

}  // namespace

void runner::spend_reserve() noexcept { t_on_reserve.set(true); }

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return try_allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return try_allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return try_allocate_aligned(size, alignment);
}

void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { free_aligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { free_aligned(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { free_aligned(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { free_aligned(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  free_aligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  free_aligned(block);
}
#else
void runner::spend_reserve() noexcept {}
#endif
