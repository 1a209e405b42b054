#include "platform/byte_buffer.h"
#include "platform/mutex.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "text/utf8.h"

namespace platform {
namespace {

// Blocks given back by buffers that went. Two: a run's standard output and standard error.
class BlockCache {
 public:
  // The largest block held, or nothing.
  MemoryBlock take() {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return {};
    auto largest = std::max_element(blocks_, blocks_ + count_, by_capacity);
    const MemoryBlock block = *largest;
    *largest = blocks_[--count_];
    return block;
  }

  // Keeps the block, or, when the cache is full, the larger ones of it and those held.
  void give(MemoryBlock block) noexcept {
    {
      std::lock_guard lock(mutex_);
      if (count_ < kBlocks) {
        blocks_[count_++] = block;
        return;
      }
      auto smallest = std::min_element(blocks_, blocks_ + count_, by_capacity);
      if (smallest->capacity < block.capacity) std::swap(*smallest, block);
    }
    memory_blocks::release(block);
  }

 private:
  static bool by_capacity(const MemoryBlock& a, const MemoryBlock& b) {
    return a.capacity < b.capacity;
  }

  static constexpr std::size_t kBlocks = 2;
  Mutex mutex_;
  MemoryBlock blocks_[kBlocks];
  std::size_t count_ = 0;
};

// Never destroyed: a buffer may go after the statics of the process have.
BlockCache& block_cache() {
  static BlockCache* const cache = new BlockCache;
  return *cache;
}

// Made before main: the first use of a function-local static on a reader thread may need the
// thread runtime, which ends the process when that fails.
[[maybe_unused]] BlockCache& g_block_cache_made = block_cache();

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : block_(std::exchange(other.block_, {})),
      size_(std::exchange(other.size_, 0)),
      valid_utf8_(std::exchange(other.valid_utf8_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    if (block_.data != nullptr) block_cache().give(block_);
    block_ = std::exchange(other.block_, {});
    size_ = std::exchange(other.size_, 0);
    valid_utf8_ = std::exchange(other.valid_utf8_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  if (block_.data != nullptr) block_cache().give(block_);
}

ByteBuffer ByteBuffer::copy_of(std::string_view bytes) {
  ByteBuffer buffer;
  buffer.append(bytes);
  return buffer;
}

std::span<char> ByteBuffer::room(std::size_t wanted) {
  if (block_.data == nullptr) block_ = block_cache().take();
  if (block_.capacity - size_ < wanted) {
    // Doubling keeps the number of remaps small; the pages beyond the end cost nothing until
    // they are written. No block is smaller than what one read of a pipe gives.
    const std::size_t capacity = std::max({size_ + wanted, 2 * block_.capacity, kReadChunk});
    if (block_.data == nullptr) {
      block_ = memory_blocks::allocate(capacity);
    } else {
      memory_blocks::grow(block_, size_, capacity);
    }
  }
  return {block_.data + size_, block_.capacity - size_};
}

void ByteBuffer::commit(std::size_t count) noexcept {
  size_ += count;
  // Stops at once on a sequence found invalid before; one cut by the end of a read is checked
  // again with the bytes that follow it.
  valid_utf8_ += text::valid_utf8_prefix(view().substr(valid_utf8_));
}

void ByteBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(room(bytes.size()).data(), bytes.data(), bytes.size());
  commit(bytes.size());
}

}  // namespace platform
