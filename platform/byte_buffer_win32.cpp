#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/byte_buffer.h"

// A block is a range of address space reserved at once, committed as the buffer grows: growing
// within the range keeps the bytes where they are. Only a block that outgrows its range moves,
// to a range twice as large.
namespace platform::memory_blocks {
namespace {

// Address space is plentiful on x86-64; reserving costs no memory, only a range of addresses.
constexpr std::size_t kReserved = std::size_t{1} << 30;
// Windows reserves address space in steps of 64 KiB.
constexpr std::size_t kGranularity = 64 * 1024;

std::size_t rounded(std::size_t size) {
  return (size + kGranularity - 1) / kGranularity * kGranularity;
}

bool commit(char* at, std::size_t size) {
  return ::VirtualAlloc(at, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

}  // namespace

MemoryBlock allocate(std::size_t capacity) {
  capacity = rounded(capacity);
  const std::size_t reserved = std::max(kReserved, 2 * capacity);
  void* range = ::VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS);
  if (range == nullptr) throw std::bad_alloc();
  if (!commit(static_cast<char*>(range), capacity)) {
    ::VirtualFree(range, 0, MEM_RELEASE);
    throw std::bad_alloc();
  }
  return {static_cast<char*>(range), capacity, reserved};
}

void grow(MemoryBlock& block, std::size_t used, std::size_t capacity) {
  capacity = rounded(capacity);
  if (capacity <= block.reserved) {
    if (!commit(block.data + block.capacity, capacity - block.capacity)) throw std::bad_alloc();
    block.capacity = capacity;
    return;
  }
  const MemoryBlock moved = allocate(capacity);
  std::memcpy(moved.data, block.data, used);
  release(block);
  block = moved;
}

void release(MemoryBlock block) noexcept { ::VirtualFree(block.data, 0, MEM_RELEASE); }

}  // namespace platform::memory_blocks
