#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "platform/byte_buffer.h"

namespace platform::memory_blocks {
namespace {

constexpr std::size_t kHugePage = 2 * 1024 * 1024;

std::size_t whole_pages(std::size_t size) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

// A large block asks for huge pages where the system gives them on request: a fault then maps
// 2 MiB at once instead of 4 KiB, and filling the block costs a few hundred faults, not tens of
// thousands. Only a hint; nothing fails without it.
void prefer_huge_pages([[maybe_unused]] const MemoryBlock& block) {
#ifdef MADV_HUGEPAGE
  if (block.capacity >= kHugePage) (void)::madvise(block.data, block.capacity, MADV_HUGEPAGE);
#endif
}

}  // namespace

MemoryBlock allocate(std::size_t capacity) {
  capacity = whole_pages(capacity);
  void* data =
      ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  const MemoryBlock block{static_cast<char*>(data), capacity, capacity};
  prefer_huge_pages(block);
  return block;
}

void grow(MemoryBlock& block, std::size_t /*used*/, std::size_t capacity) {
  capacity = whole_pages(capacity);
  // The kernel moves the page tables, never the bytes.
  void* data = ::mremap(block.data, block.capacity, capacity, MREMAP_MAYMOVE);
  if (data == MAP_FAILED) throw std::bad_alloc();
  block = {static_cast<char*>(data), capacity, capacity};
  prefer_huge_pages(block);
}

void release(MemoryBlock block) noexcept { (void)::munmap(block.data, block.capacity); }

}  // namespace platform::memory_blocks
